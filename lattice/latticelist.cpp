// The lattice list of a folder and the cached existence test.
#include "lattice/latticelist.h"

#include "core/strings.h"
#include "platform/files.h"

#include <cstring>
#include <optional>

namespace {

// An empty optional means the folder has not been listed yet. A folder without lattices gives an
// engaged but empty vector, so it is not listed again at each lookup.
std::optional<std::vector<std::string>> cache;

void addlattice(const char* name, void* user)
{
    size_t n = strlen(name);
    // The length test keeps name + n - 4 inside the string and drops a file called just ".txt".
    if (n > 4 && name[0] != '_' && strsamei(name + n - 4, ".txt"))
        ((std::vector<std::string>*)user)->push_back(std::string(name, n - 4));
}

const std::vector<std::string>& cachedlist()
{
    if (!cache)
        cache = listlattices("lattices");
    return *cache;
}

} // namespace

std::vector<std::string> listlattices(const char* folder)
{
    std::vector<std::string> names;
    platform_listfolder(folder, false, addlattice, &names);
    return names;
}

bool latticeexists(const char* name)
{
    return !latticefilename(name).empty();
}

std::string latticefilename(const char* name)
{
    if (!name || !name[0])
        return "";
    // The match is returned by value, so it outlives a later freelatticecache.
    for (const std::string& n : cachedlist())
        if (strsamei(n.c_str(), name))
            return n;
    return "";
}

void freelatticecache()
{
    cache.reset();
}
