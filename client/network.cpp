// The driver's side of the network client; see network.h.
#include "client/network.h"

#include "client/latticechoice.h"
#include "client/settings.h"
#include "client/user.h"
#include "lattice/latticelist.h"
#include "net/downloads.h"
#include "net/http.h"
#include "net/send.h"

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
}

void networkmanualsend()
{
    manualsend(username.c_str());
}

void networkautosend()
{
    if (settings.autosend && autosenddue("results.txt"))
        sendresultsfile("results.txt", username.c_str());
}

void samplefilecheck()
{
    if (settings.samplehours < 1)
        return;
    samplefiles(settings.sampleurl.c_str(), settings.samplehours, settings.sampleaccumulate ? 'A' : 'L',
                preferredlattices(settings.preferredlattices.c_str()));
}

void latticedownloadcheck()
{
    if (settings.latticehours >= 1)
        latticeupdate(settings.latticehours, "lattices");
}
