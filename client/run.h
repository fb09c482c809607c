// The run the client's driver works on: the tracker's Simulation record with the
// figures the run loop and the status line read from it, and the calls that set up
// the tracker, build a beamline into the record, and step it.
//
// Invariant: after every call below that changes the record, the figures of
// RunSimulation (hasmachine, tracked, t, active, work...) are those of run.
#pragma once
#include "client/switches.h"
#include "lattice/genome.h"
#include "results/queue.h"
#include "tracking/simulation.h"

#include <string>

// The run in progress: the tracker's Simulation record and the figures the run
// loop and the status line read from it (refreshed after the build and every step).
struct RunSimulation {
    RunSimulation() = default;
    RunSimulation(const RunSimulation&) = delete; // tracked points into the record
    RunSimulation& operator=(const RunSimulation&) = delete;
    Simulation run;                  // machine, particle store, times and counters
    Simulation* tracked = nullptr;   // &run while a beamline is built; the display draws it
    bool hasmachine = false;  // a beamline was built
    std::string lattice;      // the machine cell's name
    double t = 0;             // simulated time (s)
    double tmax = 0;          // end time (s)
    double dt = 0;            // time step (s)
    int active = 0;           // particles still tracked
    int total = 0;            // particles in the store
    double work = 0;          // particle-timesteps done, in millions ("Mpts")
    int particledivisor = 1;  // template values the switches set
    int boundsloop = 10;
};

// Particle species, component-type checks and the defaults of the Simulation
// template; a bounds-loop count given on the command line stays.
void run_setuptables(RunSettings* s);
// The tracker's process settings (threads, timing outputs, parse report) from the
// switches and the configuration; in force for a built or a restored run.
void run_trackersettings();
// Refreshes the run loop's figures and the display's tracked pointer from the record.
void RunSimulation_refresh(RunSimulation* sim);
// Builds the beamline from "lattices/<lattice>.txt" with the genome and the whole
// command line (its "-param:" settings turn result signing off); the queue tells
// whether a quarantined design is rerun. Success when sim->hasmachine afterwards.
void RunSimulation_build(RunSimulation* sim, const char* lattice, Genome* g, const char* cmdline,
                         const RecheckQueue* queue);
// One time step of the whole particle store.
void RunSimulation_advance(RunSimulation* sim);
// A block of up to steps time steps (at least one), ending early at t_max or when
// no particle is left active.
void RunSimulation_advanceblock(RunSimulation* sim, int steps);
// Frees the machine, the grid and the particle store.
void RunSimulation_free(RunSimulation* sim);
