// The time step: every active particle advances from t to t + dt in sub-steps cut
// by component intercepts; the bore check, material lookup, loss accounting,
// decays, the merge of new particles, compaction of the active region and the
// work counter. The split over workers is in tracking/threads.h.
#pragma once
#include "tracking/integrator.h"
#include "tracking/simulation.h"

#include <cstdint>
#include <vector>

struct ProximityGrid;

// One loss of one worker in a step, added to the cell's tallies after the step.
struct LossRecord {
    Cell* cell;
    double weight;   // lost weight
    double energy;   // lost weight x kinetic energy, eV
    double positive; // lost weight of positive particles
    double negative; // lost weight of negative particles
};

// What one worker owns during a step.
struct StepWorker {
    int index = 0;                               // 0 = the calling thread
    std::vector<Particle>* newparticles = nullptr; // daughters of decays
    std::vector<LossRecord>* losses = nullptr;   // loss tallies of this step
    uint64_t progress = 0;                       // records advanced
    std::vector<size_t>* holes = nullptr;        // when set: records of the share not active after the step, ascending
};

enum { STEP_NORMAL = 1, STEP_SYNC = 2 };

// The intercept of RF cavities in the synchronisation mode; installed by the RF
// synchronisation unit (none: RF cavities do not intercept in that mode).
extern bool (*syncintercept)(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int worker,
                             const ScatterTable* scatter, Simulation* sim, Particle* out, double* tout);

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

// Step 3 of the time step for records [first, last): release test, sub-steps,
// nearby refresh when due, decay check, progress count.
void Simulation_advancerange(Simulation* sim, size_t first, size_t last, bool decays, int mode, bool refresh,
                             StepWorker* w);

// The time step: advances every active particle from t to t + dt (threads from
// tracking/threads.h when allowed), then merges new particles, compacts the
// active region, adds to the work counter, t += dt and counts the step.
void Simulation_advance_t(Simulation* sim, bool decays, int mode, bool threads);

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
// Work counter: 1e-6 x (P + ceil(P / 8)) "Mpts" for P advanced records.
inline double work_increment(uint64_t P) { return 1e-6 * (double)(P + (P + 7) / 8); }

// Arc position of a particle: its current cell's arc position plus its local arc
// coordinate there; -9e99 without a beamline or a current cell.
double Particle_arcposition(const Particle* p);
