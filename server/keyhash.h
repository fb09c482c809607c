// A keyed 128-bit hash (SipHash-2-4 with 128-bit output) for the server's
// in-memory sets of duplicate keys. With a secret key drawn at start, nobody who
// sends records can make two different keys share a hash, so a set of hashes
// tells new results from known ones as surely as a set of the keys themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct KeyHash {
    uint64_t lo = 0, hi = 0; // the 16 output bytes as two little-endian words
    bool operator==(const KeyHash& o) const { return lo == o.lo && hi == o.hi; }
};

// The hash of size bytes at data under the 128-bit key k (k[0] the key's first
// eight bytes read little-endian, k[1] the next eight).
KeyHash KeyHash_of(const void* data, size_t size, const uint64_t k[2]);
// A key of 16 bytes from the system's random source; false when it has none.
bool KeyHash_randomkey(uint64_t k[2]);

// A set of hashes in one flat table (open addressing, linear probing, at most half
// full): a lookup reads one or two neighbouring slots and an insert allocates
// nothing until the table doubles. The all-zero hash marks a free slot and is kept
// apart.
class KeySet {
public:
    // True when h was not in the set (it is now).
    bool insert(const KeyHash& h);
    bool contains(const KeyHash& h) const;
    // Takes h out (nothing happens when it is not in the set).
    void erase(const KeyHash& h);
    size_t size() const { return count + (haszero ? 1 : 0); }
    // Makes room for n hashes in all without growing on the way.
    void reserve(size_t n);

private:
    std::vector<KeyHash> slots; // a power of two in size, or empty
    size_t count = 0;           // hashes in slots
    bool haszero = false;
    size_t home(const KeyHash& h) const { return (size_t)h.lo & (slots.size() - 1); }
    void grow(size_t capacity);
};
