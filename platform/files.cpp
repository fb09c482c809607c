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

namespace {

// Kept per thread, so a failure in one thread cannot overwrite the number another is about to
// read. Success does not reset it, so it has meaning only after a call that failed through fail().
thread_local int lasterror = 0;

// Notes errno as the layer's last error; returns false for use in a return statement.
bool fail()
{
    // An errno of 0 becomes EIO, so a recorded failure can never look like "no error".
    lasterror = errno ? errno : EIO;
    return false;
}

// Folder part of a path with its trailing '/', "" for a bare name.
std::string folderof(const std::string& path)
{
    // The slash stays in the result so that folder + name is a usable path: "a/b.txt" gives "a/",
    // "/b.txt" gives "/", "b.txt" gives "".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Flushes a folder's entries (a rename or a new file in it) to disk.
void syncfolder(const std::string& folder)
{
    // Best effort: the file operation has already taken effect by now, so a folder that cannot be
    // opened or flushed is not reported.
    int dfd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

} // namespace

int platform_fileerror()
{
    return lasterror;
}

bool platform_isdiskfull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

std::string platform_errortext(int error)
{
    char buf[256];
    // The GNU strerror_r may return a constant string and leave buf unused, so the returned
    // pointer is taken, not buf.
    return std::string(strerror_r(error, buf, sizeof buf));
}

std::string platform_programfolder()
{
    char buf[4096];
    // readlink adds no terminator; one byte of buf is held back for the one written below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For a program directly under the root, substr(0, 0) would be empty, so "/" is returned
    // itself.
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
    // A null or empty dir means the working folder.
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
        // The type in the entry saves a stat call. Where the file system reports none, or the
        // entry is a link, stat decides: a link to a folder counts as a folder, a dangling link as
        // a non-folder.
        if (e->d_type == DT_DIR)
            isdir = true;
        else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            isdir = stat((base + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        } else
            isdir = false;
        if (isdir != wantdirs)
            continue;
        // The name may be overwritten by the next readdir, so fn has to copy it to keep it.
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
    // Whatever exists and is not a folder counts, devices and pipes included; a link is judged by
    // its target.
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
    // An already existing folder is a success, an existing file of that name is not. Only the last
    // part of the path is created, so its parent must exist.
    return mkdir(path, 0777) == 0 || (errno == EEXIST && platform_isfolder(path));
}

bool platform_removefile(const char* path)
{
    return unlink(path) == 0 || fail();
}

bool platform_removetree(const char* path)
{
    // The error_code overload reports instead of throwing. A path that does not exist is no error,
    // so the result is then true.
    std::error_code ec;
    // remove_all removes symbolic links themselves and never follows them.
    fs::remove_all(fs::path(path), ec);
    return !ec;
}

bool platform_renamefile(const char* from, const char* to)
{
    if (rename(from, to) != 0)
        return fail();
    syncfolder(folderof(to));
    return true;
}

bool platform_copyfile(const char* from, const char* to)
{
    // The whole source is held in memory, then platform_replacefile writes it, so the target is
    // never half a copy. An existing target keeps its own permissions, not those of the source.
    std::string data;
    if (!platform_readwhole(from, data))
        return false;
    return platform_replacefile(to, data.data(), data.size());
}

static bool writeall(int fd, const void* data, size_t size)
{
    const char* p = (const char*)data;
    // write may take fewer bytes than asked for, so the loop moves p on by what was accepted until
    // nothing is left.
    while (size > 0) {
        ssize_t w = write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        if (w == 0) {
            errno = ENOSPC; // a write that makes no progress: the device takes no more
            return fail();
        }
        p += w;
        size -= (size_t)w;
    }
    return true;
}

bool platform_replacefile(const char* path, const void* data, size_t size)
{
    std::string target(path);
    std::string folder = folderof(target);
    // The temporary lies beside the target because rename cannot cross file systems. For
    // "data/a.txt" the pattern is "data/.a.txt.tmpXXXXXX", whose X's mkostemp replaces.
    std::string tmp = folder + "." + target.substr(folder.size()) + ".tmpXXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail();
    // Keep the permissions a plain new file would get.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once.
    umask(mask);
    // mkostemp creates the file for its owner alone; with a mask of 022 this widens it to 0644.
    fchmod(fd, 0666 & ~mask);
    struct stat st;
    // When the target exists, its permission bits take precedence over the default ones.
    if (stat(path, &st) == 0)
        fchmod(fd, st.st_mode & 07777);
    // The data must be on disk before the rename, or a crash could leave the new name on a file
    // with missing content.
    bool ok = writeall(fd, data, size) && (fsync(fd) == 0 || fail());
    // close stands left of && so that it runs after a failed write too; the other order would leak
    // the descriptor.
    ok = (close(fd) == 0 || fail()) && ok;
    if (ok)
        ok = rename(tmp.c_str(), path) == 0 || fail();
    if (!ok) {
        int error = lasterror;
        unlink(tmp.c_str());
        lasterror = error;
        return false;
    }
    syncfolder(folder);
    return true;
}

bool platform_appendfile(const char* path, const void* data, size_t size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail();
    struct stat st;
    // The length before writing is the point the file is cut back to on failure, so without it
    // nothing is written.
    if (fstat(fd, &st) != 0) {
        fail();
        close(fd);
        return false;
    }
    bool ok = writeall(fd, data, size) && (fdatasync(fd) == 0 || fail());
    if (!ok) {
        // Undo a partial record so the file is as it was.
        int error = lasterror;
        if (ftruncate(fd, st.st_size) == 0)
            fdatasync(fd);
        lasterror = error;
    }
    ok = (close(fd) == 0 || fail()) && ok;
    // An existing file that was empty also gets here; the extra folder flush does no harm.
    if (ok && st.st_size == 0)
        syncfolder(folderof(path)); // a new file: its folder entry too
    return ok;
}

bool platform_truncatefile(const char* path, int64_t size)
{
    // Without O_CREAT a missing file is a failure, not a new empty file.
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    bool ok = (ftruncate(fd, (off_t)size) == 0 || fail()) && (fdatasync(fd) == 0 || fail());
    ok = (close(fd) == 0 || fail()) && ok;
    return ok;
}

bool platform_readtail(const char* path, size_t maxbytes, std::string& out, int64_t* filesize)
{
    out.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    *filesize = (int64_t)st.st_size;
    // For a file of 1000 bytes and maxbytes 300, want is 300 and reading starts at 700; a shorter
    // file is read from 0.
    size_t want = (size_t)st.st_size < maxbytes ? (size_t)st.st_size : maxbytes;
    out.resize(want);
    off_t at = st.st_size - (off_t)want;
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, out.data() + got, want - got, at + (off_t)got);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file here means the file shrank after fstat. The bytes read so far stay in out,
        // but the result is false.
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    out.resize(got);
    return got == want;
}

int platform_removetemporaries(const char* folder)
{
    struct Match {
        std::string folder;
        int removed = 0;
    } match{folder && *folder ? std::string(folder) + "/" : std::string()};
    // A lambda without captures converts to the plain function pointer, so the folder and the
    // count travel through user.
    platform_listfolder(folder && *folder ? folder : ".", false, [](const char* name, void* user) {
        Match* m = (Match*)user;
        // In ".a.tmpAbC123" n is 12 and ".tmp" starts at n - 10 = 2; n > 11 demands at least one
        // character of target name. Only the name is checked, so a replacement still running in
        // this folder would lose its temporary.
        size_t n = strlen(name);
        // The names platform_replacefile makes: '.', the target's name, ".tmp", six characters.
        if (n > 11 && name[0] == '.' && strncmp(name + n - 10, ".tmp", 4) == 0
            && unlink((m->folder + name).c_str()) == 0)
            m->removed++;
    }, &match);
    return match.removed;
}

bool platform_readwhole(const char* path, std::string& out)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    // Cleared only after the file has opened, so a failed open leaves the caller's string as it
    // was.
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
    // "/var/tmp//" becomes "/var/tmp", while a lone "/" is kept.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}
