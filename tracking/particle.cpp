/*
 * Builds fresh particle records, works out gamma and kinetic energy from U, and gives back the
 * storage of the nearby list.
 */
#include "tracking/particle.h"

#include "tracking/kinematics.h"
#include "tracking/species.h"

Particle Particle_new(uint32_t runseed, uint32_t id)
{
    Particle p{};
    p.weight = 1;
    p.decaytime = NO_DECAY_TIME;
    p.id = id;
    p.seed = hashint(runseed, id);
    p.species = -1;
    p.state = PARTICLE_ACTIVE;
    p.cellindex = -1;
    return p;
}

double Particle_gamma(const Particle* p) { return gamma_fromU(p->Ux, p->Uy, p->Uz); }

double Particle_kinetic(const Particle* p) { return (Particle_gamma(p) - 1) * species_restenergy(p->species); }

void Particle_freenearby(Particle* p)
{
    p->nearbycount = 0;
    // Swapping with an empty temporary frees the storage, which clear() would keep.
    std::vector<Cell*>().swap(p->nearby);
}
