// Building a beamline from a loaded lattice: the command-line "-param:" settings,
// the simulation settings of the settings cell, the run seed, the per-lattice
// adjustments, the moments apertures every twiss_interval, and the placement pass
// (BLfromcell) that binds, places and boxes every cell and creates the beam.
#pragma once
#include "lattice/cell.h"
#include "tracking/simulation.h"

// Applies every "-param:" setting of the command line: "cell.attrib=value" to
// that cell of the machine (quoted values as text), "name=value" to the settings
// cell. Returns the number of "-param:" occurrences (each turns result signing off).
int Simulation_applyparams(Cell* machine, Cell* settings, const char* cmdline);

// Reads t_max, dt, errrate, n_decays, decays_off, scattering_off, seed, seedpitch,
// twiss_interval and the "allow_" species bits from the settings cell.
void Simulation_readsettings(Simulation* sim, const Cell* settings);

// The run seed: seed + seedpitch * queuecount while a quarantined design is rerun
// (queueactive) and seedpitch is set, else the seed; shows "Using seed ...".
void Simulation_setrunseed(Simulation* sim, bool queueactive, int queuecount);

// Bores, end times and absorbers that particular lattices are known to need.
void Simulation_latticeadjust(Simulation* sim, const char* latticename);

// Inserts "auto-twiss" moments apertures at every twiss_interval of arc length.
void Simulation_inserttwiss(Simulation* sim);

// The placement pass from the start frame: binds every element to its type,
// places the tree (sources and particle cells fill the store), sets bounding
// boxes, widens solenoid boxes, removes inert top-level cells and zeroes the
// loss tallies.
void BLfromcell(Simulation* sim, const Frame& start);

// Clips each top-level solenoid's box at its neighbours and grows it to 1.5
// times its half-diagonal around its centre.
void Simulation_widensolenoidboxes(Cell* machine);

// The distance light goes between two refreshes of the nearby lists (at least
// one step), by which every box is padded after the solenoids' are clipped.
double Simulation_boxpad(const Simulation* sim);

// Each top-level solenoid's reach, where its field ends: its box less the pad.
// Called by the build and by a restore, which keeps the padded boxes.
void Simulation_setreach(Cell* machine, double pad);

// The build after the lattice is loaded: takes the machine (owned by sim from now
// on) and the settings cell (read and freed). Returns the "-param:" count.
int Simulation_buildfrom(Simulation* sim, Cell* machine, Cell* settings, const char* latticename,
                         const char* cmdline, bool queueactive, int queuecount);

// Frees the machine tree and the particle store.
void Simulation_free(Simulation* sim);
