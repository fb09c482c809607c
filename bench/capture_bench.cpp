// Particle-timesteps per second of the time step on the shipped pion-capture
// lattice ("capture": the rod source, ten solenoids, apertures), built as the
// client builds it with a fixed genome and run seed, on 1, 2, 4, 8 and all
// threads, in blocks of steps as the console client runs them. Each run tracks
// the first 1500 steps after the beam's release, where most of the 30,000 pions
// are still in the channel. Right beside each, the capacity of as many cores:
// that many single-thread runs free in separate processes, each with its share of
// the beam (the particle divisor), and the parallel efficiency against it. Then
// the time step on one core on the scalar path and in lanes.
#include "bench/capacity.h"
#include "core/numbers.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "lattice/genome.h"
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
constexpr int BLOCK = 200; // about the 20 ms the console client gives a block on all cores
constexpr int ROUNDS = 2;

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

void build(Simulation* sim, int divisor = 1)
{
    Simulation_setdefaults(sim);
    sim->particledivisor = divisor;
    seedrnd(12345); // the same genome every time
    Genome g;
    Cell* parameters = nullptr;
    Cell* machine = Lattice_load("capture", &g, false, &parameters);
    Simulation_buildfrom(sim, machine, parameters, "capture", "bench -param:seed=4711", false, 0);
}

// One run of the lattice on the given threads, timed without the set-up.
double capturerate(int threads)
{
    Simulation sim;
    build(&sim);
    threadcount = threads;
    particlesperthread = 100;
    const double start = platform_seconds(), pts = runblocks(&sim, STEPS, BLOCK, true);
    const double seconds = platform_seconds() - start;
    threadcount = 1;
    Simulation_free(&sim);
    return pts / std::max(1e-12, seconds);
}

// The capacity of k cores: k single-thread runs free, each with 1/k of the beam.
double capturecapacity(int k)
{
    Simulation sim;
    return freeblockcapacity(k, &sim, [&] { build(&sim, k); }, STEPS, BLOCK);
}

// One thread on a lane path (scalar, or an instruction set of the lane kernel).
std::vector<double> pathrates; // in the order of lanepaths()
void BM_CaptureLanePath(benchmark::State& state, size_t path, int64_t bit)
{
    enterfolder();
    uselanepath(bit);
    double seconds = 0, pts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Simulation sim;
        build(&sim);
        threadcount = 1;
        state.ResumeTiming();
        double start = platform_seconds();
        pts += runblocks(&sim, STEPS / 3, BLOCK, true);
        seconds += platform_seconds() - start;
        state.PauseTiming();
        Simulation_free(&sim);
        state.ResumeTiming();
    }
    uselanepath(-1);
    const double rate = pts / std::max(1e-12, seconds);
    pathrates.resize(std::max(pathrates.size(), path + 1));
    pathrates[path] = rate;
    state.counters["pts/s"] = rate;
}

} // namespace


int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // "--lanes": only the one-core table of the scalar path and the lanes
    const bool lanesonly = argc > 1 && std::string(argv[1]) == "--lanes";
    const std::vector<LanePath> paths = lanepaths();
    for (size_t i = 0; i < paths.size(); i++)
        benchmark::RegisterBenchmark(("BM_CaptureLanePath/" + paths[i].name).c_str(), BM_CaptureLanePath, i,
                                     paths[i].bit)
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (lanesonly) {
        printlanepaths("capture", paths, pathrates);
        return 0;
    }
    const int cores = platform_processorcount();
    std::vector<int> counts{1, 2, 4, 8};
    if (cores > 8)
        counts.push_back(cores);
    enterfolder();
    printefficiency(("capture lattice, " + std::to_string(STEPS) + " steps in blocks of " + std::to_string(BLOCK)).c_str(),
                    measureefficiency(counts, ROUNDS, capturerate, capturecapacity), ROUNDS);
    printf("\nThe time step on the scalar path and in lanes with each instruction set:\n");
    printlanepaths("capture", paths, pathrates);
    return 0;
}
