// Stand-ins for the pieces the driver calls; see stubs.h.
#include "client/stubs.h"

#include "client/entry.h"
#include "client/settings.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "client/runloop.h"
#include "display/font.h"
#include "display/panel.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "tracking/simulation.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "net/send.h"
#include "tracking/beamline.h"
#include "tracking/componenttype.h"
#include "tracking/score.h"
#include "tracking/species.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The Simulation template: defaults once at start-up, copied before every build.
Simulation simtemplate;

} // namespace

void stub_refresh(RunSimulation* sim)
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

void stub_setuptables(RunSettings* s)
{
    species_build();
    ComponentType_checksizes();
    Simulation_setdefaults(&simtemplate);
    if (s->boundsloopset)
        simtemplate.boundsloop = s->boundsloop;
}

void stub_trackersettings()
{
    const RunSettings& s = runsettings;
    parsereportflag = s.parseflag;
    threadcount = s.threadcount < 1 ? 1 : s.threadcount;
    particlesperthread = settings.particlesperthread < 1 ? 1 : settings.particlesperthread;
    loadbalancing = s.loadbalancing;
    loadbalancelog = s.loadbalancelog;
    // Particles per chunk of a block, for checking that the chunking changes nothing.
    const char* chunk = getenv("ZELVAR_CHUNK");
    chunkparticles = chunk ? atoi(chunk) : 0;
    rfsync = s.rfsync;
}

void stub_buildbeamline(RunSimulation* sim, const char* lattice, RunGenome* g, const char* cmdline,
                        const RunQueue* queue)
{
    stub_trackersettings();

    Simulation_free(&sim->run);
    sim->run = simtemplate;
    sim->run.particledivisor = sim->particledivisor < 1 ? 1 : sim->particledivisor;
    sim->run.boundsloop = sim->boundsloop;
    Cell* parameters = nullptr;
    Cell* machine = Lattice_load(lattice, g, true, &parameters);
    bool rerun = queue && queue->active;
    int params = Simulation_buildfrom(&sim->run, machine, parameters, lattice, cmdline, rerun, queue ? queue->count : 0);
    if (params > 0)
        runsettings.checksumfn = nullptr;
    stub_refresh(sim);
}

Cell* stub_machine(RunSimulation* sim)
{
    return sim->run.machine;
}

void stub_advance(RunSimulation* sim)
{
    Simulation_advance_t(&sim->run, true, STEP_NORMAL, true);
    stub_refresh(sim);
}

void stub_advanceblock(RunSimulation* sim, int steps)
{
    Simulation_advance_block(&sim->run, true, STEP_NORMAL, true, Simulation_blocksteps(&sim->run, steps));
    stub_refresh(sim);
}

double stub_score(RunSimulation* sim)
{
    return Simulation_score(&sim->run);
}

void stub_freesimulation(RunSimulation* sim)
{
    Simulation_free(&sim->run);
    stub_refresh(sim);
}

bool stub_openwindow(int w, int h, const char* title)
{
    pixelmode = false; // the simulation view is drawn in perspective
    if (!platform_hasdisplay())
        printmessage("[FATAL] No X display: run with -c for console mode or -b for background.");
    panel_attach();
    return openglwindow(w, h, title) == 1;
}

void stub_windowsize(int* w, int* h)
{
    *w = screenw;
    *h = screenh;
}

void stub_loadfonts()
{
    loadfont("font.dat", "normal");
    loadfont("fontsmall.dat", "small");
    copyfont("small", "profile");
    selectfont("normal");
}
void stub_resetdisplay()
{
    resetdisplay(screenw, screenh);
}

namespace {
const RunSettings* displayswitches = nullptr; // the process's switches, for the display
Simulation displayview;                       // the display's view of a stand-in run
} // namespace

void stub_loaddisplaysettings(RunSettings* s)
{
    displayswitches = s;
    if (s->displaymode != 0)
        return;
    // The switches' toggles first; the file, read later, replaces them.
    display.autoframerate = s->frameskipping;
    display.autoview = s->secondview;
    loaddisplaysettings("display.dat");
    s->frameskipping = display.autoframerate;
    s->secondview = display.autoview;
}
void stub_savedisplaysettings()
{
    savedisplaysettings("display.dat");
}
namespace {
// The run's start, for the display's timing of this run alone.
double runsimstart = 0, runworkstart = 0, runstepsstart = 0;
} // namespace

void stub_startdisplay(RunSimulation* sim, bool restored)
{
    startdisplay(sim->tracked, restored);
    runsimstart = totalsimtime;
    runworkstart = sim->run.work;
    runstepsstart = (double)sim->run.steps;
}
bool stub_frameskipping(const RunSettings* s)
{
    return s->displaymode == 0 ? display.autoframerate : s->frameskipping;
}
namespace {
// Seconds since the last send: one of this process, else the last write of the
// send log; negative when neither is known.
double sincelastsend()
{
    if (lastsendtime > 0)
        return seconds() - lastsendtime;
    static double logged = -1, lookedat = 0; // age of the log at the first look, and when
    static bool looked = false;
    if (!looked) {
        looked = true;
        lookedat = seconds();
        double when = 0;
        if (platform_filetime("sendlog.log", &when))
            logged = std::max(0.0, (double)std::time(nullptr) - when);
    }
    return logged < 0 ? -1 : logged + (seconds() - lookedat);
}
} // namespace

bool stub_drawframe(RunSimulation* sim, RunResults* results)
{
    DisplayRun run;
    if (sim->tracked) {
        run.sim = sim->tracked;
    } else {
        // A stand-in run: its clock and counters, no machine and no particles.
        displayview.t = sim->t;
        displayview.t_max = sim->tmax;
        displayview.work = sim->work;
        run.sim = &displayview;
    }
    run.latticename = sim->lattice.c_str();
    run.simulating = &simulating;
    run.stepsperframe = &stepsperframe;
    run.stopcode = &stopcode;
    run.keepresults = !(displayswitches && displayswitches->viewonly);
    run.resultcount = (int)results->size();
    run.runsimtime = totalsimtime - runsimstart;
    run.runwork = sim->run.work - runworkstart;
    run.runsteps = (double)sim->run.steps - runstepsstart;
    // The auto-save restarts the run clock at every save.
    run.autosaveon = !settings.autosaveoff && sim->hasmachine;
    run.lastsave = runstart;
    run.saveinterval = settings.autosaveinterval;
    run.sincesend = sincelastsend();
    drawsimulation(&run);
    return handlekeys(&run, false) == 1; // closing the window quits like Q
}
bool stub_quitkeydown()
{
    return keydown('Q') || keydown(VK_ESCAPE);
}
bool stub_screensaverwake()
{
    for (int k = 16; k <= 255; k++)
        if (keydown(k))
            return true;
    int dx = mousex - screenw / 2, dy = mousey - screenh / 2;
    int r = screenw / 10;
    return dx * dx + dy * dy > r * r;
}
void stub_endframe()
{
    endframe(0);
}
bool stub_pollwindow()
{
    return pollwindow() == 1;
}
void stub_closewindow()
{
    closeglwindow();
}
