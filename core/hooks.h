// Hooks: the function pointers through which a unit calls a unit above it (or one
// it must not include) without an arrow upwards. The lower unit declares nothing
// of its own here; it calls the hook, and the unit named as installer sets it at
// start-up. This header is the one list of them: a new hook goes here, with its
// caller, its installer and what happens while it is null.
//
// The types are only named here (incomplete), so that core/ knows nothing of the
// floors above it.
#pragma once
#include <string>

struct Cell;
struct Nearby;
struct Particle;
struct ScatterTable;
struct Simulation;

// ---- net/ ----

// Called by every wait of an HTTP request (name lookup, connect, send, receive),
// which then ends within HTTP_STOP_SLICE and fails once it returns true. Default
// (net/http.cpp): true once a stop request (Ctrl-C, SIGTERM, SIGHUP) has arrived;
// tests install their own.
extern bool (*httpstopped)();

// The check of a downloaded lattice file after the plain-text test of its content;
// called by the lattice update (net/downloads.cpp), installed by the client
// (client/network.cpp: the lattice reader's check); null: the plain-text test only.
extern bool (*latticefilecheck)(const char* path, std::string* why);

// Called after a lattice update to drop the cached lattice list; installed by the
// client (client/network.cpp); null: nothing cached to drop.
extern void (*latticelistdrop)();

// The results-store steps of a sample-file refresh (net/downloads.cpp), installed
// by net/send.cpp: bintotext writes the binary results file bin as the text
// results file txt; merge appends the records of downloaded not already in local
// to local. Null: the refresh says that this build cannot merge or convert them.
struct SampleFileHooks {
    bool (*bintotext)(const char* bin, const char* txt);
    bool (*merge)(const char* downloaded, const char* local);
};
extern SampleFileHooks samplefilehooks;

// ---- lattice/ ----

// Asked every so often while a lattice is read (every 65536 steps of code and
// every 1024 statements): true stops the read, which then returns null without a
// message. Installed by the client (client/entry.cpp: its quit test, stop signals
// and the window closed); null: a read is never stopped.
extern bool (*latticestopcheck)();

// ---- tracking/ ----

// Advance with scattering through a material table over [t, t + h]; called by
// Particle_advance (tracking/integrator.h), installed by the scattering unit
// (tracking/scatter.cpp, Particle_scatter) when a table is loaded. It must use the
// integrator between its events and may set the particle's state to ScatterSlow
// or ScatterFast. Null: the integrator alone.
using ScatterAdvance = void (*)(Particle* p, Nearby nb, double t, double h, const ScatterTable* table);
extern ScatterAdvance scatteradvance;

// The intercept of RF cavities in the synchronisation mode; called by the step
// (tracking/step.cpp), installed by the RF synchronisation unit (tracking/rfsync.cpp);
// null: RF cavities do not intercept in that mode.
extern bool (*syncintercept)(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int worker,
                             const ScatterTable* scatter, Simulation* sim, Particle* out, double* tout);

// Shown after each event file of a scattering table is loaded (tracking/scatter.cpp)
// in graphics mode: the counts of each of the SCATTER_KINDS kinds so far and the
// file just loaded. Installed by the client's display (client/runsave.cpp); null:
// nothing shown.
extern void (*scatterloadscreen)(const long* kindcounts, const char* file, int records);

// Attaches a restored element's scattering table from its "ScatterData" attribute,
// as the build does; called by the restore (tracking/autosave.cpp), whose default
// loads the table; tests install their own. Null: restored cells keep no table and
// their material is not there for the rest of the run.
extern void (*autosave_attachscatter)(Cell* element);
