// RF phase synchronisation: before tracking, the synchronous particle of the
// lattice is tracked alone through the machine (time-step mode 2, one worker,
// deterministic scattering) and every cavity it crosses has its run-time phase
// shifted so that the particle sees exactly the configured "Phase" there. A lost
// synchronous particle falls back to arrival times estimated from the beamline
// lengths. With "-rfsync" every stage is written to "rfsync.log".
#pragma once
#include "lattice/cell.h"
#include "tracking/simulation.h"

struct Particle;
struct ScatterTable;

// Cavities not yet crossed by the synchronous particle (process-wide).
extern int unsynchronisedcavities;

// Tracks the synchronous particle in a scratch simulation that shares the
// machine, its run-time data and grid (the real run's time, steps and store are
// left alone). Ends when every cavity is synchronised, at t_max, or when the
// particle finishes at an aperture (the cavities not reached keep their phases).
void syncrfphases_track(Simulation* sim);

// The fallback: arrival times from the cells' lengths and the energy gained at
// each cavity; writes the cells' "Phase" attributes and the run-time phases of
// the cavities not crossed yet (a crossed one keeps its tracked shift).
void syncrfphases_arclength(Cell* machine);

// The intercept of an RF cavity in mode 2: at the gap-plane crossing the phase
// becomes phase - omega t_c, the count drops by one and the kick follows.
bool syncrf_crossing(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int worker,
                     const ScatterTable* scatter, Simulation* sim, Particle* out, double* tout);

// Does the machine hold a top-level cell of type "RF" (whole name, case ignored)?
bool syncrf_needed(const Cell* machine);
