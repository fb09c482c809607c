// Beam files and the auto-save of a running simulation.
//
// The auto-save file (little-endian), sections in order: the version line "v4.45\n";
// the 124-byte Simulation record; the recheck-queue block; the run's genome; the
// machine cell tree (Cell_save, with arc positions, frames, boxes and run-time
// data); the beam section (int32 active count A, int32 record count N, N particle
// records: 102 bytes while active, 42 once finished, 58 for a wrong-energy record,
// which keeps its two energy ratios as doubles after the 42); the full-precision
// section of the finished records ("FULL", their count, then their positions,
// velocities, times, decays left and random-stream state at full precision, so a
// restored run ends with the same beam to the last bit); a 40-byte integrity tag
// over everything before it. The file is written whole to a temporary file and renamed
// into place, so a crash during a save keeps the previous save.
#pragma once
#include "core/bytes.h"
#include "core/hooks.h"
#include "lattice/genome.h"
#include "results/queue.h"
#include "tracking/simulation.h"

#include <cstddef>
#include <string>

// The version line's text (without its newline).
constexpr const char AUTOSAVE_VERSION[] = "v4.45";
enum {
    AUTOSAVE_SIMULATION_BYTES = 124,
    AUTOSAVE_ACTIVE_BYTES = 102,
    AUTOSAVE_FINISHED_BYTES = 42,
    AUTOSAVE_WRONGENERGY_BYTES = 58, // a finished record and the two energy ratios
    AUTOSAVE_TAG_BYTES = 40,
    AUTOSAVE_MAXGRIDRESOLUTION = 100, // a restored grid resolution must lie in 1 .. this (the builder uses 50)
};

// Where and how often the run is saved.
struct AutosaveSettings {
    std::string file = "auto.sav"; // "autogfx.sav" / "autocli.sav" by display mode
    double interval = 240;         // s between saves
    bool off = false;              // saving is off: saves and restores only delete the file
};

// The integrity tag of bytes[0 .. length): ten 32-bit accumulators, each position i
// with four bytes i .. i+3 adding a mix of them to accumulator i mod 10. *taglength
// receives 40; with no bytes only the length is reported (empty result).
using AutosaveTagFn = std::string (*)(const void* bytes, size_t length, int* taglength);
std::string autosavetag(const void* bytes, size_t length, int* taglength);

// One particle record of the beam section (102 bytes for state 0, 58 for state 4,
// else 42).
void Particle_writebinary(const Particle* p, std::string& out);
// Reads one record into p, replacing the stored fields only. False on a short read
// or a species outside the table.
bool Particle_readbinary(ByteReader* r, Particle* p);

// The whole auto-save file of the run, tag included.
std::string Simulation_autosavedata(const Simulation* sim, const RecheckQueue* q, const Genome* g,
                                    AutosaveTagFn tag);
// Reads an auto-save file's bytes into the records; nothing changes unless it
// succeeds. *wrongversion is set when the version line differs (the file is then
// to be deleted). Checks the tag, the version line (case ignored), every section's
// bounds, the store's counts and the particles' species and cell indexes.
bool Simulation_restoredata(const std::string& data, Simulation* sim, RecheckQueue* q, Genome* g,
                            AutosaveTagFn tag, bool* wrongversion);

// The auto-save step: with saving off deletes the file; else, when final or when
// *runstart + interval has passed, shows "Auto-saving...", writes the file, sets
// *runstart to the clock and shows "Done". Nothing without a machine.
void Simulation_autosave(Simulation* sim, const RecheckQueue* q, const Genome* g, const AutosaveSettings& s,
                         double* runstart, AutosaveTagFn tag, bool final);
// Restores a saved run into sim, q and g: true when restored ("Restored simulation
// at %.1fns", *runstart set), else "No file present" and the records untouched.
// A restored run reloads the bending-magnet maps of its last "BMagnet" top-level
// cell and reattaches the scattering tables of cells with "ScatterData".
bool Simulation_restore(Simulation* sim, RecheckQueue* q, Genome* g, const AutosaveSettings& s, double* runstart,
                        AutosaveTagFn tag);

// (A restored element's scattering table is attached by autosave_attachscatter of
// core/hooks.h.)

// A state's name in beam files ("Finished", "Active", ...); "" for unnamed states.
const char* particlestatename(int state);
// The beam text file of "-savebeam" (format 5): a header line, then one line per
// record in store order. value is not used by format 5. False when not written.
bool Simulation_writebeam(const ParticleStore* store, const char* file, int format, double value);
