// Worker threads of a time step: how many workers a step uses, the contiguous
// share of the active region each one advances, the share weights that adapt to
// the workers' speeds, and the "-loadbalancing" timing output.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Set by the driver from the configuration and the switches.
extern int threadcount;          // configured threads, at least 1
extern int particlesperthread;   // "Particles per extra thread": active particles per extra worker
extern bool loadbalancing;       // "-loadbalancing": timing output
extern std::string loadbalancelog; // file of the timing output; empty = standard output

// Workers for nactive active records: 1 without threads, else
// min(threadcount, nactive / particlesperthread + 1).
int worker_count(size_t nactive, bool threads, int threadcount, int particlesperthread);

// The process-wide share weights for n workers: recreated at 1.0 each when the
// count changed or none exist, floored at 0.01/n and normalised to sum 1.
std::vector<double>& shareweights_prepare(int n);
// Share boundaries: share i is [bounds[i], bounds[i+1]) with bounds[i] =
// floor((w_0 + ... + w_(i-1)) * nactive); the last ends at nactive.
void share_bounds(const std::vector<double>& weights, size_t nactive, std::vector<size_t>* bounds);
// After a step: the slowest worker's weight shrinks by one percent.
void shareweights_slowest(std::vector<double>* weights, int slowest);
// The slowest worker by the waiting rule from the workers still running in the
// last pass that found any running (running[i] for workers 1..n-1): the lowest
// such index, or 0 when none was running.
int slowest_of(const std::vector<bool>& running);
// Discards the process-wide weights (tests).
void shareweights_reset();
