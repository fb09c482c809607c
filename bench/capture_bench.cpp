// Particle-timesteps per second of the time step on the shipped pion-capture
// lattice ("capture": the rod source, ten solenoids, apertures), built as the
// client builds it with a fixed genome and run seed, on 1, 2, 4, 8 and all
// threads, in blocks of steps as the console client runs them. Each run tracks
// the first 1500 steps after the beam's release, where most of the 30,000 pions
// are still in the channel. Right beside each, the capacity of as many cores:
// that many single-thread runs free in separate processes, each with its share of
// the beam (the particle divisor), and the parallel efficiency against it. Then
// the time step on one core on the scalar path and in lanes, on capture and on
// the shipped chicane (solenoids and four bending magnets with field maps), there
// over 600 steps after its first 800, when the beam has reached the magnets.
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

void build(Simulation* sim, int divisor = 1, const char* lattice = "capture")
{
    Simulation_setdefaults(sim);
    sim->particledivisor = divisor;
    seedrnd(12345); // the same genome every time
    Genome g;
    Cell* parameters = nullptr;
    Cell* machine = Lattice_load(lattice, &g, false, &parameters);
    Simulation_buildfrom(sim, machine, parameters, lattice, "bench -param:seed=4711", false, 0);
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

// The lattices of the lane table: the steps run untimed first, and those timed.
struct LaneCase {
    const char* lattice;
    int skip, steps;
};
const LaneCase lanecases[] = {{"capture", 0, STEPS / 3}, {"chicane", 800, 600}};

// One thread on a lane path (scalar, or an instruction set of the lane kernel).
std::map<std::string, std::vector<double>> pathrates; // by lattice, in the order of lanepaths()
void BM_LanePath(benchmark::State& state, LaneCase c, size_t path, int64_t bit)
{
    enterfolder();
    uselanepath(bit);
    double seconds = 0, pts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Simulation sim;
        build(&sim, 1, c.lattice);
        threadcount = 1;
        runblocks(&sim, c.skip, BLOCK, true);
        state.ResumeTiming();
        double start = platform_seconds();
        pts += runblocks(&sim, c.steps, BLOCK, true);
        seconds += platform_seconds() - start;
        state.PauseTiming();
        Simulation_free(&sim);
        state.ResumeTiming();
    }
    uselanepath(-1);
    const double rate = pts / std::max(1e-12, seconds);
    std::vector<double>& rates = pathrates[c.lattice];
    rates.resize(std::max(rates.size(), path + 1));
    rates[path] = rate;
    state.counters["pts/s"] = rate;
}

} // namespace


int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // "--lanes": only the one-core tables of the scalar path and the lanes
    const bool lanesonly = argc > 1 && std::string(argv[1]) == "--lanes";
    const std::vector<LanePath> paths = lanepaths();
    for (const LaneCase& c : lanecases)
        for (size_t i = 0; i < paths.size(); i++)
            benchmark::RegisterBenchmark(("BM_LanePath/" + std::string(c.lattice) + "/" + paths[i].name).c_str(),
                                         BM_LanePath, c, i, paths[i].bit)
                ->Iterations(2)
                ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto lanetables = [&] {
        for (const LaneCase& c : lanecases)
            if (pathrates.count(c.lattice))
                printlanepaths(c.lattice, paths, pathrates[c.lattice]);
    };
    if (lanesonly) {
        lanetables();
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
    lanetables();
    return 0;
}
