// Lattice checksums and their caches.
#include "lattice/checksum.h"

#include "core/messages.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "core/strings.h"
#include "platform/files.h"
#include "lattice/checksumconstants.h"
#include "lattice/genome.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The lattice read without announcement against an empty genome; the string values of
// the "file..." attributes of its top-level cells.
bool readfileattrs(const char* name, std::vector<std::string>* values)
{
    // The run that is signed read this version of the lattice already.
    if (Lattice_fileattrs(name, values))
        return true;
    Genome g;
    Genome_init(&g);
    // The caller's setting is kept and put back before the result is tested, so a failed read
    // restores it too.
    bool quiet = latticequiet;
    latticequiet = true; // a signature never asks a question
    CellPtr beamline(Lattice_load(name, &g, false, nullptr));
    latticequiet = quiet;
    if (!beamline) {
        // Or-ed in, so that a later lattice read in full does not wipe out an earlier cut.
        checksumcut = checksumcut || latticestopped;
        return false;
    }
    Lattice_collectfileattrs(beamline.get(), values);
    return true;
}


// One cached sum, keyed by path and width: the same file asked for at 4 and at 12 bytes takes two
// records. It holds no file time, so while caching stays on a rewritten file keeps its first sum.
struct FileSum {
    std::string path;
    int width;
    std::string sum;
};
// The paths that one lattice names. The file time is part of the key, so a lattice saved again is
// read again.
struct FileList {
    std::string lattice;
    double filetime;
    bool eachonce; // the variant marker
    std::vector<std::string> paths;
};

bool caching = false;
std::vector<FileSum> filesumcache;
std::vector<FileList> filelistcache;

std::string zero(int width)
{
    // A negative width is taken as 0; cast to size_t it would ask for a huge string.
    return std::string((size_t)(width > 0 ? width : 0), '\0');
}

// c := c * multiplier + byte over the significant bytes, width-byte little-endian.
std::string sumbytes(const unsigned char* data, size_t size, int width)
{
    std::string out = zero(width);
    if (width <= 16) {
        // Carries move upwards only, so reckoning modulo 2^128 and keeping the low width bytes
        // equals arithmetic in width bytes. For "A B" the blank is skipped: 65 * 37 + 66 = 2471 =
        // 0x09A7, stored at width 4 as A7 09 00 00.
        unsigned __int128 c = 0;
        for (size_t i = 0; i < size; i++) {
            unsigned char b = data[i];
            if (b >= 33 && b <= 127)
                c = c * SIGNATURE_FILEMULTIPLIER + b;
        }
        for (int i = 0; i < width; i++, c >>= 8)
            out[(size_t)i] = (char)(unsigned char)c;
        return out;
    }
    for (size_t i = 0; i < size; i++) {
        unsigned char b = data[i];
        if (b < 33 || b > 127)
            continue;
        // Long multiplication from the low byte up, the new byte entering as the first carry. v
        // stays below 255 * 37 + 128 = 9563, and the carry out of the top byte is dropped, which
        // is the wrap-around.
        unsigned carry = b;
        for (int k = 0; k < width; k++) {
            unsigned v = (unsigned char)out[(size_t)k] * SIGNATURE_FILEMULTIPLIER + carry;
            out[(size_t)k] = (char)(v & 255);
            carry = v >> 8;
        }
    }
    return out;
}

struct ExtensionSearch {
    std::string stem; // file name + "."
    std::string found;
};

void matchextension(const char* name, void* user)
{
    // Keeps the first hit in the order the folder is listed. For the stem "beam." the name
    // "Beam.csv" matches, "beam2.csv" does not, and "beam." is too short.
    ExtensionSearch* s = (ExtensionSearch*)user;
    if (s->found.empty() && strlen(name) > s->stem.size() && strncasecmp(name, s->stem.c_str(), s->stem.size()) == 0)
        s->found = name;
}

// The first file of the path's folder named path + ".*", or "".
std::string withextension(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    ExtensionSearch s;
    s.stem = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    // A stem of just "." comes from an empty path or one that ends in '/', and would match longer
    // names that start with a dot.
    if (s.stem.size() < 2)
        return "";
    platform_listfolder(dir.c_str(), false, matchextension, &s);
    if (s.found.empty())
        return "";
    return slash == std::string::npos ? s.found : dir + "/" + s.found;
}

