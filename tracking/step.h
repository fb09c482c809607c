// The time step: every active particle advances from t to t + dt in sub-steps cut
// by component intercepts; the bore check, material lookup, loss accounting,
// decays, the merge of new particles, compaction of the active region and the
// work counter. The split over workers is in tracking/threads.h.
#pragma once
#include "tracking/integrator.h"
#include "tracking/simulation.h"

#include <climits>
#include <cstdint>
#include <vector>

struct ProximityGrid;

// One loss of one worker in a block, added to the cell's tallies after the block.
struct LossRecord {
    Cell* cell;
    double weight;   // lost weight
    double energy;   // lost weight x kinetic energy, eV
    double positive; // lost weight of positive particles
    double negative; // lost weight of negative particles
    int32_t step = 0; // step of the block in which it was lost
    uint64_t who = 0; // the record: its index in the store, or MADE_BIT | its index in the worker's products
};

constexpr uint64_t MADE_BIT = 1ull << 63;
constexpr int32_t NEVER_ENDED = INT32_MAX;

// A decay product of a block: the step that made it, the step in which it ended
// (NEVER_ENDED while active) and its maker (as LossRecord::who).
struct MadeInfo {
    int32_t born;
    int32_t ended;
    uint64_t parent;
};

// The steps of a block: step j runs from times[j] to times[j + 1] (the clock as
// the driver adds dt step by step), and the nearby lists of the particles still
// active after it are refreshed when refresh[j] is set.
struct BlockSteps {
    int count = 0;
    const double* times = nullptr;    // count + 1 entries
    const uint8_t* refresh = nullptr; // count entries
    bool decays = false;              // the decay check runs
    int mode = 1;                     // STEP_NORMAL or STEP_SYNC
};

// A worker's scratch lists for its chunks' steps, kept from block to block so
// that a warm worker allocates nothing.
struct StepScratch {
    std::vector<int32_t> marks;                   // per record of the chunk: where it is queued
    std::vector<uint64_t> todo, next, returning;  // records of this step, of the next, back from lanes
};

// What one worker owns during a block.
struct StepWorker {
    int index = 0;                                 // 0 = the calling thread
    std::vector<Particle>* newparticles = nullptr; // decay products of this block
    std::vector<MadeInfo>* made = nullptr;         // what is known of each of them
    std::vector<LossRecord>* losses = nullptr;     // loss tallies of this block
    int32_t* ended = nullptr;                      // per store record: the step in which it ended (set once)
    uint64_t* progress = nullptr;                  // per step of the block: records advanced
    int lastactive = -1;                           // the last step after which one of the worker's records was active
    int32_t step = 0;                              // the step of the block under way
    uint64_t who = 0;                              // the record under way (as LossRecord::who)
    uint64_t lanesteps = 0;                        // particle-steps of the block advanced in lanes
    int8_t lanes = -1;                             // the run's lanes (TrackerSettings::lanes)
    StepScratch* scratch = nullptr;                // the worker's scratch lists (null: the thread's own)
};

enum { STEP_NORMAL = 1, STEP_SYNC = 2 };

// (The intercept of RF cavities in the synchronisation mode is syncintercept of
// core/hooks.h.)

// Accounts for a particle whose state just became non-zero: the cell's lost
// weight, weight x kinetic energy (eV) and charge-signed weights; frees the
// particle's nearby list. With a loss list the tallies are recorded there (a
// worker's step) and added by Simulation_mergelosses, else added at once.
void lostparticlein(Particle* p, Cell* cell, std::vector<LossRecord>* losses = nullptr);
// Adds recorded losses to their cells in list order and empties the list.
void Simulation_mergelosses(std::vector<LossRecord>* losses);

// One sub-step of record p (its state 0) from t0 towards t1; returns the time
// reached. p is updated in place; its nearby list is the one used throughout.
double Simulation_substep(Particle* p, double t0, double t1, const ProximityGrid* grid, Simulation* sim, int mode,
                          StepWorker* w);

// A chunk of the store, records [first, last), through every step of a block:
// at each step the chunk's records in store order and then its decay products in
// the order they were made, each with the release test, its sub-steps, the
// nearby refresh when due and the decay check. A product made in step j is
// advanced from step j + 1. The step in which each record and product ended, the
// step and record of each loss and the maker of each product are noted, so that
// the block's merge can put the store as step after step would have.
void Simulation_advancechunk(Simulation* sim, size_t first, size_t last, const BlockSteps& block, StepWorker* w);

// The time step: advances every active particle from t to t + dt (threads from
// tracking/threads.h when allowed), then merges new particles, compacts the
// active region, adds to the work counter, t += dt and counts the step: a block
// of one step.
void Simulation_advance_t(Simulation* sim, bool decays, int mode, bool threads);

// Room for k new records at the active end: finished records move up by k (or the
// first k of them to the end of the store); returns the first of the k places,
// which the caller fills in order before advancing the active end by k.
size_t Simulation_makeroom(Simulation* sim, size_t k);

// Appends the new-particle lists to the store at the active end, in list order
// (first list first), and empties them.
void Simulation_mergenew(Simulation* sim, std::vector<Particle>* lists, int nlists);
// Compaction of the active region: active records first; fully decayed records met
// by the scan are removed, the others join the finished records.
void Simulation_compact(Simulation* sim);
// The same compaction, given the indexes of the records of the active region that
// are not active, ascending: the scan from the start jumps from one to the next
// instead of reading every active record, so the store ends the same at a cost that
// follows the number of ended records, not the size of the beam.
void Simulation_compactholes(Simulation* sim, const std::vector<size_t>& holes);
// The same, telling moved(from, to) of every active record the compaction moves.
void Simulation_compactholes(Simulation* sim, const std::vector<size_t>& holes, void (*moved)(void*, size_t, size_t),
                             void* context);
// Work counter: 1e-6 x (P + ceil(P / 8)) "Mpts" for P advanced records.
inline double work_increment(uint64_t P) { return 1e-6 * (double)(P + (P + 7) / 8); }

// Arc position of a particle: its current cell's arc position plus its local arc
// coordinate there; -9e99 without a beamline or a current cell.
double Particle_arcposition(const Particle* p);
