// Frames per second of the simulation display with 20,000 muons in a channel of
// solenoids: the drawing alone (standard and stereo view, phase-space plots on and
// off), and the run loop's frame with the tracker stepping under the frame-skipping
// rule. Needs a window: under Xvfb the GL is Mesa's software renderer.
#include "tests/tracking/testmachine.h"
#include "display/camera.h"
#include "display/font.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "platform/clock.h"
#include "tracking/components/solenoid.h"
#include "tracking/step.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int BEAM = 20000;
bool windowready = false;

// Forty solenoids (0.3 m radius, 0.5 m long, 2 T) between 0.5 m drifts.
CellPtr channel(Simulation* sim)
{
    Simulation_setdefaults(sim);
    sim->runseed = 1;
    sim->decays_off = 1;
    CellPtr m = testmachine_channel(sim, 80, 0.5, 1.5, 0);
    for (size_t i = 1; i < m->children.size(); i += 2) {
        Cell* c = m->children[i];
        c->type = "solenoid";
        Cell_setnum(c, "length", 0.5);
        Cell_setnum(c, "radius", 0.3);
        Cell_setnum(c, "field", 2.0);
        c->rt.ctype = &solenoid_type;
        solenoid_type.readcell(c, sim);
    }
    testmachine_beam(sim, BEAM, 200, 0.2);
    return m;
}

bool openwindow()
{
    if (windowready)
        return true;
    std::string error;
    pixelmode = false;
    if (openglwindow_checked(1024, 768, "Zelvar bench", &error) != 1)
        return false;
    std::string dir = ZELVAR_BINARY_DIR;
    loadfont((dir + "/tools/font.dat").c_str(), "normal");
    loadfont((dir + "/tools/fontsmall.dat").c_str(), "small");
    windowready = true;
    return true;
}

void BM_DrawFrame(benchmark::State& state)
{
    if (!openwindow()) {
        state.SkipWithError("no window");
        return;
    }
    Simulation sim;
    CellPtr m = channel(&sim);
    for (int i = 0; i < 20; i++)
        Simulation_advance_t(&sim, false, STEP_NORMAL, true);
    resetdisplay(screenw, screenh);
    display.stereo = state.range(0) != 0;
    setstereo(display.stereo);
    display.phaseplots = state.range(1) != 0;
    display.infomode = 1;
    DisplayRun run;
    run.sim = &sim;
    double start = platform_seconds();
    int frames = 0;
    for (auto _ : state) {
        drawsimulation(&run);
        endframe(0);
        frames++;
    }
    double fps = frames / (platform_seconds() - start);
    state.counters["frames/s"] = fps;
    state.SetLabel(std::string(display.stereo ? "stereo" : "standard") + (display.phaseplots ? ", phase plots" : ""));
    sim.particles = ParticleStore{};
}

// The run loop's frame: stepping by the frame-skipping rule, then the frame.
void BM_RunLoopFrame(benchmark::State& state)
{
    if (!openwindow()) {
        state.SkipWithError("no window");
        return;
    }
    Simulation sim;
    CellPtr m = channel(&sim);
    resetdisplay(screenw, screenh);
    DisplayRun run;
    run.sim = &sim;
    int steps = 1;
    double start = platform_seconds(), stepping = 0;
    int frames = 0;
    for (auto _ : state) {
        double t1 = platform_seconds();
        for (int i = 0; i < steps; i++)
            Simulation_advance_t(&sim, false, STEP_NORMAL, true);
        double t2 = platform_seconds();
        stepping += t2 - t1;
        steps = std::max(1, std::min(2 * steps, (int)(steps / ((t2 - t1 + 1e-6) / 0.3) + 0.5)));
        drawsimulation(&run);
        endframe(0);
        frames++;
    }
    double total = platform_seconds() - start;
    state.counters["frames/s"] = frames / total;
    state.counters["drawshare"] = (total - stepping) / total;
    state.counters["steps/frame"] = steps;
    sim.particles = ParticleStore{};
}

} // namespace

BENCHMARK(BM_DrawFrame)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RunLoopFrame)->Unit(benchmark::kMillisecond)->Iterations(12);

BENCHMARK_MAIN();
