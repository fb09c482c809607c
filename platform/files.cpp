// Files and folders on Linux (POSIX and std::filesystem).
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string platform_programfolder()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

bool platform_enterprogramfolder()
{
    return chdir(platform_programfolder().c_str()) == 0;
}

std::string platform_path(const char* path)
{
    std::string s(path ? path : "");
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

int platform_listfolder(const char* dir, bool wantdirs, void (*fn)(const char*, void*), void* user)
{
    DIR* d = opendir(dir && *dir ? dir : ".");
    if (!d)
        return 0;
    int n = 0;
    std::string base(dir && *dir ? dir : ".");
    if (base.back() != '/')
        base += '/';
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        bool isdir;
        if (e->d_type == DT_DIR)
            isdir = true;
        else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            isdir = stat((base + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        } else
            isdir = false;
        if (isdir != wantdirs)
            continue;
        fn(e->d_name, user);
        n++;
    }
    closedir(d);
    return n;
}

bool platform_isfolder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_isfile(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool platform_filetime(const char* path, double* when)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    *when = (double)st.st_mtim.tv_sec + (double)st.st_mtim.tv_nsec * 1e-9;
    return true;
}

int64_t platform_filesize(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    return (int64_t)st.st_size;
}

bool platform_makefolder(const char* path)
{
    return mkdir(path, 0777) == 0 || (errno == EEXIST && platform_isfolder(path));
}

bool platform_removefile(const char* path)
{
    return unlink(path) == 0;
}

bool platform_removetree(const char* path)
{
    std::error_code ec;
    // remove_all removes symbolic links themselves and never follows them.
    fs::remove_all(fs::path(path), ec);
    return !ec;
}

bool platform_renamefile(const char* from, const char* to)
{
    return rename(from, to) == 0;
}

bool platform_copyfile(const char* from, const char* to)
{
    std::string data;
    if (!platform_readwhole(from, data))
        return false;
    return platform_replacefile(to, data.data(), data.size());
}

static bool writeall(int fd, const void* data, size_t size)
{
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t w = write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        size -= (size_t)w;
    }
    return true;
}

bool platform_replacefile(const char* path, const void* data, size_t size)
{
    std::string target(path);
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tmp = (slash == std::string::npos ? std::string() : folder) + "." + name + ".tmpXXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return false;
    // Keep the permissions a plain new file would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    struct stat st;
    if (stat(path, &st) == 0)
        fchmod(fd, st.st_mode & 07777);
    bool ok = writeall(fd, data, size) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(tmp.c_str(), path) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    int dfd = open(slash == std::string::npos ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool platform_appendfile(const char* path, const void* data, size_t size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeall(fd, data, size);
    ok = close(fd) == 0 && ok;
    return ok;
}

bool platform_readwhole(const char* path, std::string& out)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return true;
}

std::string platform_tempfolder()
{
    const char* t = getenv("TMPDIR");
    std::string s = t && *t ? t : "/tmp";
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}
