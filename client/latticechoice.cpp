// Lattice choice and per-thread file merging.
#include "client/latticechoice.h"

#include "core/messages.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "lattice/latticelist.h"
#include "platform/child.h"
#include "platform/files.h"
#include "platform/system.h"
#include "lattice/genome.h"
#include "tracking/beamline.h"
#include "tracking/components/aperture.h"
#include "tracking/simulation.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <strings.h>

namespace {

// The blanks around a list item are no part of it ("Capture, chicane").
std::string trimmed(const char* item)
{
    const char* b = item;
    const char* e = item + strlen(item);
    while (b < e && ubyte(*b) <= 32)
        b++;
    while (e > b && ubyte(e[-1]) <= 32)
        e--;
    return std::string(b, e);
}

// A version of a lattice file: its time and size ("" when it cannot be read).
std::string fileversion(const std::string& path)
{
    double t;
    if (!platform_filetime(path.c_str(), &t))
        return "";
    return std::to_string(t) + "/" + std::to_string(platform_filesize(path.c_str()));
}

// Lattices checked in this run, by lower-case name: the file version checked and
// whether it built.
struct Checked {
    std::string version;
    bool builds;
};
std::map<std::string, Checked> checked;

std::string key(const std::string& name)
{
    std::string k = name;
    for (char& c : k)
        c = lc(c);
    return k;
}

bool skipped(const std::string& name)
{
    auto it = checked.find(key(name));
    return it != checked.end() && !it->second.builds &&
           it->second.version == fileversion("lattices/" + name + ".txt");
}

} // namespace

std::vector<std::string> preferredlattices(const char* preferred)
{
    std::vector<std::string> all = listlattices("lattices");
    std::vector<std::string> wanted;
    char** segs = explode(",", preferred ? preferred : "none");
    int n = explodesegs(segs);
    std::vector<std::string> items;
    for (int i = 0; i < n; i++)
        items.push_back(trimmed(segs[i]));
    explodefree(segs);
    for (const std::string& name : all) {
        bool match = false;
        for (const std::string& item : items)
            match = match || (!strsamei(item.c_str(), "none") && strsamei(item.c_str(), name.c_str()));
        if (match)
            wanted.push_back(name);
    }
    return wanted.empty() ? all : wanted;
}

std::string randomlattice(const char* preferred)
{
    std::vector<std::string> list = preferredlattices(preferred);
    std::erase_if(list, [](const std::string& name) { return skipped(name); });
    if (list.empty())
        return "";
    return list[(size_t)rnd((int)list.size())];
}

// ---- does a lattice build ----

namespace {

struct BuildJob {
    const char* path;
    const char* name;
};

// In the child: messages are those of a background run (none but fatal ones, as a
// message box on standard error, which the parent reads); exit 0 when it builds.
int buildjob(void* user)
{
    const BuildJob* job = (const BuildJob*)user;
    displaymode = 2;
    parsereportflag = false;
    std::string text;
    int64_t size = platform_filesize(job->path);
    if (size > LATTICE_FILELIMIT) {
        fprintf(stderr, "%s: the file holds %lld bytes, more than a lattice may (%ld)\n", job->path, (long long)size,
                (long)LATTICE_FILELIMIT);
        return 4;
    }
    if (!platform_readwhole(job->path, text)) {
        fprintf(stderr, "%s cannot be read\n", job->path);
        return 4;
    }
    for (char& c : text)
        if (!c)
            c = '\n';
    Genome g;
    Genome_init(&g);
    Cell* parameters = nullptr;
    Cell* machine = Lattice_read(text.c_str(), &g, job->name, false, &parameters);
    if (!machine) {
        Cell_free(parameters, false);
        fprintf(stderr, "it gives no beamline (does it need a newer version of Zelvar?)\n");
        return 3;
    }
    Simulation sim;
    Simulation_setdefaults(&sim);
    Simulation_buildfrom(&sim, machine, parameters, job->name, "zelvar", false, 0);
    bool built = sim.machine != nullptr;
    Simulation_free(&sim);
    return built ? 0 : 3;
}

// The child's messages as the reason: message-box captions dropped, severity
// markers made plain, at most a few lines.
std::string reason(const std::string& errors)
{
    std::string out;
    size_t at = 0;
    int lines = 0;
    while (at < errors.size() && lines < 12) {
        size_t end = errors.find('\n', at);
        if (end == std::string::npos)
            end = errors.size();
        std::string line = errors.substr(at, end - at);
        for (const char* lead : {"Zelvar Error: ", "[FATAL] ", "[FATAL]"})
            if (line.compare(0, strlen(lead), lead) == 0)
                line.erase(0, strlen(lead));
        if (!line.empty()) {
            out += (out.empty() ? "" : "\n") + strmessagesafe(line);
            lines++;
        }
        at = end + 1;
    }
    return out;
}

bool stopasked()
{
    return platform_stoprequests() > 0 || (latticestopcheck && latticestopcheck());
}

} // namespace

