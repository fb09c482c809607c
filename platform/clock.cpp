// Monotonic time and sleeping on Linux.
#include "platform/clock.h"

#include <atomic>
#include <sched.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

// Reads Linux clocks for elapsed time and seeds, and sleeps. Elapsed time comes from
// CLOCK_MONOTONIC, which setting the wall clock does not move.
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
    // The sum is made in 64 bits and then cut to 32, so the unsigned difference of two ticks stays
    // right across a wrap.
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

uint32_t platform_seed()
{
    static std::atomic<uint64_t> counter{0};
    uint64_t x = 0;
    // Without blocking, the call can fail early after boot; x then starts from 0.
    if (getrandom(&x, sizeof x, GRND_NONBLOCK) != (ssize_t)sizeof x)
        x = 0;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    x ^= (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
    x ^= (uint64_t)getpid() << 40;
    x += (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ULL;
    // The splitmix64 finaliser: every input bit reaches every output bit.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return (uint32_t)(x ^ (x >> 32));
}

void platform_sleepms(int ms)
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec ts{ms / 1000, (long)(ms % 1000) * 1000000L};
    // An interrupted nanosleep leaves the remaining time in ts, so the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}
