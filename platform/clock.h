// Monotonic time and sleeping.
#pragma once
#include <cstdint>

// Seconds from an arbitrary origin (monotonic clock); only differences mean anything.
double platform_seconds();
// Milliseconds from an arbitrary origin, wrapping at 2^32 like a tick count.
uint32_t platform_tickcount();
// A seed for a random generator that differs from call to call and from process
// to process, even for processes started in the same millisecond: the operating
// system's random source, mixed with the wall clock in nanoseconds, the process id
// and a per-process counter (which alone carry it where the random source fails).
uint32_t platform_seed();
// Sleeps the calling thread for the given number of milliseconds (0 yields).
void platform_sleepms(int ms);
