// A keyed 128-bit hash (SipHash-2-4 with 128-bit output) for the server's
// in-memory sets of duplicate keys. With a secret key drawn at start, nobody who
// sends records can make two different keys share a hash, so a set of hashes
// tells new results from known ones as surely as a set of the keys themselves.
#pragma once
#include <cstddef>
#include <cstdint>

struct KeyHash {
    uint64_t lo = 0, hi = 0; // the 16 output bytes as two little-endian words
    bool operator==(const KeyHash& o) const { return lo == o.lo && hi == o.hi; }
};
// The bucket of a hash in an unordered container: its words are already keyed.
struct KeyHashBucket {
    size_t operator()(const KeyHash& h) const { return (size_t)(h.lo ^ h.hi); }
};

// The hash of size bytes at data under the 128-bit key k (k[0] the key's first
// eight bytes read little-endian, k[1] the next eight).
KeyHash KeyHash_of(const void* data, size_t size, const uint64_t k[2]);
// A key of 16 bytes from the system's random source; false when it has none.
bool KeyHash_randomkey(uint64_t k[2]);