bool latticebuilds(const char* path, const char* name, std::string* why)
{
    BuildJob job{path, name};
    std::string errors;
    // A real lattice reads and builds in well under a second; the bounds of a read
    // end a hostile one in seconds.
    int status = platform_runchild(buildjob, &job, 120000, stopasked, &errors, 8192);
    if (status == 0)
        return true;
    if (why) {
        if (status == CHILD_TIMEDOUT)
            *why = "it did not read and build within 120 s";
        else if (status == CHILD_STOPPED)
            *why = "the check was stopped";
        else if (status == CHILD_NOTSTARTED)
            *why = "no process could be started to check it";
        else if (status > 128)
            *why = "reading it crashed (signal " + std::to_string(status - 128) + ")";
        else
            *why = reason(errors);
        if (why->empty())
            *why = "it does not build";
    }
    return false;
}

bool latticeusable(const char* name)
{
    std::string path = std::string("lattices/") + name + ".txt";
    std::string version = fileversion(path);
    auto it = checked.find(key(name));
    if (it != checked.end() && it->second.version == version)
        return it->second.builds;
    std::string why;
    bool builds = latticebuilds(path.c_str(), name, &why);
    if (!builds && stopasked())
        return false; // the check was cut short: nothing is known of the lattice
    checked[key(name)] = Checked{version, builds};
    if (!builds)
        printmessagef("Lattice '%s' cannot be built and is skipped for this run:\n%s", strmessagesafe(name).c_str(),
                      why.c_str());
    return builds;
}

int skippedlattices()
{
    int n = 0;
    for (const auto& [k, c] : checked)
        n += !c.builds;
    return n;
}

std::string cmdlinelattice(const char* cmdline)
{
    const char* p = cmdline ? cmdline : "";
    // The program path: spaces inside double quotes do not end it.
    bool quoted = false;
    while (*p && (quoted || *p != ' ')) {
        if (*p == '"')
            quoted = !quoted;
        p++;
    }
    while (*p == ' ') {
        p++;
        if (*p && *p != '-' && *p != ' ') {
            const char* end = strchr(p, ' ');
            std::string name = end ? std::string(p, end) : std::string(p);
            std::string file = latticefilename(name.c_str());
            return file.empty() ? name : file;
        }
        while (*p && *p != ' ')
            p++;
    }
    return "";
}

namespace {

// The first line of a file, line end included ("" when it has none or cannot be read).
std::string firstline(const char* path)
{
    std::string line;
    if (FILE* f = fopen(path, "rb")) {
        char buf[4096];
        if (fgets(buf, sizeof buf, f) && strchr(buf, '\n'))
            line = buf;
        fclose(f);
    }
    return line;
}

void mergeone(const char* name, void* user)
{
    (void)user;
    const char* mark = strcasestr(name, "$thread$");
    if (!mark || mark == name)
        return;
    std::string target(name, mark);
    std::string data;
    if (!platform_readwhole(name, data))
        return;
    // Every worker's file opens with the same header line (an aperture log's column
    // names): the target keeps the first, and one already there.
    size_t skip = 0;
    const std::string header = firstline(target.c_str());
    if (header.find_first_not_of("\r\n") != std::string::npos && data.compare(0, header.size(), header) == 0)
        skip = header.size();
    if (!platform_appendfile(target.c_str(), data.data() + skip, data.size() - skip))
        return;
    platform_removefile(name);
}

} // namespace

void mergethreadfiles()
{
    aperture_flushlogs();
    std::vector<std::string> names;
    platform_listfolder(".", false, [](const char* name, void* user) {
        ((std::vector<std::string>*)user)->push_back(name);
    }, &names);
    for (const std::string& n : names)
        mergeone(n.c_str(), nullptr);
}
