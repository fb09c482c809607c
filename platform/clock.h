// Monotonic time and sleeping.
#pragma once
#include <cstdint>

// Seconds from an arbitrary origin (monotonic clock); only differences mean anything.
double platform_seconds();
// Milliseconds from an arbitrary origin, wrapping at 2^32 like a tick count.
uint32_t platform_tickcount();
// Sleeps the calling thread for the given number of milliseconds (0 yields).
void platform_sleepms(int ms);
