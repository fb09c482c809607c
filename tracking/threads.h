// Worker threads of the tracker: how many workers a block of time steps uses,
// the chunks of the active region they take from a shared counter, the block's
// merge in store order, and the "-loadbalancing" timing output.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Simulation;

// Set by the driver from the configuration and the switches.
extern int threadcount;          // configured threads, at least 1
extern int particlesperthread;   // "Particles per extra thread": active particles per extra worker
extern bool loadbalancing;       // "-loadbalancing": timing output
extern std::string loadbalancelog; // file of the timing output; empty = standard output
extern int chunkparticles;       // records per chunk; 0 = chosen from the beam and the worker count
// Runs the process is advancing side by side (the driver's runs in flight; 0 or 1
// when it advances one at a time), shown in the "-loadbalancing" timing output.
extern std::atomic<int> runsinflight;

// The run's thread setting: its own (TrackerSettings::threads) where it has one,
// else the process's (threadcount); the process's for no run.
int Simulation_threadsetting(const Simulation* sim);

// Workers for nactive active records: 1 without threads, else
// min(threadcount, nactive / particlesperthread + 1).
int worker_count(size_t nactive, bool threads, int threadcount, int particlesperthread);
// Records per chunk: the set size when above 0, else 16, 32, 48 or 64 so that
// each worker takes about sixteen chunks of a block (whole lane batches: a chunk
// of 41 left a batch of 9 at every step, and its empty lanes cost a sixth of the
// rate); raised when the chunks would not fit the counter.
size_t chunk_size(size_t nactive, int workers, int setsize);
// The first record of each chunk of a block, and nactive after the last: chunks of
// the given size, but with several workers the last ones shrink (each at most
// 1/(2 workers) of what is left, in whole lane batches), so that the block's end
// waits for little work, even when the worker that holds it is preempted. With
// shrink false every chunk but the last has the given size.
void chunk_starts(size_t nactive, int workers, size_t chunk, bool shrink, std::vector<size_t>* starts);

// A block of up to nsteps time steps (at least one): every particle advances
// through the steps alone (chunks of the active region taken by the workers from
// a shared counter; a decay product by the worker that made it, from the step
// after its making), then in store order, whatever the thread count and the
// chunking: the decay products join the store, the losses are tallied, the
// active region is compacted, and per step the work counter grows, t by dt and
// the step counter by one. The block ends early after the step that leaves no
// record active. Returns the steps done.
int Simulation_advance_block(Simulation* sim, bool decays, int mode, bool threads, int nsteps);

// The steps of a block the driver may ask for: wanted (at least one), but no step
// beyond the one that takes t to t_max or later, nor beyond the step that makes
// the step counter endstep (0: no such limit).
int Simulation_blocksteps(const Simulation* sim, int wanted, uint64_t endstep = 0);
// Steps until the nearby lists have just been refreshed: a block of that many
// steps ends with a refresh (1 when every step refreshes).
int Simulation_stepstorefresh(const Simulation* sim);
