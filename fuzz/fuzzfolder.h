// For harnesses of readers that only take a path or a fixed file name: a private
// working folder per process (with "datafiles" and "lattices" folders), removed
// when the process ends normally, and a plain write of the input into it (no
// flush to disk: the input is read back at once by the same process).
//
// The process works inside that folder, so the harness calls fuzzfolder::start
// from its LLVMFuzzerInitialize: it turns the corpus folders and the paths of the
// artifact prefix, dictionary and merge flags of the command line into absolute
// paths (a missing prefix becomes the folder the fuzzer was started in) before it
// enters the folder.
#pragma once
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzzfolder {

inline std::string& path()
{
    static std::string p;
    return p;
}

inline void removeatexit()
{
    if (!path().empty() && chdir("/") == 0)
        platform_removetree(path().c_str());
}

inline std::string absolute(const std::string& cwd, const char* p)
{
    return p[0] == '/' ? std::string(p) : cwd + "/" + p;
}

inline void start(int* argc, char*** argv)
{
    char buf[4096];
    std::string cwd = getcwd(buf, sizeof buf) ? buf : ".";
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    static const char* const pathflags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                            "-merge_control_file=", "-features_dir="};
    bool haveprefix = false;
    for (int i = 0; i < *argc; i++) {
        const char* a = (*argv)[i];
        std::string arg = a;
        if (i > 0 && a[0] != '-')
            arg = absolute(cwd, a);
        for (const char* flag : pathflags) {
            size_t n = strlen(flag);
            if (strncmp(a, flag, n) == 0 && a[n]) {
                arg = flag + absolute(cwd, a + n);
                haveprefix = haveprefix || flag == pathflags[0];
            }
        }
        args.push_back(arg);
    }
    if (!haveprefix)
        args.push_back(pathflags[0] + cwd + "/");
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argc = (int)args.size();
    *argv = pointers.data();

    std::string pattern = platform_tempfolder() + "/zelvar-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0)
        abort();
    path() = pattern;
    platform_makefolder("datafiles");
    platform_makefolder("lattices");
    atexit(removeatexit);
}

inline void write(const char* name, const void* data, size_t size)
{
    FILE* f = fopen(name, "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        abort();
}

} // namespace fuzzfolder
