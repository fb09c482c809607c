// Standard input through a pipe for a spawned program. The whole text is put into
// the pipe before the child starts (it fits the pipe's buffer), so the parent never
// blocks on it and never receives SIGPIPE.
#include "platform/childinput.h"

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>


int platform_spawnwithinput(const std::vector<std::string>& argv, const char* workdir, const char* output,
                            const std::string& input)
{
    if (argv.empty() || input.size() > PLATFORM_CHILDINPUT_MAX)
        return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    fcntl(fds[1], F_SETPIPE_SZ, 65536);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t put = 0;
    while (put < input.size()) {
        ssize_t n = write(fds[1], input.data() + put, input.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += (size_t)n;
    }
    close(fds[1]);
    if (put < input.size()) {
        close(fds[0]);
        return -1;
    }
    int pid = platform_spawnwithfd(argv, workdir, output, fds[0]);
    close(fds[0]);
    return pid;
}

void platform_killchild(int pid)
{
    if (pid <= 0)
        return;
    kill((pid_t)pid, SIGKILL);
    int st;
    while (waitpid((pid_t)pid, &st, 0) < 0 && errno == EINTR) {
    }
}
