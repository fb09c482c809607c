// Particle-timesteps per second of the real time step, on one thread and on all
// cores, for a straight drift channel, a channel of uniform-field cells and a
// channel of solenoids, each with a beam of 10,000 muons; beside them the bare
// RK4 of the same particles in the same summed fields (no store, no intercepts,
// no bookkeeping). The parallel efficiency is printed at the end.
#include "tests/tracking/testmachine.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "tracking/beamline.h"
#include "tracking/components/solenoid.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

enum Channel { DRIFT = 0, FIELD = 1, SOLENOIDS = 2 };
const char* const channelnames[] = {"drift", "uniform field", "solenoids"};
constexpr int BEAM = 10000;
constexpr int STEPS = 200;

// Rates measured, by channel and thread count (0 = the bare loop).
std::map<std::pair<int, int>, double> rates;

// A channel of solenoids (radius 0.3 m, length 1 m, 2 T, 0.5 m gaps) with boxes
// widened at their neighbours, as a built beamline has them.
CellPtr solenoidchannel(Simulation* sim, int n)
{
    CellPtr m = testmachine_channel(sim, 2 * n, 0.5, 1.5, 0);
    const double pad = SPEED_OF_LIGHT * sim->dt * sim->boundsloop;
    for (int i = 1; i < 2 * n; i += 2) {
        Cell* c = m->children[(size_t)i];
        c->type = "solenoid";
        Cell_setnum(c, "length", 0.5);
        Cell_setnum(c, "radius", 0.3);
        Cell_setnum(c, "field", 2.0);
        c->rt.ctype = &solenoid_type;
        solenoid_type.readcell(c, sim);
        for (int a = 0; a < 3; a++) {
            c->rt.boxmin[a] = 1e20;
            c->rt.boxmax[a] = -1e20;
        }
        solenoid_type.initrtd(c->rt.rtd, c);
        for (int a = 0; a < 3; a++) {
            c->rt.boxmin[a] -= pad;
            c->rt.boxmax[a] += pad;
        }
    }
    Simulation_widensolenoidboxes(m.get());
    for (int a = 0; a < 3; a++) {
        m->rt.boxmin[a] = 1e20;
        m->rt.boxmax[a] = -1e20;
        for (Cell* c : m->children) {
            m->rt.boxmin[a] = std::min(m->rt.boxmin[a], c->rt.boxmin[a]);
            m->rt.boxmax[a] = std::max(m->rt.boxmax[a], c->rt.boxmax[a]);
        }
    }
    ProximityGrid_build(m.get(), sim->gridresolution, false);
    return m;
}

CellPtr makechannel(Simulation* sim, int channel)
{
    Simulation_setdefaults(sim);
    sim->runseed = 1;
    sim->decays_off = 1;
    if (channel == SOLENOIDS) {
        CellPtr m = solenoidchannel(sim, 40);
        testmachine_beam(sim, BEAM, 200, 0.2);
        return m;
    }
    CellPtr m = testmachine_channel(sim, 60, 1.0, 0.5, 0);
    if (channel == FIELD)
        for (Cell* c : m->children)
            testmachine_setfield(c, 0.01, -0.02, 1.5);
    testmachine_beam(sim, BEAM, 200, 0.2);
    return m;
}

void report(benchmark::State& state, int channel, int threads, double steps)
{
    double rate = steps * BEAM / std::max(1e-12, state.counters["secs"].value);
    state.counters["pts/s"] = rate;
    state.counters.erase("secs");
    rates[{channel, threads}] = rate;
}

void BM_TimeStep(benchmark::State& state)
{
    const int channel = (int)state.range(0);
    const int threads = state.range(1) > 0 ? (int)state.range(1) : platform_processorcount();
    double seconds = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Simulation sim;
        CellPtr m = makechannel(&sim, channel);
        threadcount = threads;
        shareweights_reset();
        state.ResumeTiming();
        double start = platform_seconds();
        for (int i = 0; i < STEPS; i++)
            Simulation_advance_t(&sim, true, STEP_NORMAL, true);
        seconds += platform_seconds() - start;
        steps += STEPS;
        state.PauseTiming();
        if (sim.particles.activeend != (size_t)BEAM)
            state.SkipWithError("particles were lost");
        sim.particles = ParticleStore{};
        state.ResumeTiming();
    }
    state.counters["secs"] = seconds;
    report(state, channel, threads, steps);
    state.SetLabel(std::string(channelnames[channel]) + ", " + std::to_string(threads) + " thread(s)");
    threadcount = 1;
}

// The bare loop: every particle's RK4 over dt in the summed fields of its nearby list.
void BM_BareRK4(benchmark::State& state)
{
    const int channel = (int)state.range(0);
    double seconds = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Simulation sim;
        CellPtr m = makechannel(&sim, channel);
        std::vector<Particle>& beam = sim.particles.records;
        state.ResumeTiming();
        double start = platform_seconds(), t = 0;
        for (int i = 0; i < STEPS; i++) {
            for (Particle& p : beam)
                Particle_rk4(&p, Particle_nearbylist(&p), t, sim.dt);
            t += sim.dt;
        }
        seconds += platform_seconds() - start;
        steps += STEPS;
        benchmark::DoNotOptimize(beam.data());
    }
    state.counters["secs"] = seconds;
    report(state, channel, 0, steps);
    state.SetLabel(std::string(channelnames[channel]) + ", bare RK4");
}

} // namespace

BENCHMARK(BM_BareRK4)->Args({DRIFT})->Args({FIELD})->Args({SOLENOIDS})->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeStep)
    ->ArgsProduct({{DRIFT, FIELD, SOLENOIDS}, {1, 2, 4, 8, 0}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const int cores = platform_processorcount();
    printf("\nParticle-timesteps per second, beam of %d muons, %d steps per run, %d cores:\n", BEAM, STEPS, cores);
    for (int c = DRIFT; c <= SOLENOIDS; c++) {
        auto get = [&](int threads) {
            auto it = rates.find({c, threads});
            return it == rates.end() ? 0.0 : it->second;
        };
        double bare = get(0), one = get(1);
        if (one <= 0)
            continue;
        printf("  %-14s bare RK4 %.3g/s   step on 1 thread %.3g/s (%.0f%% of bare)\n", channelnames[c], bare, one,
               bare > 0 ? 100 * one / bare : 0);
        for (int threads : {2, 4, 8, cores})
            if (get(threads) > 0)
                printf("  %-14s %2d threads %.3g/s   parallel efficiency %.0f%%\n", "", threads, get(threads),
                       100 * get(threads) / (threads * one));
    }
    return 0;
}