void xorinto(std::string* acc, const std::string& x)
{
    for (size_t i = 0; i < acc->size() && i < x.size(); i++)
        (*acc)[i] = (char)((*acc)[i] ^ x[i]);
}

} // namespace

LatticeFileAttrsFn latticefileattrs = readfileattrs;
bool checksumcut = false;

void checksum_setcaching(bool on)
{
    caching = on;
    if (!on) {
        filesumcache.clear();
        filelistcache.clear();
    }
}

bool checksum_caching()
{
    return caching;
}

std::string filechecksum(const char* path, int width)
{
    if (!caching)
        filesumcache.clear();
    std::string p = platform_path(path);
    for (const FileSum& f : filesumcache)
        if (f.width == width && strsamei(f.path.c_str(), p.c_str()))
            return f.sum;
    std::string data;
    if (!platform_isfile(p.c_str()) || !platform_readwhole(p.c_str(), data)) {
        std::string other = withextension(p);
        if (other.empty() || !platform_readwhole(other.c_str(), data)) {
            // The name comes from a results record or a lattice file: no severity marker of its own.
            printmessagef("[WARNING] File %s not found for filechecksum", strmessagesafe(path).c_str());
            return zero(width);
        }
    }
    std::string sum = sumbytes((const unsigned char*)data.data(), data.size(), width);
    // Stored under the path asked for, even when the bytes came from the file with an extension,
    // so a cached repeat skips the folder search.
    filesumcache.push_back(FileSum{p, width, sum});
    return sum;
}

std::string latticechecksum(const char* name, int width)
{
    if (!name)
        return zero(width);
    if (!name[0]) {
        std::string out = zero(width);
        // Low byte first: 0x2F6B1D3B gives 3B 1D 6B 2F, and at width 12 eight zero bytes follow.
        uint32_t k = SIGNATURE_EMPTYLATTICE;
        for (int i = 0; i < width && i < 4; i++, k >>= 8)
            out[(size_t)i] = (char)(unsigned char)k;
        return out;
    }
    return filechecksum((std::string("lattices/") + name + ".txt").c_str(), width);
}

bool datafilepath(const char* value, std::string* path)
{
    path->clear();
    if (!value || strlen(value) > DATAFILE_MAXNAME)
        return false;
    std::string v = platform_path(value);
    if (v.empty() || v[0] == '/')
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = v.find('/', start);
        // The components are checked one by one: "a/b.csv" passes, while "a//b", "a/" and "a/../b"
        // fail. The component with no slash behind it is the last.
        std::string part = v.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    *path = "datafiles/" + v;
    return true;
}

std::string latticedatasum(const char* name, int width, bool eachonce)
{
    if (!caching)
        filelistcache.clear();
    if (!name)
        return zero(width);
    std::string file = std::string("lattices/") + name + ".txt";
    double when = 0;
    if (!platform_isfile(file.c_str()) || !platform_filetime(file.c_str(), &when))
        return zero(width);
    const FileList* list = nullptr;
    for (const FileList& f : filelistcache)
        if (f.eachonce == eachonce && f.filetime == when && strsamei(f.lattice.c_str(), name)) {
            list = &f;
            break;
        }
    if (!list) {
        FileList made{name, when, eachonce, {}};
        std::vector<std::string> values;
        // A failed read returns before the list is stored, so the next call tries again. Without a
        // service the list stays empty and the sum is the lattice file's alone.
        if (latticefileattrs && !latticefileattrs(name, &values))
            return zero(width);
        for (const std::string& v : values) {
            std::string path;
            if (!datafilepath(v.c_str(), &path))
                path = "datafiles/(outside)"; // a name that would leave the folder counts as missing
            // Without eachonce a file named twice is xor-ed in twice and drops out: S ^ A ^ A = S.
            // With it the result is S ^ A.
            bool seen = false;
            if (eachonce)
                for (const std::string& q : made.paths)
                    seen = seen || strsamei(q.c_str(), path.c_str());
            if (!seen)
                made.paths.push_back(path);
        }
        filelistcache.push_back(std::move(made));
        // Taken after the push, which may move the records.
        list = &filelistcache.back();
    }
    std::vector<std::string> paths = list->paths; // filechecksum may print; keep our own copy
    std::string sum = latticechecksum(name, width);
    for (const std::string& p : paths)
        xorinto(&sum, filechecksum(p.c_str(), width));
    return sum;
}
