/*
 * Adds particles to the store, growing it when full and keeping active records ahead of finished
 * ones.
 */
#include "tracking/store.h"

#include "lattice/cell.h"
#include "tracking/decay.h"

#include <algorithm>

void ParticleStore_reserveone(ParticleStore* store)
{
    std::vector<Particle>& r = store->records;
    if (r.size() < r.capacity())
        return;
    // A full store of 20 records grows to room for at least 30, one of 100 to 130.
    r.reserve(r.capacity() + std::max<size_t>(10, (size_t)(0.3 * (double)r.size())));
}

Particle* Simulation_createparticle(Simulation* sim, int species, uint32_t id)
{
    ParticleStore* store = &sim->particles;
    std::vector<Particle>& r = store->records;
    ParticleStore_reserveone(store);
    Particle p = Particle_new(sim->runseed, id);
    p.species = species;
    p.beamline = sim->machine;
    if (sim->machine && sim->machine->kind == CELL_COMPOSITE && !sim->machine->children.empty())
        p.cellindex = 0;
    Particle_initdecays(&p, sim->n_decays);
    if (store->activeend < r.size()) {
        // The finished record moves out before its place is overwritten; the room reserved above
        // keeps this push_back from reallocating.
        r.push_back(std::move(r[store->activeend]));
        r[store->activeend] = std::move(p);
    } else {
        r.push_back(std::move(p));
    }
    return &r[store->activeend++];
}
