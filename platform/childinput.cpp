// Standard input through a pipe for a spawned program. The whole text is put into
// the pipe before the child starts (it fits the pipe's buffer), so the parent never
// blocks on it and never receives SIGPIPE.
#include "platform/childinput.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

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
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    if (output) {
        posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_APPEND, 0666);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (workdir)
        posix_spawn_file_actions_addchdir_np(&actions, workdir);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    return err == 0 ? (int)pid : -1;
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
