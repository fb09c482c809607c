// The client's window and simulation display; see screen.h.
#include "client/screen.h"

#include "client/runloop.h"
#include "client/settings.h"
#include "core/files.h"
#include "core/messages.h"
#include "display/font.h"
#include "display/panel.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "net/send.h"
#include "platform/files.h"
#include "platform/system.h"

#include <algorithm>
#include <ctime>

bool screen_open(int w, int h, const char* title)
{
    pixelmode = false; // the simulation view is drawn in perspective
    if (!platform_hasdisplay())
        fatal("No X display: run with -c for console mode or -b for background.");
    panel_attach();
    return openglwindow(w, h, title) == 1;
}

void screen_loadfonts()
{
    loadfont("font.dat", "normal");
    loadfont("fontsmall.dat", "small");
    copyfont("small", "profile");
    selectfont("normal");
}

namespace {
const RunSettings* displayswitches = nullptr; // the process's switches, for the display
Simulation displayview;                       // the display's view of a run without a machine
} // namespace

void screen_loaddisplaysettings(RunSettings* s)
{
    displayswitches = s;
    if (s->displaymode != 0)
        return;
    // The switches' toggles first; the file, read later, replaces them, except that
    // what a switch turned off ("-g", "-r", "-view") stays off for this run.
    display.autoframerate = s->frameskipping;
    display.autoview = s->secondview;
    loaddisplaysettings("display.dat");
    displaysettings_holdswitches(!s->frameskipping, !s->secondview);
    s->frameskipping = display.autoframerate;
    s->secondview = display.autoview;
}

namespace {
// The run's start, for the display's timing of this run alone.
double runsimstart = 0, runworkstart = 0, runstepsstart = 0;
} // namespace

void screen_startrun(RunSimulation* sim, bool restored)
{
    startdisplay(sim->tracked, restored);
    runsimstart = totalsimtime;
    runworkstart = sim->run.work;
    runstepsstart = (double)sim->run.steps;
}

bool screen_frameskipping(const RunSettings* s)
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

bool screen_drawframe(RunSimulation* sim, ResultList* results)
{
    DisplayRun run;
    if (sim->tracked) {
        run.sim = sim->tracked;
    } else {
        // No machine built: the run's clock and counters, no particles.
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

bool screen_quitkeydown()
{
    return keydown('Q') || keydown(VK_ESCAPE);
}

bool screen_screensaverwake()
{
    for (int k = 16; k <= 255; k++)
        if (keydown(k))
            return true;
    int dx = mousex - screenw / 2, dy = mousey - screenh / 2;
    int r = screenw / 10;
    return dx * dx + dy * dy > r * r;
}
