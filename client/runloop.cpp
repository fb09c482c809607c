// The run loop of one design.
#include "client/runloop.h"

#include "client/runsave.h"
#include "client/screen.h"
#include "core/files.h"
#include "core/messages.h"
#include "display/window.h"
#include "platform/clock.h"
#include "platform/system.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Steps one design's simulation until stopcode leaves 0, and between blocks of steps serves the
// display, stop requests, auto-save, battery sleep and CPU throttle. Each block is timed, and in
// the modes that adapt, that time sets the size of the next one, so control comes back here at a
// steady rate on fast and slow machines alike. The globals are shared state: the display gets
// pointers to several of them, and the auto-save may set stopcode or move runstart.
int stopcode = 0;
bool simulating = true;
int stepsperframe = 1;
double runstart = 0;
double totalsimtime = 0;

int nextstepsperframe(int spf, double steptime)
{
    // Four steps that took 0.1 s would want 12 for a 0.3 s frame, but the doubling limit gives 8.
    // The 1e-6 keeps a time of zero from dividing by zero.
    double wanted = std::floor(spf / ((steptime + 1e-6) / 0.3) + 0.5);
    double grown = 2.0 * spf;
    double n = wanted < grown ? wanted : grown;
    return n < 1 ? 1 : (int)n;
}

int nextblocksteps(int steps, double seconds)
{
    double wanted = std::floor(steps * (BLOCKSECONDS / (seconds + 1e-6)) + 0.5);
    double n = std::min(wanted, 2.0 * steps);
    // The cap at a million applies before the cast, so the result fits an int. Ten steps in 0.04 s
    // become 5.
    return n < 1 ? 1 : n > 1e6 ? 1000000 : (int)n;
}

int throttlesleepms(double d, int throttle)
{
    if (d < 0.02)
        return -1;
    if (d >= 5)
        return 0;
    // At 50 percent, one second of running is followed by 1000 ms of sleep. The throttle must not
    // be 0 here.
    return (int)((100 - throttle) * d / throttle / 0.001);
}

std::string statusline(double t, int active, int total, double work)
{
    char buf[160];
    snprintf(buf, sizeof buf, "\rt = %.2fns (%d/%d particles) %.1f Mpts", t * 1e9, active, total, work);
    return buf;
}

std::string flightstatusline(double t, int active, int total, double work, int inflight)
{
    char buf[200];
    snprintf(buf, sizeof buf, "%s, %d runs in flight ", statusline(t, active, total, work).c_str(), inflight);
    return buf;
}

void sleepunlessstopped(int ms)
{
    while (ms > 0 && platform_stoprequests() == 0) {
        int piece = ms < 100 ? ms : 100;
        platform_sleepms(piece);
        ms -= piece;
    }
}

void batterysleep()
{
    bool announced = false;
    while (platform_stoprequests() == 0 && platform_powerstatus() == POWER_BATTERY) {
        if (!announced)
            printmessage("On battery power, sleeping...");
        announced = true;
        sleepunlessstopped(30000);
    }
}

void runloop(const RunSettings* s, const Settings* cfg, RunSimulation* sim, ResultList* results,
             Genome* genome, RecheckQueue* queue)
{
    double laststatus = seconds();
    double lastthrottle = laststatus;
    // One second back, so the first pass already looks at the power status.
    double lastbattery = laststatus - 1;
    int blocksteps = 1;
    while (stopcode == 0) {
        if (simulating) {
            double t1 = seconds();
            if (s->displaymode != 0)
                stepsperframe = 1;
            // One block of steps: a frame's steps in graphics mode, else what fills
            // BLOCKSECONDS; it ends at t_max. A run saved just as it ended is
            // restored there: it takes no step.
            if (sim->t < sim->tmax)
                RunSimulation_advanceblock(sim, s->displaymode == 0 ? stepsperframe : blocksteps);
            // Written as a negation so that a NaN time also ends the loop.
            if (!(sim->t < sim->tmax))
                stopcode = 1;
            double t2 = seconds();
            totalsimtime += t2 - t1;
            if (s->displaymode != 0)
                blocksteps = nextblocksteps(blocksteps, t2 - t1);
            if (s->displaymode == 0 && screen_frameskipping(s))
                stepsperframe = nextstepsperframe(stepsperframe, t2 - t1);
            if (s->displaymode == 1 && laststatus < t2) {
                fputs(statusline(sim->t, sim->active, sim->total, sim->work).c_str(), stdout);
                fflush(stdout);
                // Holds the time from which the next line may be printed, which limits the output
                // to about 20 lines a second.
                laststatus = t2 + 0.05;
            }
            if (sim->active == 0 || s->viewonly)
                stopcode = 1;
        }
        if (s->displaymode == 0) {
            if (cfg->autosend)
                drawrunversionnotice();
            if (screen_drawframe(sim, results) || screen_quitkeydown())
                stopcode = 2;
            endframe(0);
        } else if (s->displaymode == 2) {
            if (pollwindow() == 1)
                stopcode = 2;
        }
        // SIGINT, SIGTERM and SIGHUP quit like Q.
        if (platform_stoprequests() > 0)
            stopcode = 2;
        if (s->screensaver && screen_screensaverwake())
            stopcode = 2;
        // Once the interval has passed, this may itself step the run to a refresh of the nearby
        // lists, so sim's figures can change here.
        autosaverun(s, cfg, sim, queue, genome, false);
        // The power status is read from the system at most once a second: a console
        // run passes here after every time step.
        if (cfg->sleeponbattery && seconds() - lastbattery >= 1) {
            batterysleep();
            lastbattery = seconds();
        }
        if (cfg->cputhrottle < 100) {
            int ms = throttlesleepms(seconds() - lastthrottle, cfg->cputhrottle);
            // A negative result leaves lastthrottle alone, so short passes add up until they reach
            // 0.02 s.
            if (ms >= 0) {
                sleepunlessstopped(ms);
                lastthrottle = seconds();
            }
        }
    }
}
