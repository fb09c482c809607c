/* A preloaded library that counts the file-changing calls of a process (write and
 * pwrite to regular files, rename, unlink, remove, truncate) and makes the k-th go
 * wrong, to test that a crash or a full disk at any point loses no record.
 *
 * Environment:
 *   ZELVAR_FAULT_LOG   file that receives one line per counted call: "k call name"
 *   ZELVAR_FAULT_AT    k, the call that goes wrong (1-based); 0 or unset: none
 *   ZELVAR_FAULT_MODE  what happens at call k:
 *     before  the process is killed (SIGKILL) before the call
 *     after   the call is done, then the process is killed
 *     half    a write is half done (the first half of its bytes), then the process
 *             is killed; other calls as "before"
 *     full    the disk is full from call k on: the first write at or after k writes
 *             half its bytes, every later write fails with ENOSPC
 *     eio     call k fails with EIO; the calls after it work
 * The library takes itself out of LD_PRELOAD, so programs that the process starts
 * run unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { MODE_NONE, MODE_BEFORE, MODE_AFTER, MODE_HALF, MODE_FULL, MODE_EIO };

static long faultat;
static int mode;
static int logfd = -1;
static long calls;     /* counted calls so far */
static int diskfull;   /* full mode: the first short write happened */

static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_remove)(const char*);
static int (*real_truncate)(const char*, off_t);
static int (*real_ftruncate)(int, off_t);

static void resolve(void)
{
    if (real_write)
        return;
    real_pwrite = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    real_rename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    real_renameat = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    real_unlink = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    real_unlinkat = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    real_remove = (int (*)(const char*))dlsym(RTLD_NEXT, "remove");
    real_truncate = (int (*)(const char*, off_t))dlsym(RTLD_NEXT, "truncate");
    real_ftruncate = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
}

__attribute__((constructor)) static void start(void)
{
    resolve();
    const char* at = getenv("ZELVAR_FAULT_AT");
    const char* m = getenv("ZELVAR_FAULT_MODE");
    const char* log = getenv("ZELVAR_FAULT_LOG");
    faultat = at ? atol(at) : 0;
    mode = !m                     ? MODE_NONE
           : !strcmp(m, "before") ? MODE_BEFORE
           : !strcmp(m, "after")  ? MODE_AFTER
           : !strcmp(m, "half")   ? MODE_HALF
           : !strcmp(m, "full")   ? MODE_FULL
           : !strcmp(m, "eio")    ? MODE_EIO
                                  : MODE_NONE;
    if (log && *log)
        logfd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    unsetenv("LD_PRELOAD");
}

static int regularfd(int fd)
{
    struct stat st;
    return fd != logfd && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static void note(long k, const char* call, const char* name)
{
    if (logfd < 0)
        return;
    char line[600];
    int n = snprintf(line, sizeof line, "%ld %s %s\n", k, call, name ? name : "");
    if (n > 0)
        real_write(logfd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static void fdname(int fd, char* out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = 0;
    const char* slash = strrchr(out, '/');
    if (slash)
        memmove(out, slash + 1, strlen(slash));
}

__attribute__((noreturn)) static void die(void)
{
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}

/* The fate of the next counted call: 0 go on, 'k' kill before, 'a' kill after,
 * 'h' half then kill, 's' short write then full, 'f' fail with the errno set. */
static int fate(const char* call, const char* name)
{
    long k = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    note(k, call, name);
    if (faultat <= 0)
        return 0;
    if (mode == MODE_FULL) {
        if (k < faultat || (strcmp(call, "write") != 0 && strcmp(call, "pwrite") != 0))
            return 0;
        if (!diskfull) {
            diskfull = 1;
            return 's';
        }
        errno = ENOSPC;
        return 'f';
    }
    if (k != faultat)
        return 0;
    switch (mode) {
    case MODE_BEFORE: return 'k';
    case MODE_AFTER: return 'a';
    case MODE_HALF: return 'h';
    case MODE_EIO: errno = EIO; return 'f';
    default: return 0;
    }
}

ssize_t write(int fd, const void* buf, size_t n)
{
    resolve();
    if (!regularfd(fd))
        return real_write(fd, buf, n);
    char name[512];
    fdname(fd, name, sizeof name);
    switch (fate("write", name)) {
    case 'k': die();
    case 'h': real_write(fd, buf, n / 2); die();
    case 's': return n > 1 ? real_write(fd, buf, n / 2) : (errno = ENOSPC, -1);
    case 'f': return -1;
    case 'a': {
        ssize_t r = real_write(fd, buf, n);
        die();
        return r;
    }
    default: return real_write(fd, buf, n);
    }
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at)
{
    resolve();
    if (!regularfd(fd))
        return real_pwrite(fd, buf, n, at);
    char name[512];
    fdname(fd, name, sizeof name);
    switch (fate("pwrite", name)) {
    case 'k': die();
    case 'h': real_pwrite(fd, buf, n / 2, at); die();
    case 's': return n > 1 ? real_pwrite(fd, buf, n / 2, at) : (errno = ENOSPC, -1);
    case 'f': return -1;
    case 'a': {
        ssize_t r = real_pwrite(fd, buf, n, at);
        die();
        return r;
    }
    default: return real_pwrite(fd, buf, n, at);
    }
}

/* The calls on names: killed before or after, or failed. */
#define NAMECALL(expr, call, name)                                                                                    \
    do {                                                                                                              \
        resolve();                                                                                                    \
        switch (fate(call, name)) {                                                                                   \
        case 'k':                                                                                                     \
        case 'h': die();                                                                                              \
        case 's':                                                                                                     \
        case 'f': return -1;                                                                                          \
        case 'a': {                                                                                                   \
            int r = (expr);                                                                                           \
            die();                                                                                                    \
            return r;                                                                                                 \
        }                                                                                                             \
        default: return (expr);                                                                                       \
        }                                                                                                             \
    } while (0)

int rename(const char* from, const char* to) { NAMECALL(real_rename(from, to), "rename", to); }
int renameat(int fa, const char* from, int ta, const char* to) { NAMECALL(real_renameat(fa, from, ta, to), "rename", to); }
int unlink(const char* path) { NAMECALL(real_unlink(path), "unlink", path); }
int unlinkat(int dir, const char* path, int flags) { NAMECALL(real_unlinkat(dir, path, flags), "unlink", path); }
int remove(const char* path) { NAMECALL(real_remove(path), "unlink", path); }
int truncate(const char* path, off_t size) { NAMECALL(real_truncate(path, size), "truncate", path); }

int ftruncate(int fd, off_t size)
{
    char name[512];
    resolve();
    fdname(fd, name, sizeof name);
    NAMECALL(real_ftruncate(fd, size), "truncate", name);
}
