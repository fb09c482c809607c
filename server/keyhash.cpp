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
    // Does not reset the state: a second call goes on from where the first ended, which is how
    // KeyHash_of gets its second word.
    uint64_t finish(uint64_t mark)
    {
        v2 ^= mark;
        for (int i = 0; i < 4; i++)
            round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// Reads little-endian on any machine and at any alignment: the bytes 01 02 followed by six zeros
// give 0x0201.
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
    // For 13 bytes whole is 8: bytes 8 to 12 fill the low five bytes of last, and the length 13
    // its top byte. This word is compressed even when no bytes remain.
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
        // getrandom may deliver fewer bytes than asked, hence the loop; k is written only when all
        // 16 are in.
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

namespace {
bool empty(const KeyHash& h)
{
    return h.lo == 0 && h.hi == 0;
}
} // namespace

// The capacity must be a power of two. Hashes are inserted anew because their home slot depends on
// the table size, and insert counts them again from 0.
void KeySet::grow(size_t capacity)
{
    std::vector<KeyHash> old;
    old.swap(slots);
    slots.assign(capacity, KeyHash{});
    count = 0;
    for (const KeyHash& h : old)
        if (!empty(h))
            insert(h);
}

void KeySet::reserve(size_t n)
{
    size_t capacity = 16;
    // Room for 100 hashes gives 256 slots, the first power of two that is at least 200.
    while (capacity < 2 * n)
        capacity *= 2;
    if (capacity > slots.size())
        grow(capacity);
}

bool KeySet::insert(const KeyHash& h)
{
    if (empty(h)) {
        bool added = !haszero;
        haszero = true;
        return added;
    }
    // Keeping half the slots free ensures that the probe loops end. 16 slots hold 8 hashes; the
    // ninth insert doubles them to 32.
    if (2 * (count + 1) > slots.size())
        grow(slots.empty() ? 16 : 2 * slots.size());
    size_t mask = slots.size() - 1;
    for (size_t i = home(h);; i = (i + 1) & mask) {
        if (slots[i] == h)
            return false;
        if (empty(slots[i])) {
            slots[i] = h;
            count++;
            return true;
        }
    }
}

bool KeySet::contains(const KeyHash& h) const
{
    if (empty(h))
        return haszero;
    if (slots.empty())
        return false;
    size_t mask = slots.size() - 1;
    for (size_t i = home(h);; i = (i + 1) & mask) {
        if (slots[i] == h)
            return true;
        if (empty(slots[i]))
            return false;
    }
}

void KeySet::erase(const KeyHash& h)
{
    if (empty(h)) {
        haszero = false;
        return;
    }
    if (slots.empty())
        return;
    size_t mask = slots.size() - 1, i = home(h);
    while (!(slots[i] == h)) {
        if (empty(slots[i]))
            return;
        i = (i + 1) & mask;
    }
    // Shifts back the hashes after the freed slot that could not sit at their home
    // slot, so that no probe sequence has a hole.
    for (size_t j = (i + 1) & mask; !empty(slots[j]); j = (j + 1) & mask) {
        size_t k = home(slots[j]);
        // True when the hash's home lies after i and up to j, going round the table: moved to i,
        // it would sit before its home, where no search starts. With i = 14 and j = 1 of 16 slots,
        // a hash with home 15 stays; one with home 14 moves to 14 and slot 1 becomes the freed
        // one.
        bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!between) {
            slots[i] = slots[j];
            i = j;
        }
    }
    slots[i] = KeyHash{};
    count--;
}
