// Stand-ins for the pieces the driver calls; see stubs.h.
#include "client/stubs.h"

#include "core/numbers.h"
#include "core/strings.h"
#include "client/runloop.h"
#include "display/font.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "tracking/simulation.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <string>
#include <vector>

void stub_setuptables(RunSettings*) {}

bool stub_restoreautosave(RunSimulation*, RunResults*, RunGenome*, const char*)
{
    return false;
}

void stub_buildbeamline(RunSimulation* sim, const char* lattice, RunGenome*, const char*)
{
    std::string path = std::string("lattices/") + lattice + ".txt";
    if (!platform_isfile(path.c_str()))
        return;
    sim->hasmachine = true;
    sim->lattice = lattice;
    sim->t = 0;
    sim->tmax = 1e-9;
    sim->dt = 1e-12;
    sim->total = 1000 / (sim->particledivisor < 1 ? 1 : sim->particledivisor);
    sim->active = sim->total;
    sim->work = 0;
}

void stub_listcomponents(const RunSimulation*, const char*, bool) {}
void stub_latextable(const RunSimulation*, const char*) {}
void stub_latextablepdf(const RunSimulation*, const char*) {}

void stub_advance(RunSimulation* sim)
{
    // About a millisecond of compute per step, so a run lasts about a second.
    double until = platform_seconds() + 0.001;
    while (platform_seconds() < until) {
    }
    sim->t += sim->dt;
    sim->work += sim->active * 1e-6;
    long step = (long)(sim->t / sim->dt + 0.5);
    if (step % 10 == 0 && sim->active > 0)
        sim->active--;
}

double stub_score(const RunSimulation* sim)
{
    return sim->total > 0 ? (double)sim->active / sim->total : 0;
}

void stub_writebeam(const RunSimulation*, const char*, int, double) {}

void stub_freesimulation(RunSimulation* sim)
{
    int divisor = sim->particledivisor, boundsloop = sim->boundsloop;
    *sim = SimulationStub();
    sim->particledivisor = divisor;
    sim->boundsloop = boundsloop;
}

void stub_autosave(RunSimulation*, RunResults*, RunGenome*, const char*, bool) {}

bool stub_openwindow(int w, int h, const char* title)
{
    pixelmode = false; // the simulation view is drawn in perspective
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
void stub_startdisplay(RunSimulation* sim, bool restored)
{
    startdisplay(sim->tracked, restored);
}
void stub_drawversionnotice() {}
bool stub_frameskipping(const RunSettings* s)
{
    return s->displaymode == 0 ? display.autoframerate : s->frameskipping;
}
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
    run.totalsimtime = totalsimtime;
    drawsimulation(&run);
    return handlekeys(&run, false) == 1; // closing the window quits like Q
}
bool stub_quitkeydown()
{
    return keydown('Q') || keydown(VK_ESCAPE);
}
bool stub_screensaverwake()
{
    return false;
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
