// Shared helpers of the data-file generators in tools/: a seeded random
// generator whose stream is the same on every machine and compiler (no
// standard-library distributions, whose algorithms differ between libraries),
// text building and atomic output of the generated files.
#pragma once
#include <cstdint>
#include <string>

// xoshiro256** (Blackman and Vigna, "Scrambled linear pseudorandom number
// generators", 2018), seeded through splitmix64.
struct ToolRandom {
  uint64_t s[4];  // generator state, never all zero
};

// Seeds the generator from one 64-bit number.
void ToolRandom_seed(ToolRandom* r, uint64_t seed);
// Next 64 random bits.
uint64_t ToolRandom_next(ToolRandom* r);
// Uniform in [0, 1) with 53 random bits.
double ToolRandom_uniform(ToolRandom* r);
// Uniform in (0, 1], for logarithms.
double ToolRandom_open(ToolRandom* r);
// Standard normal deviate by Box-Muller (two uniforms per call, no cached pair).
double ToolRandom_normal(ToolRandom* r);
// Isotropic unit vector.
void ToolRandom_direction(ToolRandom* r, double* dx, double* dy, double* dz);

// Appends printf-formatted text to out.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends a 32-bit float in little-endian byte order.
void appendfloat32(std::string& out, float v);

// Writes data to dir + "/" + name, replacing any old file atomically. On
// failure prints a line naming the file to stderr and returns false.
bool writeoutput(const std::string& dir, const std::string& name, const std::string& data);
// The output folder from the command line ("<program> <folder>"), or prints the
// usage line and returns false.
bool outputfolder(int argc, char** argv, const char* usage, std::string* dir);
