// The driver's side of the network client; see network.h.
#include "client/network.h"

#include "client/entry.h"
#include "client/latticechoice.h"
#include "client/settings.h"
#include "client/user.h"
#include "core/messages.h"
#include "lattice/latticelist.h"
#include "net/downloads.h"
#include "net/http.h"
#include "net/project.h"
#include "net/send.h"
#include "net/share.h"
#include "platform/files.h"

#include <ctime>

namespace {

// A downloaded lattice, written beside its target ("lattices/NAME.txt.part"), must
// read and build as the lattice NAME before it replaces the local copy. The reason
// of a refusal is given on one line.
bool downloadedlatticebuilds(const char* path, std::string* why)
{
    std::string name = path;
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    size_t dot = name.find(".txt");
    if (dot != std::string::npos)
        name.erase(dot);
    bool builds = latticebuilds(path, name.c_str(), why);
    if (why) {
        size_t at;
        while ((at = why->find('\n')) != std::string::npos)
            why->replace(at, 1, " / ");
    }
    return builds;
}

} // namespace

void applynetworksettings()
{
    switch (settings.proxymode) {
    case PROXY_AUTO:
        proxyauto();
        break;
    case PROXY_NONE:
        proxyset(nullptr, 0);
        break;
    case PROXY_SERVER:
        proxyset(settings.proxyhost.c_str(), settings.proxyport);
        break;
    }
    sendsettings.http = settings.httpupload;
    sendsettings.ftpcommand = settings.ftpcommand;
    sendsettings.ftppassive = settings.ftppassive;
    sendsetup();
    latticelistdrop = freelatticecache;
    latticefilecheck = downloadedlatticebuilds;
    // The project server: the switch of this run, else config.txt's.
    std::string host = settings.projectserver;
    if (!runsettings.projectserver.empty() && !projectserverfrom(runsettings.projectserver.c_str(), &host)) {
        printmessagef("Project server '%s' of -project: is not a host or host:port; %s is used",
                      messagetext(runsettings.projectserver).c_str(), settings.projectserver.c_str());
        host = settings.projectserver;
    }
    projectwebhost = host;
}

void networkstartup()
{
    recoverpending("results.txt");
}

void networkmanualsend()
{
    manualsend(username.c_str());
}

void networkautosend()
{
    // A server that shares its campaign's best asks for new results every few
    // minutes; each attempt counts, so that a server that is down is not asked more often.
    static double lastattempt = 0;
    if (!settings.autosend)
        return;
    double now = (double)time(nullptr);
    // Whether the servers share is told by their list, which a client that never
    // sent has not fetched yet: it is fetched (as a send would) once there is a
    // result to send, at most once a process.
    static bool probed = false;
    if (!probed && !platform_isfile("servers.csv") && sharesendable("results.txt")) {
        probed = true;
        downloadifold("servers.csv", 24, projecturl(SERVERS_PATH).c_str(), nullptr, DOWNLOAD_LIMIT, SERVERS_RULES);
    }
    if (autosenddue("results.txt") || sharesenddue("results.txt", now, lastattempt)) {
        lastattempt = now;
        sendresultsfile("results.txt", username.c_str());
    }
}

void samplefilecheck()
{
    if (settings.samplehours < 1)
        return;
    // The built-in sample-file URL follows the project server; one of the volunteer's own stays.
    std::string url = settings.sampleurl == PROJECT_SAMPLE_URL ? projecturl(PROJECT_SAMPLE_PATH) : settings.sampleurl;
    samplefiles(url.c_str(), settings.samplehours, settings.sampleaccumulate ? 'A' : 'L',
                preferredlattices(settings.preferredlattices.c_str()));
}

void latticedownloadcheck()
{
    if (settings.latticehours >= 1)
        latticeupdate(settings.latticehours, "lattices");
}
