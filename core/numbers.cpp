// Numeric helpers and the process-wide random source (a 64-bit linear
// congruential generator whose top 15 bits make each draw).
#include "core/numbers.h"

#include <cmath>

static uint64_t rndstate = 0x2545F4914F6CDD1DULL;

uint32_t nextpow2(uint32_t n)
{
    if ((n & (n - 1)) == 0)
        return n;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 3;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

void seedrnd(uint32_t seed)
{
    rndstate = (uint64_t)seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
}

int rnd15()
{
    rndstate = rndstate * 6364136223846793005ULL + 1442695040888963407ULL;
    return (int)((rndstate >> 49) & 0x7FFF);
}

double frnd(double x)
{
    double r1 = rnd15();
    double r2 = rnd15();
    return ((r1 / 32768.0 + r2) / 32768.0) * x;
}

int rnd(int n)
{
    int r = (int)std::floor(frnd(n));
    if (r < n)
        return r;
    return nonegi(n - 1);
}
