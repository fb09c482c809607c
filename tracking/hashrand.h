// Counter-based random numbers: every value is a pure function of two 32-bit
// integers (a, b). A particle draws with a = its seed and b = its sequence
// number, which then increases by one, so its history depends on nothing but
// its own stream and workers need no shared state.
#pragma once
#include <cmath>
#include <cstdint>

// The mixing function: ten rounds of multiplications and shifts, unsigned 32-bit.
inline void hashmix(uint32_t a, uint32_t b, uint32_t* outA, uint32_t* outB)
{
    uint32_t A = a + 0x01234567u, B = b + 0x89ABCDEFu;
    for (int round = 0; round < 10; round++) {
        A = A * B;
        B = B * A;
        A = A + (B >> 16);
        B = B + (A >> 16);
        if (round < 9) {
            A += a;
            B += b;
        }
    }
    *outA = A;
    *outB = B;
}

inline uint32_t hashint(uint32_t a, uint32_t b)
{
    uint32_t A, B;
    hashmix(a, b, &A, &B);
    return A;
}

// Uniform in [0, 1) with 64 bits of input.
inline double hashrand(uint32_t a, uint32_t b)
{
    constexpr double two32 = 1.0 / 4294967296.0;
    uint32_t A, B;
    hashmix(a, b, &A, &B);
    return ((double)A + (double)B * two32) * two32;
}

// A window on one stream: the values hashrand(a, b) at HASHWINDOW consecutive
// sequence numbers, all mixed at once by hashrand_window (independent chains of
// the same integer arithmetic side by side, in vector lanes where the processor
// has them), so a run of draws costs about one mix's latency instead of one each.
// Only a cache of values: the drawer's sequence number still advances draw by
// draw, and a value mixed ahead and never drawn is never consumed.
constexpr int HASHWINDOW = 32;

// out[i] = hashrand(a, first + i) for i < HASHWINDOW, the sequence numbers
// wrapping past 2^32 as a uint32_t does.
void hashrand_window(uint32_t a, uint32_t first, double* out);

struct HashWindow {
    uint32_t a = 0, first = 0, n = 0; // n: 0 until filled, then HASHWINDOW
    double u[HASHWINDOW];

    // hashrand(a, b), refilling the window from b's Box-Muller pair (b rounded
    // down to even) when b lies outside it or the stream is another.
    double rand(uint32_t a_, uint32_t b)
    {
        if (b - first >= n || a_ != a)
            fill(a_, b);
        return u[b - first];
    }
    // The window of stream a_ from b's pair on, mixed now.
    void fill(uint32_t a_, uint32_t b)
    {
        a = a_;
        first = b & ~1u;
        n = HASHWINDOW;
        hashrand_window(a, first, u);
    }
};

// Uniform integer in 0..n-1.
inline int hashrandint(int n, uint32_t a, uint32_t b) { return (int)std::floor(n * hashrand(a, b)); }

// Box-Muller: the sequence numbers 2k and 2k+1 give the two deviates of one pair,
// from the pair's squared radius w = 2 |log u| and its angle phi.
struct BoxMullerPair {
    double w, phi;
};

// The pair from its two uniform draws, u at the even number and v at the odd one.
inline BoxMullerPair boxmullerpair(double u, double v)
{
    double phi = 2 * M_PI * v;
    return BoxMullerPair{2 * std::fabs(std::log(u + 1e-20)), phi};
}

inline BoxMullerPair hashboxmuller(uint32_t a, uint32_t b)
{
    return boxmullerpair(hashrand(a, b & ~1u), hashrand(a, b | 1u));
}

inline double hashnormal(uint32_t a, uint32_t b)
{
    const BoxMullerPair q = hashboxmuller(a, b);
    return std::sqrt(q.w) * ((b & 1u) ? std::sin(q.phi) : std::cos(q.phi));
}

// The deviate of sequence number b from its pair q.
inline double boxmullergauss(double mean, double variance, uint32_t b, const BoxMullerPair& q)
{
    return mean + std::sqrt(q.w * variance) * ((b & 1u) ? std::sin(q.phi) : std::cos(q.phi));
}

inline double hashgauss(double mean, double variance, uint32_t a, uint32_t b)
{
    return boxmullergauss(mean, variance, b, hashboxmuller(a, b));
}

// Gaussian deviates of one stream a drawn at consecutive sequence numbers: the
// two of a pair share its draws and its logarithm, made once, with the bits
// hashgauss gives each. The uniform draws come from the window when one is given.
struct HashGaussStream {
    uint32_t a;
    HashWindow* window = nullptr;
    uint32_t pair = 0;
    bool held = false;
    BoxMullerPair q{};

    double gauss(double mean, double variance, uint32_t b)
    {
        if (!held || b >> 1 != pair) {
            if (window) {
                const double u = window->rand(a, b & ~1u);
                q = boxmullerpair(u, window->rand(a, b | 1u));
            } else {
                q = hashboxmuller(a, b);
            }
            pair = b >> 1;
            held = true;
        }
        return boxmullergauss(mean, variance, b, q);
    }
};

// Exponential deviate of mean 1. A draw in the tail beyond 5 is redrawn at a
// fresh place of the stream and shifted by 5, so the tail keeps its resolution.
inline double hashexp(uint32_t a, uint32_t b)
{
    double u = hashrand(a, b);
    if (u < 0.006737946999085467)
        return 5 + hashexp(a, b + 1 + (uint32_t)hashrandint(100000000, a, b + 1));
    return -std::log(u);
}
