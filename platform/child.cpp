// Jobs in child processes: fork, a pipe for standard error, a polled wait.
#include "platform/child.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a child that runs fn and exits with its status, while the parent alternates between
// collecting the child's standard error from a pipe and asking whether it has ended. The loop
// leaves by the child's own end, the deadline or stop(); in the last two cases the child is killed
// first. Each of these ways reaps the child and closes the pipe.
int platform_runchild(int (*fn)(void* user), void* user, int timeoutms, bool (*stop)(), std::string* errors,
                      size_t maxoutput)
{
    int fds[2];
    if (pipe(fds) != 0)
        return CHILD_NOTSTARTED;
    // Output still buffered would be written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return CHILD_NOTSTARTED;
    }
    if (pid == 0) {
        // The job ends by default on the signals that stop the parent.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        dup2(fds[1], 2);
        int status = fn(user);
        fflush(stderr);
        // _exit skips the exit handlers copied from the parent and does not flush stdio, hence the
        // flush above. Only the low eight bits survive: -1 arrives as 255.
        _exit(status & 0xff);
    }
    // While the parent held this end open, read could never report end of file.
    close(fds[1]);
    // Keeps the final drain from blocking if some other process still holds the write end.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    int result = 0;
    bool open = true;
    for (;;) {
        if (open) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t n = read(fds[0], buf, sizeof buf);
                // Output beyond maxoutput is still read and dropped, since a full pipe would block
                // the child.
                if (n > 0 && errors && errors->size() < maxoutput)
                    errors->append(buf, std::min((size_t)n, maxoutput - errors->size()));
                else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    open = false;
            }
        } else
            usleep(20000);
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // What it wrote last may still wait in the pipe.
            char buf[4096];
            ssize_t n;
            while (open && (n = read(fds[0], buf, sizeof buf)) > 0)
                if (errors && errors->size() < maxoutput)
                    errors->append(buf, std::min((size_t)n, maxoutput - errors->size()));
            // A child ended by SIGKILL (9) from elsewhere gives 137.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        bool late = std::chrono::steady_clock::now() > deadline;
        // Reached only while the child still runs, so one that ended late keeps its own status.
        // Lateness outranks a stop request.
        if (late || (stop && stop())) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            result = late ? CHILD_TIMEDOUT : CHILD_STOPPED;
            break;
        }
    }
    close(fds[0]);
    return result;
}
