// Stand-ins for the pieces of the client that the driver calls and that are built
// elsewhere: user name, lattice choice, results store, genomes,
// queue, the tracker, the window and display (auto-save and the beam file: runsave.h).
//
// Each stub_ function is one later piece; its comment says what the real one does.
// The stubs keep the driver's cycle runnable end to end: lattice choice looks at
// "lattices/*.txt", and a built "simulation" advances a clock for about a second of
// compute with a slowly shrinking particle count, so the status line, the throttle
// and the stop signals can be exercised. The driver reaches its working records only
// through the aliases and functions below, so each piece is swapped in by itself.
#pragma once
#include "client/switches.h"
#include "lattice/genome.h"
#include "results/queue.h"
#include "results/result.h"
#include "tracking/simulation.h"

#include <cstdint>
#include <string>

struct Cell;

// ---- working records ---------------------------------------------------------

// The run in progress: the tracker's Simulation record and the figures the run
// loop and the status line read from it (refreshed after the build and every step).
struct SimulationStub {
    SimulationStub() = default;
    SimulationStub(const SimulationStub&) = delete; // tracked points into the record
    SimulationStub& operator=(const SimulationStub&) = delete;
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
using RunSimulation = SimulationStub;
using RunGenome = Genome;
using RunResults = ResultList;
using RunQueue = RecheckQueue;

// ---- tracker -----------------------------------------------------------------

// Particle species, component-type checks and the defaults of the Simulation
// template; a bounds-loop count given on the command line stays.
void stub_setuptables(RunSettings* s);
// The tracker's process settings (threads, timing outputs, parse report) from the
// switches and the configuration; in force for a built or a restored run.
void stub_trackersettings();
// Refreshes the run loop's figures and the display's tracked pointer from the record.
void stub_refresh(RunSimulation* sim);
// Builds the beamline from "lattices/<lattice>.txt" with the genome and the whole
// command line (its "-param:" settings turn result signing off); the queue tells
// whether a quarantined design is rerun. Success when sim->hasmachine afterwards.
void stub_buildbeamline(RunSimulation* sim, const char* lattice, RunGenome* g, const char* cmdline,
                        const RunQueue* queue);
// The built machine cell (owned by the run), or null when there is none.
Cell* stub_machine(RunSimulation* sim);
// One time step of the whole particle store.
void stub_advance(RunSimulation* sim);
// A block of up to steps time steps (at least one), ending early at t_max or when
// no particle is left active.
void stub_advanceblock(RunSimulation* sim, int steps);
// The run's score once it has ended (sorts the particle store).
double stub_score(RunSimulation* sim);
// Frees the machine, the grid and the particle store.
void stub_freesimulation(RunSimulation* sim);

// ---- window and display ------------------------------------------------------

// Opens the full-screen window (0 = screen size, -1 = all monitors); false when it
// cannot be opened. Until the window exists graphics mode shows its messages like
// console mode and this reports success.
bool stub_openwindow(int w, int h, const char* title);
// Window size in pixels (after opening).
void stub_windowsize(int* w, int* h);
// Loads "font.dat" as "normal" and "fontsmall.dat" as "small".
void stub_loadfonts();
// Resets the display state of the simulation view.
void stub_resetdisplay();
// Reads "display.dat" (the display toggles it holds replace the switches' ones).
void stub_loaddisplaysettings(RunSettings* s);
void stub_savedisplaysettings();
// Starts the display of a run (told whether it was restored); centres the mouse.
void stub_startdisplay(RunSimulation* sim, bool restored);
// The auto frame-rate toggle in force (the display's A key in graphics mode).
bool stub_frameskipping(const RunSettings* s);
// Draws one frame of the simulation display and handles its keys; true = quit asked.
bool stub_drawframe(RunSimulation* sim, RunResults* results);
// Q or Escape held down.
bool stub_quitkeydown();
// A key with a code 16..255 held, or the mouse moved far from the centre.
bool stub_screensaverwake();
void stub_endframe();
// Background mode: processes window messages; true on a quit message.
bool stub_pollwindow();
void stub_closewindow();
