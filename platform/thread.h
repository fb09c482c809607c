// Worker threads: start one running fn(arg) and wait for it to end.
#pragma once

struct PlatformThread {
    unsigned long handle = 0;
    bool started = false;
};

// Starts the thread; false (nothing started) when the system refuses.
bool platform_startthread(PlatformThread* t, void (*fn)(void* arg), void* arg);
// Waits for a started thread to end and releases it; nothing for one not started.
void platform_jointhread(PlatformThread* t);
