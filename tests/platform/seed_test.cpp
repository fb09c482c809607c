/*
 * Forks children that each write two seeds into a shared pipe, which the parent drains into a set,
 * so any repeated seed leaves the set smaller than 32.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Processes started together (forked children within the same millisecond) and
// repeated calls in one process all get different seeds.
TEST(Seed, DiffersBetweenProcessesAndCalls)
{
    const int children = 16;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < children; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            uint32_t s[2] = {platform_seed(), platform_seed()};
            ssize_t n = write(fds[1], s, sizeof s);
            _exit(n == (ssize_t)sizeof s ? 0 : 1);
        }
        pids.push_back(pid);
    }
    // The parent's own write end must go first: read reports end of file only when every writer
    // has closed, and the loop below would otherwise wait forever.
    close(fds[1]);
    std::set<uint32_t> seen;
    uint32_t s[2];
    int got = 0;
    while (read(fds[0], s, sizeof s) == (ssize_t)sizeof s) {
        seen.insert(s[0]);
        seen.insert(s[1]);
        got++;
    }
    close(fds[0]);
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(got, children);
    EXPECT_EQ(seen.size(), (size_t)(2 * children));
}

} // namespace
