// Whole-file reading, folder walking and the seconds clock.
#include "core/files.h"

#include "platform/clock.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Reads whole files, walks folders and tests names that are to become file names. Both readers
// share one helper, which gathers 64 KB chunks and copies them into a buffer the caller must free;
// its flag decides whether an empty file gives null or an empty string. Both walks share another,
// which turns entry names into paths.
static char* readany(const char* path, size_t* size, bool terminate)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return nullptr;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    fclose(f);
    *size = data.size();
    if (data.empty() && !terminate)
        return nullptr;
    char* out = (char*)malloc(data.size() + 1);
    memcpy(out, data.data(), data.size());
    out[data.size()] = 0;
    return out;
}

char* readfile(const char* path, size_t* size)
{
    return readany(path, size, false);
}

char* readtextfile(const char* path, size_t* size)
{
    return readany(path, size, true);
}

namespace {
// Carries the path prefix and the caller's callback through the single user pointer of the folder
// listing.
struct Walk {
    std::string dir;
    void (*fn)(const char*, void*);
    void* user;
};

void visit(const char* name, void* w)
{
    Walk* walk = (Walk*)w;
    std::string path = walk->dir + name;
    walk->fn(path.c_str(), walk->user);
}

void walkfolder(const char* dir, bool dirs, void (*fn)(const char*, void*), void* user)
{
    Walk w{dir, fn, user};
    // An empty dir gets no separator, since "/" plus a name would point at the root.
    if (!w.dir.empty() && w.dir.back() != '/' && w.dir.back() != '\\')
        w.dir += '/';
    std::string listed = platform_path(dir);
    platform_listfolder(listed.c_str(), dirs, visit, &w);
}
} // namespace

void foreachfilein(const char* dir, void (*fn)(const char*, void*), void* user)
{
    walkfolder(dir, false, fn, user);
}

void foreachdirin(const char* dir, void (*fn)(const char*, void*), void* user)
{
    walkfolder(dir, true, fn, user);
}

double seconds()
{
    return platform_seconds();
}

bool safefilename(const char* name)
{
    // The ".." test matches anywhere, so "a..b" is refused too.
    if (!name || !*name || name[0] == '.' || strstr(name, ".."))
        return false;
    // Names are shown in messages, where these markers would end or stop the client.
    if (strstr(name, "[FATAL]") || strstr(name, "[WARNING]"))
        return false;
    // The cast lets UTF-8 bytes pass, which as negative chars would compare below ' '.
    for (const char* c = name; *c; c++)
        if (*c == '/' || *c == '\\' || (unsigned char)*c < ' ' || *c == 0x7f)
            return false;
    return true;
}
