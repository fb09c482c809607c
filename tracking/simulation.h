// The Simulation record: the run in progress (machine, particle store, seeds,
// times, counters and switches of the tracker). The driver keeps one template
// made by Simulation_setdefaults and copies it before every build.
#pragma once
#include <cstdint>
#include <vector>

#include "tracking/particle.h"

struct Cell;

// The particle store: records [0, activeend) are active or waiting for release,
// [activeend, size) finished. capacity is that of the vector; it grows by the
// store's own rule (Simulation_createparticle), never by the vector's.
struct ParticleStore {
    std::vector<Particle> records;
    size_t activeend = 0;
};

enum { SPECIES_ALLOW_BYTES = 10 }; // 80-bit set

// How the tracker advances one run, so that runs advanced side by side in one
// process each keep their own; a value left at its default takes the process's
// setting (tracking/threads.h, tracking/lanes.h).
struct TrackerSettings {
    int threads = 0;  // workers at most; 0: the process's thread count
    int chunk = -1;   // records per chunk; -1: the process's, 0: chosen from the beam
    int8_t lanes = -1; // vector lanes: -1 the process's choice, 0 off, 1 on where the processor has them
};

struct Simulation {
    Cell* machine = nullptr;       // machine cell (a Composite) of the current run
    ParticleStore particles;       // all particles of the run
    uint32_t seed = 0;             // lattice "seed", else a fresh platform_seed at build time
    int32_t seedpitch = 0;         // seed step between reruns of a quarantined design
    uint32_t runseed = 0;          // seed in force for this run
    int32_t particledivisor = 1;   // sources read every N-th line of their files (source_line)
    int32_t n_decays = 1;          // decays of each unstable particle
    int32_t boundsloop = 10;       // steps between nearby refreshes; pads boxes
    int32_t gridresolution = 50;   // proximity-grid cells along the longest extent
    double t = 0;                  // s, simulated time now
    double t_start = 0;            // s, earliest release time of the beam
    double t_max = 1e20;           // s, end time
    double dt = 1e-11;             // s, time step
    double work = 0;               // "Mpts" of work done
    uint64_t steps = 0;            // completed time steps
    double errrate = 1e-6;         // lattice "errrate"; stored only
    double twiss_interval = 0;     // m; above zero, moments apertures at that spacing
    uint8_t allow[SPECIES_ALLOW_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                                   // bit i (bit i%8 of byte i/8): species i is tracked
    uint8_t decays_off = 0;        // no decays are processed
    uint8_t scattering_off = 0;    // material scattering uses its mean effect only
    TrackerSettings tracker;       // not saved: each process gives its runs its own
};

// Start-up defaults of the template: dt, bounds-loop count, a fresh seed
// (platform_seed), and the allow set (species with rest mass, without e+, e- and pi0).
void Simulation_setdefaults(Simulation* sim);

// Does the time step that starts with the step counter at `step` refresh every
// active particle's nearby list at its end? Every bounds-loop-th step from step 0;
// every step when the count is below 1.
inline bool Simulation_refreshstep(const Simulation* sim, uint64_t step)
{
    return sim->boundsloop <= 0 || step % (uint64_t)sim->boundsloop == 0;
}
// Did the last completed step refresh the nearby lists? A restore refills every
// list at once, so only a run saved at such a step goes on as the run left alone.
inline bool Simulation_listsfresh(const Simulation* sim)
{
    return sim->steps > 0 && Simulation_refreshstep(sim, sim->steps - 1);
}

inline bool Simulation_allowed(const Simulation* sim, int species)
{
    return species >= 0 && species < 8 * SPECIES_ALLOW_BYTES && (sim->allow[species >> 3] >> (species & 7) & 1);
}
void Simulation_setallowed(Simulation* sim, int species, bool on);

// "-rfsync": the RF synchronisation and the synchronous particle write "rfsync.log".
extern bool rfsync;
