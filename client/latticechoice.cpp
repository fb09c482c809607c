// Lattice choice and per-thread file merging.
#include "client/latticechoice.h"

#include "core/numbers.h"
#include "core/strings.h"
#include "lattice/latticelist.h"
#include "platform/files.h"

#include <cstdio>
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
    std::vector<std::string> names;
    platform_listfolder(".", false, [](const char* name, void* user) {
        ((std::vector<std::string>*)user)->push_back(name);
    }, &names);
    for (const std::string& n : names)
        mergeone(n.c_str(), nullptr);
}
