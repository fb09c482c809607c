// A particle file in the MARS form for the channel fed by a MARS source: the
// pions and muons that leave a 20 m pion-decay channel.
#pragma once
#include <cstdint>
#include <string>

// File name of the shipped file.
extern const char* const marsfile_filename;
// The whole text: a header line, then lines of eleven values "index code T(GeV)
// weight x y z(cm) dx dy dz t(s)".
std::string marsfile_text(int count, uint64_t seed);
// The count and seed of the shipped file.
const int MARSFILE_COUNT = 20000;
const uint64_t MARSFILE_SEED = 20240613ull;
