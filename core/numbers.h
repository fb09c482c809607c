// Small numeric helpers and the process-wide random source.
#pragma once
#include <cstdint>

inline int maxi(int a, int b) { return a > b ? a : b; }
inline int mini(int a, int b) { return a < b ? a : b; }
inline double maxd(double a, double b) { return a > b ? a : b; }
inline double mind(double a, double b) { return a < b ? a : b; }
inline int nonegi(int a) { return a >= 0 ? a : 0; }
inline double nonegd(double x) { return x >= 0 ? x : 0; }
// n itself when 0 or a power of two, else the next power of two above n.
uint32_t nextpow2(uint32_t n);

// Seeds the process-wide generator (the driver seeds it from platform_seed).
void seedrnd(uint32_t seed);
// One draw of the generator: uniform in 0..32767.
int rnd15();
// Uniform double in [0, x) built from two 15-bit draws.
double frnd(double x);
// Uniform int in 0..n-1; 0 when n <= 1.
int rnd(int n);
