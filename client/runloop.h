// The run loop of one design: time steps, the console status line, frames, keys,
// auto-save, battery sleep and the CPU throttle. The loop state is shared with the
// simulation display, which may pause the run or ask to quit.
#pragma once
#include "client/settings.h"
#include "client/run.h"
#include "results/result.h"

#include <string>

// 0 while the run goes on; 1 when it has finished; 2 when a quit was asked (Q,
// Escape, the window, the screen-saver rule or a stop signal).
extern int stopcode;
// True while time advances; the display's pause clears it, "-view" too.
extern bool simulating;
// Graphics mode: simulation steps between two frames; 1 at the start of every run.
extern int stepsperframe;
// seconds() just before the beamline of the run was built.
extern double runstart;
// Seconds spent inside simulation steps over the whole process.
extern double totalsimtime;

// Steps per frame after a frame whose stepping took steptime seconds: about 0.3 s of
// stepping per frame, at most twice the previous count, at least 1.
int nextstepsperframe(int stepsperframe, double steptime);
// Console and background modes: the steps of the next block after one of steps
// steps took seconds: about BLOCKSECONDS of stepping, so that the status line,
// stop signals, the throttle and the battery sleep are attended to a few dozen
// times a second; at most twice the previous count, at least 1.
constexpr double BLOCKSECONDS = 0.02;
int nextblocksteps(int steps, double seconds);
// The CPU throttle at T percent (1..99) after d seconds since the last throttle
// point: -1 when d < 0.02 s (nothing happens, the point stays); otherwise the
// milliseconds to sleep, (100 - T) * d / T / 0.001 truncated, or 0 when d >= 5 s;
// the caller then moves the throttle point to now.
int throttlesleepms(double d, int throttle);
// "\rt = %.2fns (%d/%d particles) %.1f Mpts"
std::string statusline(double t, int active, int total, double work);

// With several runs in flight: the status line of the oldest run and their number,
// "\rt = %.2fns (%d/%d particles) %.1f Mpts, %d runs in flight ".
std::string flightstatusline(double t, int active, int total, double work, int inflight);

// Sleeps ms milliseconds in short pieces; returns early when a stop signal arrives.
void sleepunlessstopped(int ms);
// While on battery power (a status that cannot be read is not battery), sleeps in
// 30 s pieces; the first sleep of each episode is announced.
void batterysleep();

// Runs the loop until stopcode is not 0. s gives the mode switches, cfg the
// battery, throttle and auto-save settings.
void runloop(const RunSettings* s, const Settings* cfg, RunSimulation* sim, ResultList* results,
             Genome* genome, RecheckQueue* queue);
