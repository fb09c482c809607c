// Lattice choice and per-thread file merging.
#include "client/latticechoice.h"

#include "core/numbers.h"
#include "core/strings.h"
#include "lattice/latticelist.h"
#include "platform/files.h"

#include <cstring>
#include <strings.h>

std::vector<std::string> preferredlattices(const char* preferred)
{
    std::vector<std::string> all = listlattices("lattices");
    std::vector<std::string> wanted;
    char** segs = explode(",", preferred ? preferred : "none");
    int n = explodesegs(segs);
    for (const std::string& name : all) {
        bool match = false;
        for (int i = 0; i < n && !match; i++)
            match = !strsamei(segs[i], "none") && strsamei(segs[i], name.c_str());
        if (match)
            wanted.push_back(name);
    }
    explodefree(segs);
    return wanted.empty() ? all : wanted;
}

std::string randomlattice(const char* preferred)
{
    std::vector<std::string> list = preferredlattices(preferred);
    if (list.empty())
        return "";
    return list[(size_t)rnd((int)list.size())];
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
    if (!platform_appendfile(target.c_str(), data.data(), data.size()))
        return;
    platform_removefile(name);
}

} // namespace

void mergethreadfiles()
{
    std::vector<std::string> names;
    platform_listfolder(".", false, [](const char* name, void* user) {
        ((std::vector<std::string>*)user)->push_back(name);
    }, &names);
    for (const std::string& n : names)
        mergeone(n.c_str(), nullptr);
}
