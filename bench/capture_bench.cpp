// Particle-timesteps per second of the time step on the shipped pion-capture
// lattice ("capture": the rod source, ten solenoids, apertures), built as the
// client builds it with a fixed genome and run seed, on one thread and on all
// cores. Each iteration tracks the first 1500 steps after the beam's release,
// where most of the 30,000 pions are still in the channel.
#include "core/numbers.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "results/genome.h"
#include "tracking/beamline.h"
#include "tracking/componenttype.h"
#include "tracking/species.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int STEPS = 1500;
std::map<int, double> rates; // by thread count

// A program folder of its own: the shipped lattices and the generated data files.
void enterfolder()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fs::path dir = fs::temp_directory_path() / ("zelvar-bench-capture-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::remove(dir / "lattices");
    fs::remove(dir / "datafiles");
    fs::create_directory_symlink(ZELVAR_LATTICES, dir / "lattices");
    fs::create_directory_symlink(ZELVAR_DATAFILES, dir / "datafiles");
    fs::current_path(dir);
    species_build();
    ComponentType_checksizes();
}

void build(Simulation* sim)
{
    Simulation_setdefaults(sim);
    seedrnd(12345); // the same genome every time
    Genome g;
    Cell* parameters = nullptr;
    Cell* machine = Lattice_load("capture", &g, false, &parameters);
    Simulation_buildfrom(sim, machine, parameters, "capture", "bench -param:seed=4711", false, 0);
}

void BM_CaptureStep(benchmark::State& state)
{
    enterfolder();
    const int threads = state.range(0) > 0 ? (int)state.range(0) : platform_processorcount();
    double seconds = 0, pts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Simulation sim;
        build(&sim);
        threadcount = threads;
        particlesperthread = 100;
        shareweights_reset();
        state.ResumeTiming();
        double start = platform_seconds();
        for (int i = 0; i < STEPS; i++) {
            pts += (double)sim.particles.activeend;
            Simulation_advance_t(&sim, true, STEP_NORMAL, true);
        }
        seconds += platform_seconds() - start;
        state.PauseTiming();
        Simulation_free(&sim);
        state.ResumeTiming();
    }
    double rate = pts / std::max(1e-12, seconds);
    state.counters["pts/s"] = rate;
    rates[threads] = rate;
    state.SetLabel("capture, " + std::to_string(threads) + " thread(s)");
    threadcount = 1;
}

} // namespace

BENCHMARK(BM_CaptureStep)->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int n = platform_processorcount();
    if (rates.count(1) && rates.count(n))
        printf("capture: %.3g particle-timesteps/s on 1 thread, %.3g on %d; parallel efficiency %.0f %%\n", rates[1],
               rates[n], n, 100 * rates[n] / (n * rates[1]));
    return 0;
}
