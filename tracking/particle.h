// The Particle record: one tracked particle, kept by value in the particle store.
// Records are fixed-size; the only memory a record owns is its nearby list, whose
// storage is reused from step to step (nearbycount entries of it are live).
#pragma once
#include <cstdint>
#include <vector>

#include "tracking/hashrand.h"

struct Cell;

// Particle states; any value other than PARTICLE_ACTIVE ends the tracking.
enum {
    PARTICLE_FINISHED = -1,
    PARTICLE_ACTIVE = 0,
    PARTICLE_STOPPED = 1,
    PARTICLE_REIMPACT = 3,
    PARTICLE_WRONGENERGY = 4,
    PARTICLE_SCATTERSLOW = 5,
    PARTICLE_SCATTERFAST = 6,
    PARTICLE_DECAYED = 10,
};

constexpr double NO_DECAY_TIME = 1e20;

struct Particle {
    double x, y, z;       // m, global position
    double Ux, Uy, Uz;    // m/s, gamma times velocity
    double weight;        // share of the beam (normalised to total 1 at the build)
    double propertime;    // s, grows by dt/gamma per integrator step
    double decaytime;     // s, proper time of the next decay, 1e20 when none;
                          // energy ratio to an aperture window's minimum in state 4
    double releasetime;   // s, lab time from which the particle is tracked;
                          // energy ratio to an aperture window's maximum in state 4
    int32_t decaysleft;   // decays still to happen
    uint32_t id;          // identifier within the run
    uint32_t seed;        // the particle's random stream
    uint32_t sequence;    // next position in that stream
    int32_t species;      // index into the species table; -1 unset
    int32_t state;        // PARTICLE_ACTIVE or a fate
    Cell* beamline;       // the machine cell, or null
    int32_t cellindex;    // top-level cell the particle was last found in; -1 unknown
    int32_t nearbycount;  // live entries of nearby
    std::vector<Cell*> nearby; // components that can act on the particle (storage >= nearbycount)
};

// A fresh particle of the run: at rest at the origin, weight 1, no species, its
// stream seeded by hashint(runseed, id).
Particle Particle_new(uint32_t runseed, uint32_t id);

// One draw of the particle's own stream.
inline double Particle_rand(Particle* p) { return hashrand(p->seed, p->sequence++); }
inline double Particle_exp(Particle* p) { return hashexp(p->seed, p->sequence++); }

// gamma and kinetic energy (J) of a particle from its U; the species must be set.
double Particle_gamma(const Particle* p);
double Particle_kinetic(const Particle* p);

// Empties the nearby list and releases its storage.
void Particle_freenearby(Particle* p);
