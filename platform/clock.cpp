// Monotonic time and sleeping on Linux.
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

// Reads the monotonic clock, which changes to the wall clock do not set back, and sleeps for
// relative times.
double platform_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

uint32_t platform_tickcount()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void platform_sleepms(int ms)
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec ts{ms / 1000, (long)(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep leaves the remaining time in ts and the loop
    // continues with it.
    while (nanosleep(&ts, &ts) != 0) {
    }
}
