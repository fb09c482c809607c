// The particle store of a Simulation: one contiguous block of records, active
// ones (or ones waiting for release) first, finished ones behind them.
#pragma once
#include "tracking/simulation.h"

// Room for one more record: when full, the capacity grows by max(10, trunc(0.3 n)).
void ParticleStore_reserveone(ParticleStore* store);

// A new particle of the run at the active end (the first finished record moves to
// the end of the store to make room): species set, the machine as beamline, cell
// index 0 when the machine is a Composite with children, decays initialised with
// n_decays. The reference is valid until the store next grows.
Particle* Simulation_createparticle(Simulation* sim, int species, uint32_t id);
