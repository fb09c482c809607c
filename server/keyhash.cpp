// SipHash-2-4 with 128-bit output: two compression rounds per 8-byte word, four
// finalisation rounds per output word.
#include "server/keyhash.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace {

inline uint64_t rotl(uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct State {
    uint64_t v0, v1, v2, v3;
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void compress(uint64_t m)
    {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    uint64_t finish(uint64_t mark)
    {
        v2 ^= mark;
        for (int i = 0; i < 4; i++)
            round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

inline uint64_t word(const unsigned char* p)
{
    uint64_t w = 0;
    for (int i = 7; i >= 0; i--)
        w = (w << 8) | p[i];
    return w;
}

} // namespace

KeyHash KeyHash_of(const void* data, size_t size, const uint64_t k[2])
{
    const unsigned char* p = (const unsigned char*)data;
    State s{k[0] ^ 0x736f6d6570736575ULL, k[1] ^ 0x646f72616e646f6dULL ^ 0xee, k[0] ^ 0x6c7967656e657261ULL,
            k[1] ^ 0x7465646279746573ULL};
    size_t whole = size & ~(size_t)7;
    for (size_t i = 0; i < whole; i += 8)
        s.compress(word(p + i));
    // The last word: the remaining bytes and the length's low byte on top.
    uint64_t last = (uint64_t)(size & 0xff) << 56;
    for (size_t i = whole; i < size; i++)
        last |= (uint64_t)p[i] << (8 * (i - whole));
    s.compress(last);
    KeyHash h;
    h.lo = s.finish(0xee);
    s.v1 ^= 0xdd;
    h.hi = s.finish(0);
    return h;
}

bool KeyHash_randomkey(uint64_t k[2])
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    k[0] = word(bytes);
    k[1] = word(bytes + 8);
    return true;
}
