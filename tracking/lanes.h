// Lanes of particles advanced together: the RK4 step of a batch of particles
// whose fields come from solenoids and bending magnets alone, with the
// instruction set chosen when the program starts (the widest the processor has
// of those the kernel is built for). Every lane does the operations of the
// scalar integrator in the same order, with no fused multiply-add and no
// approximate reciprocal, so each particle ends with the bits the scalar path
// gives it.
#pragma once
#include "tracking/integrator.h"

#include <atomic>
#include <cstdint>

constexpr int LANES_MAX = 16;      // particles in a batch
constexpr int LANES_MAXFIELDS = 8; // solenoids and bending magnets in the field list of a lane

// Where the kernel may leave the lanes' start points of a step.
struct LaneStart {
    alignas(64) double x[LANES_MAX], y[LANES_MAX], z[LANES_MAX];
    alignas(64) double ux[LANES_MAX], uy[LANES_MAX], uz[LANES_MAX];
    alignas(64) double propertime[LANES_MAX];
};

// A batch: every lane starts at time t and steps by h, or with perlane set at
// its own time tl[i] by its own step hl[i].
struct LaneBatch {
    int n = 0;
    double t = 0, h = 0;
    bool perlane = false;
    LaneStart* save = nullptr; // when set, lanes_rk4 writes the start points there
    alignas(64) double tl[LANES_MAX], hl[LANES_MAX];
    alignas(64) double x[LANES_MAX], y[LANES_MAX], z[LANES_MAX];
    alignas(64) double ux[LANES_MAX], uy[LANES_MAX], uz[LANES_MAX];
    alignas(64) double k[LANES_MAX];          // charge over mass times h
    alignas(64) double propertime[LANES_MAX];
    int ncomp[LANES_MAX];
    // Set by lanes_add: a component of the lane's list without a field has an
    // intercept.
    bool others[LANES_MAX];
    // The run-time data of the lane's solenoids and bending magnets, in the order
    // of the field sum; bit k of bends is set when the k-th is a bending magnet.
    const void* comp[LANES_MAXFIELDS][LANES_MAX];
    uint32_t bends[LANES_MAX];
    // Written by lanes_rk4 (a batch without perlane): bit k set when the start point is so far from the coil
    // of solenoid k that no path of the step can reach it (the solenoid's own
    // intercept pre-test, from the axial distance and radius of the first stage),
    // and for every bending magnet (which has no intercept).
    uint32_t far[LANES_MAX];
};

// Set (by "ZELVAR_SCALAR" in the environment, or by a caller) to advance every
// particle on the scalar path.
extern bool lanesoff;
// Particle-steps advanced in lanes since the program started, added once a block
// from the workers' own counts (a counter every worker wrote at every batch kept
// a cache line moving between all cores).
extern std::atomic<uint64_t> lanesteps;

// Puts particle p, stepping from b->t by b->h with the field list nb, into the
// next lane: false (and nothing changed) when the batch is full or a component
// of the list has a field and is neither a solenoid nor a bending magnet, or
// there are too many of them.
bool lanes_add(LaneBatch* b, const Particle* p, Nearby nb);
// The same for a batch with perlane set: the lane starts at t and steps by h.
bool lanes_addat(LaneBatch* b, const Particle* p, Nearby nb, double t, double h);
// Whether lanes_add takes a particle with the field list nb into a batch with room.
bool lanes_fit(Nearby nb);
// The field components of a batch's lists, slot by slot (the k-th of every
// lane's field sum): a solenoid's start, unit axis, radius, length, field, outer
// radius, on and off times and its reach's low and high corners (a bending
// magnet has no field there); in bend, 1 for
// a bending magnet (else 0), its centre's x and z, the cosine and sine of its
// angle and its field scale. A slot past a lane's list, and every lane past the
// batch's end, has no field. Rows [0, rows) hold every lane; bend is filled from
// the first time a lane of the pack has a bending magnet.
constexpr int LANES_SOLROWS = 18;
struct LanePack {
    int rows = 0;
    bool bendsready = false;
    alignas(64) double p[LANES_MAXFIELDS][LANES_SOLROWS][LANES_MAX];
    alignas(64) double bend[LANES_MAXFIELDS][6][LANES_MAX];
};
// Packs the whole batch.
void lanes_pack(const LaneBatch* b, LanePack* pk);
// Packs lane i again (after it came, left, or changed its list).
void lanes_packlane(const LaneBatch* b, int i, LanePack* pk);
// One RK4 step of every lane of the batch.
void lanes_rk4(LaneBatch* b);
// The same with the batch's field components packed already.
void lanes_rk4packed(LaneBatch* b, const LanePack* pk);
// Lane j of batch from (its particle and field list) into lane i of batch to.
void lanes_move(LaneBatch* to, int i, const LaneBatch* from, int j);
// The position, U and proper time of lane i into p.
void lanes_store(const LaneBatch* b, int i, Particle* p);

// The instruction set the kernel dispatches to now ("scalar" when lanes are off).
const char* lanes_target();
// The instruction sets the kernel is built for and the processor has, widest
// first, each with its bit; lanes_force(bit) makes the kernel use that one and
// turns lanes on (0: the widest again, and lanes on or off as at start-up). For
// benchmarks.
int lanes_targets(int64_t* bits, const char** names, int max);
void lanes_force(int64_t bit);
