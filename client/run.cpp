// The run the driver works on: tracker set-up, building a beamline, stepping; see run.h.
#include "client/run.h"

#include "client/entry.h"
#include "client/settings.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "tracking/beamline.h"
#include "tracking/componenttype.h"
#include "tracking/species.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <cstdlib>
#include <string>

namespace {

// The Simulation template: defaults once at start-up, copied before every build.
Simulation simtemplate;

} // namespace

// The figures are copies, so they go stale as soon as the record changes; whoever steps, builds,
// restores or frees it calls this afterwards.
void RunSimulation_refresh(RunSimulation* sim)
{
    const Simulation& r = sim->run;
    sim->hasmachine = r.machine != nullptr;
    sim->tracked = r.machine ? &sim->run : nullptr;
    sim->lattice = r.machine ? r.machine->name : std::string();
    sim->t = r.t;
    sim->tmax = r.t_max;
    sim->dt = r.dt;
    sim->active = (int)r.particles.activeend;
    sim->total = (int)r.particles.records.size();
    sim->work = r.work;
}

void run_setuptables(RunSettings* s)
{
    species_build();
    ComponentType_checksizes();
    Simulation_setdefaults(&simtemplate);
    // Set after the defaults, which would otherwise overwrite the command-line count.
    if (s->boundsloopset)
        simtemplate.boundsloop = s->boundsloop;
}

void run_trackersettings()
{
    const RunSettings& s = runsettings;
    parsereportflag = s.parseflag;
    // A count of zero or less becomes 1: -4 and 0 both give one thread.
    threadcount = s.threadcount < 1 ? 1 : s.threadcount;
    particlesperthread = settings.particlesperthread < 1 ? 1 : settings.particlesperthread;
    loadbalancing = s.loadbalancing;
    loadbalancelog = s.loadbalancelog;
    // Particles per chunk of a block, for checking that the chunking changes nothing.
    const char* chunk = getenv("ZELVAR_CHUNK");
    // The variable is read again at each call; unset or non-numeric text gives 0.
    chunkparticles = chunk ? atoi(chunk) : 0;
    rfsync = s.rfsync;
}

void RunSimulation_build(RunSimulation* sim, const char* lattice, Genome* g, const char* cmdline,
                         const RecheckQueue* queue)
{
    run_trackersettings();

    // The previous run is released before the template overwrites the record and its machine
    // pointer.
    Simulation_free(&sim->run);
    sim->run = simtemplate;
    sim->run.particledivisor = sim->particledivisor < 1 ? 1 : sim->particledivisor;
    // Both values go into this run's copy only, so simtemplate stays unchanged for the next build.
    sim->run.boundsloop = sim->boundsloop;
    Cell* parameters = nullptr;
    Cell* machine = Lattice_load(lattice, g, true, &parameters);
    bool rerun = queue && queue->active;
    // Without a queue the build counts as no rerun, with a count of 0.
    int params = Simulation_buildfrom(&sim->run, machine, parameters, lattice, cmdline, rerun, queue ? queue->count : 0);
    // This changes the process-wide switches, not the record, and a later build without overrides
    // does not set the function back here.
    if (params > 0)
        runsettings.checksumfn = nullptr;
    RunSimulation_refresh(sim);
}

void RunSimulation_advance(RunSimulation* sim)
{
    Simulation_advance_t(&sim->run, true, STEP_NORMAL, true);
    RunSimulation_refresh(sim);
}

void RunSimulation_advanceblock(RunSimulation* sim, int steps)
{
    // The figures are refreshed once per block, so callers see no state between its steps.
    Simulation_advance_block(&sim->run, true, STEP_NORMAL, true, Simulation_blocksteps(&sim->run, steps));
    RunSimulation_refresh(sim);
}

void RunSimulation_free(RunSimulation* sim)
{
    Simulation_free(&sim->run);
    // Refreshing after the free keeps the figures in line with the released record.
    RunSimulation_refresh(sim);
}
