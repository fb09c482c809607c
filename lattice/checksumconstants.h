// The two constants of the lattice-file checksums that the result signature is
// built on: change neither without changing every program that verifies results.
#pragma once
#include <cstdint>

// Multiplier of filechecksum and the constant that an empty lattice name adds.
constexpr uint32_t SIGNATURE_FILEMULTIPLIER = 37;
constexpr uint32_t SIGNATURE_EMPTYLATTICE = 0x2F6B1D3Bu;
