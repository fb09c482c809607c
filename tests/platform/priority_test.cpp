// The lowered priority reaches every thread of the process: those running when it
// is set and those started after.
#include "platform/system.h"
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

struct Probe {
    std::atomic<long> tid{0};
    std::atomic<bool> release{false};
};

void probe(void* arg)
{
    Probe* p = (Probe*)arg;
    p->tid.store(syscall(SYS_gettid));
    while (!p->release.load())
        sched_yield();
}

// In a child process (the priority cannot be raised again): the nice value and the
// scheduling class of a thread started before and one started after the call.
// Exit status 0 when both have them, else which one lacked them.
int childcheck(char letter, int nice, int policy)
{
    Probe before, after;
    PlatformThread a, b;
    if (!platform_startthread(&a, probe, &before))
        return 10;
    while (before.tid.load() == 0)
        sched_yield();
    platform_setpriority(letter);
    if (!platform_startthread(&b, probe, &after))
        return 11;
    while (after.tid.load() == 0)
        sched_yield();
    int status = 0;
    for (long tid : {before.tid.load(), after.tid.load(), (long)syscall(SYS_gettid)}) {
        errno = 0;
        if (getpriority(PRIO_PROCESS, (id_t)tid) != nice || sched_getscheduler((pid_t)tid) != policy)
            status = status * 2 + 1;
    }
    before.release.store(true);
    after.release.store(true);
    platform_jointhread(&a);
    platform_jointhread(&b);
    return status;
}

} // namespace

TEST(Priority, EveryThreadOfTheProcess)
{
    struct Case {
        char letter;
        int nice, policy;
    } cases[] = {{'L', 10, SCHED_OTHER}, {'B', 19, SCHED_IDLE}};
    for (const Case& c : cases) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(childcheck(c.letter, c.nice, c.policy));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "priority " << c.letter;
    }
}
