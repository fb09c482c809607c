// Programs and processes on Linux: posix_spawnp with an argument vector, waitpid
// with a polling deadline, /proc for the executables of running processes.
#include "platform/process.h"

#include "platform/clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

int platform_spawnwithfd(const std::vector<std::string>& argv, const char* workdir, const char* output, int stdinfd)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn call; the list must end
    // with a null pointer.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added.
    if (stdinfd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinfd, 0);
    if (output) {
        posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_APPEND, 0666);
        // Copying descriptor 1 makes both streams share one open file, so it has to follow the
        // open above.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Added after the open, so a relative output path is taken from the caller's folder, not from
    // workdir.
    if (workdir)
        posix_spawn_file_actions_addchdir_np(&actions, workdir);
    pid_t pid = -1;
    // Failure comes back as an error number, not through errno, and pid counts only when that
    // number is 0.
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? (int)pid : -1;
}

int platform_spawn(const std::vector<std::string>& argv, const char* workdir, const char* output)
{
    return platform_spawnwithfd(argv, workdir, output, -1);
}

bool platform_waitchild(int pid, int timeoutms, int* status)
{
    double deadline = platform_seconds() + timeoutms / 1000.0;
    for (;;) {
        int st = 0;
        // WNOHANG returns at once while the child runs. A successful call also reaps the child, so
        // a second wait for the same pid fails.
        pid_t r = waitpid((pid_t)pid, &st, WNOHANG);
        if (r == (pid_t)pid) {
            // Exit status 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
            if (status)
                *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false;
        // Tested after the poll, so a timeout of 0 still looks once.
        if (platform_seconds() >= deadline)
            return false;
        platform_sleepms(10);
    }
}

// The executable that /proc/<pid>/exe names, without the kernel's " (deleted)"; "" if unreadable.
static std::string exeofprocess(int pid)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);
    char buf[4096];
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    // Built from the length, since readlink adds no terminator.
    std::string exe(buf, (size_t)n);
    static const char deleted[] = " (deleted)";
    // Leaves out the terminator: the suffix has 10 characters.
    size_t dl = sizeof deleted - 1;
    if (exe.size() > dl && exe.compare(exe.size() - dl, dl, deleted) == 0)
        exe.resize(exe.size() - dl);
    return exe;
}

std::string platform_ownexecutable()
{
    return exeofprocess((int)getpid());
}

int platform_ownprocessid()
{
    return (int)getpid();
}

int platform_parentprocessid()
{
    return (int)getppid();
}

void platform_listprocesses(void (*fn)(int pid, const char* exe, void* user), void* user)
{
    DIR* d = opendir("/proc");
    if (!d)
        return;
    uid_t me = getuid();
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Keeps the entries that are wholly a positive number; "self" or "12x" leave text at end.
        if (pid <= 0 || !end || *end)
            continue;
        struct stat st;
        std::string dir = std::string("/proc/") + e->d_name;
        // A process may end between the listing and this call; it is then passed over like one of
        // another user.
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        std::string exe = exeofprocess((int)pid);
        if (!exe.empty())
            fn((int)pid, exe.c_str(), user);
    }
    closedir(d);
}

// Polls until process pid no longer runs exe (ended, a zombie, or the id reused) or ms pass.
static bool waitgone(int pid, const char* exe, int ms)
{
    double deadline = platform_seconds() + ms / 1000.0;
    for (;;) {
        // An ended process or a zombie has no readable link, so "" is compared and differs from
        // exe.
        if (exeofprocess(pid) != exe)
            return true;
        if (platform_seconds() >= deadline)
            return false;
        platform_sleepms(10);
    }
}

bool platform_endprocess(int pid, const char* exe, int gracems)
{
    // kill treats 0 and negative ids as process groups, so they never reach it. Comparing exe
    // keeps an unrelated process that was given a reused id from being signalled.
    if (pid <= 0 || exeofprocess(pid) != exe)
        return true;
    if (kill((pid_t)pid, SIGTERM) != 0)
        return errno == ESRCH;
    if (waitgone(pid, exe, gracems))
        return true;
    if (kill((pid_t)pid, SIGKILL) != 0)
        return errno == ESRCH;
    // Even SIGKILL takes effect with some delay, so its result is awaited too, for at most two
    // seconds.
    return waitgone(pid, exe, 2000);
}

bool platform_copynewexecutable(const char* from, const char* to)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        // close may change errno, and the caller needs the one from open to recognise EEXIST.
        int err = errno;
        close(in);
        errno = err;
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        const char* p = buf;
        // A write may be short, so the block is written out piece by piece before the next read.
        while (n > 0) {
            ssize_t w = write(out, p, (size_t)n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                ok = false;
                break;
            }
            p += w;
            n -= w;
        }
        if (!ok)
            break;
    }
    close(in);
    // close comes first so that it runs after an error too; its own failure can be the first sign
    // of a lost write.
    ok = close(out) == 0 && ok;
    if (!ok)
        unlink(to);
    return ok;
}
