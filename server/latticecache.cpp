// The server's lattice listing and signature digests, refreshed by file state.
#include "server/latticecache.h"

#include "core/strings.h"
#include "lattice/checksum.h"
#include "lattice/latticelist.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>

namespace {

// What a file or folder was when something was computed from it; a missing one
// has exists false and zeros elsewhere.
struct FileState {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0, changed = 0; // nanoseconds since 1970
};

FileState statenow(const std::string& path)
{
    FileState f;
    f.path = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return f;
    f.exists = true;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.modified = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    f.changed = (long long)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return f;
}

bool same(const FileState& a, const FileState& b)
{
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size
        && a.modified == b.modified && a.changed == b.changed;
}

// A state no file has: whatever was computed from it is made again at the next lookup.
FileState neverseen(const std::string& path)
{
    FileState f;
    f.path = path;
    f.exists = true;
    f.size = -1;
    return f;
}

bool unchanged(const std::vector<FileState>& states)
{
    for (const FileState& f : states)
        if (!same(f, statenow(f.path)))
            return false;
    return true;
}

struct Listing {
    FileState folder;
    std::vector<std::string> names;
};

struct Entry {
    ServerLattice lattice;
    std::vector<FileState> sources; // the lattice file, its data files and their folders
};

std::string lower(std::string s)
{
    for (char& c : s)
        c = lc(c);
    return s;
}

std::shared_mutex tablelock;  // guards listing and entries (the pointers, not what they point to)
std::mutex refreshlock;       // held while anything is computed: the client code it uses is process-wide
std::shared_ptr<const Listing> listing;
std::map<std::string, std::shared_ptr<const Entry>> entries; // by lower-case name

std::shared_ptr<const Listing> currentlisting()
{
    std::shared_ptr<const Listing> l;
    {
        std::shared_lock<std::shared_mutex> hold(tablelock);
        l = listing;
    }
    if (l && same(l->folder, statenow("lattices")))
        return l;
    std::lock_guard<std::mutex> refresh(refreshlock);
    {
        std::shared_lock<std::shared_mutex> hold(tablelock);
        l = listing;
    }
    FileState now = statenow("lattices");
    if (l && same(l->folder, now))
        return l; // another thread refreshed it meanwhile
    auto made = std::make_shared<Listing>();
    made->folder = now;
    made->names = listlattices("lattices");
    if (!same(now, statenow("lattices")))
        made->folder = neverseen("lattices"); // changed while it was listed

    std::unique_lock<std::shared_mutex> hold(tablelock);
    listing = made;
    return made;
}

// The files and folders the digests of a lattice are read from, as they are now.
// Called with refreshlock held (the lattice reader is not shared between threads).
std::vector<FileState> sourcesnow(const std::string& name)
{
    std::vector<FileState> states{statenow("lattices/" + name + ".txt"), statenow("datafiles")};
    std::vector<std::string> values;
    if (latticefileattrs && !latticefileattrs(name.c_str(), &values))
        return states;
    for (const std::string& v : values) {
        std::string path;
        if (!datafilepath(v.c_str(), &path))
            continue;
        bool seen = false;
        for (const FileState& f : states)
            seen = seen || f.path == path;
        if (seen)
            continue;
        states.push_back(statenow(path));
        // A missing file may be stood in for by another of its folder ("name.ext").
        std::string folder = path.substr(0, path.rfind('/'));
        bool known = false;
        for (const FileState& f : states)
            known = known || f.path == folder;
        if (!known)
            states.push_back(statenow(folder));
    }
    return states;
}

std::shared_ptr<const Entry> compute(const std::string& name)
{
    auto e = std::make_shared<Entry>();
    e->lattice.name = name;
    // The file caches are emptied first (switching them off does) and left as they were found.
    bool caching = checksum_caching();
    for (int attempt = 0; attempt < 3; attempt++) {
        e->sources = sourcesnow(name);
        checksum_setcaching(false);
        checksum_setcaching(true);
        e->lattice.digests.file4 = latticechecksum(name.c_str(), 4);
        e->lattice.digests.data12 = latticedatasum(name.c_str(), 12, false);
        e->lattice.digests.data12once = latticedatasum(name.c_str(), 12, true);
        checksum_setcaching(caching);
        if (unchanged(e->sources))
            return e;
    }
    // Files that keep changing: these digests serve this lookup and are made again at the next.
    e->sources.push_back(neverseen("lattices"));
    return e;
}

} // namespace

bool serverlatticedigests(const std::string& name, ServerLattice* out)
{
    std::shared_ptr<const Listing> l = currentlisting();
    const std::string* file = nullptr;
    for (const std::string& n : l->names)
        if (strsamei(n.c_str(), name.c_str())) {
            file = &n;
            break;
        }
    if (!file)
        return false;
    std::string key = lower(*file);
    std::shared_ptr<const Entry> e;
    {
        std::shared_lock<std::shared_mutex> hold(tablelock);
        auto it = entries.find(key);
        if (it != entries.end())
            e = it->second;
    }
    if (!e || e->lattice.name != *file || !unchanged(e->sources)) {
        std::lock_guard<std::mutex> refresh(refreshlock);
        {
            std::shared_lock<std::shared_mutex> hold(tablelock);
            auto it = entries.find(key);
            e = it == entries.end() ? nullptr : it->second;
        }
        if (!e || e->lattice.name != *file || !unchanged(e->sources)) {
            e = compute(*file);
            std::unique_lock<std::shared_mutex> hold(tablelock);
            entries[key] = e;
        }
    }
    *out = e->lattice;
    return true;
}

std::vector<std::string> cachedlattices()
{
    return currentlisting()->names;
}

void freeserverlattices()
{
    std::lock_guard<std::mutex> refresh(refreshlock);
    std::unique_lock<std::shared_mutex> hold(tablelock);
    listing.reset();
    entries.clear();
}
