/*
 * Runs fn(arg) on a POSIX thread, passing both through a heap record that the new thread frees,
 * and keeps the handle for a later join.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <memory>

namespace {

struct Start {
    void (*fn)(void*);
    void* arg;
};

void* trampoline(void* p)
{
    std::unique_ptr<Start> s((Start*)p); // handed over by platform_startthread
    s->fn(s->arg);
    return nullptr;
}

} // namespace

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "a thread handle fits the record");

bool platform_startthread(PlatformThread* t, void (*fn)(void*), void* arg)
{
    t->started = false;
    auto s = std::make_unique<Start>(Start{fn, arg});
    pthread_t id;
    // On failure s still owns the record and frees it.
    if (pthread_create(&id, nullptr, trampoline, s.get()) != 0)
        return false;
    s.release(); // the thread owns it now
    t->handle = (unsigned long)id;
    t->started = true;
    return true;
}

void platform_jointhread(PlatformThread* t)
{
    if (!t->started)
        return;
    pthread_join((pthread_t)t->handle, nullptr);
    // Makes a second join do nothing.
    t->started = false;
}
