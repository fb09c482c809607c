// The time step's cost per particle-step against the size of the lattice:
// channels of 10 to 1,000 solenoids (0.5 m long, 0.5 m gaps), each with 4,000
// muons spread along its whole length, so that the nearby refreshes look into
// grid cells everywhere; one thread, 200 steps in blocks of 50, lists refreshed
// every 10 steps, after an untimed block. At the end: the cost per particle-step of each channel and its
// ratio to that of the shortest, measured in the same run, with the grid's size
// and the mean length of the nearby lists.
#include "bench/capacity.h"
#include "tests/tracking/testmachine.h"
#include "core/messages.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

constexpr int BEAM = 4000, STEPS = 200, BLOCK = 50;

struct Measured {
    double seconds = 0, pts = 0, cells = 0, listed = 0;
};
std::map<int, Measured> measured;

void BM_Components(benchmark::State& state)
{
    const int n = (int)state.range(0);
    Measured& m = measured[n];
    for (auto _ : state) {
        Simulation sim;
        Simulation_setdefaults(&sim);
        sim.runseed = 1;
        sim.decays_off = 1;
        CellPtr machine = testmachine_solenoids(&sim, n, 2.0, 2.0);
        const double length = 1.0 * n, mass = species_mass(MUPLUS);
        const double p = 200 * JOULES_PER_MEV / SPEED_OF_LIGHT;
        for (int i = 0; i < BEAM; i++) {
            const double fx = ((i * 37) % 101) / 100.0 - 0.5, fy = ((i * 61) % 103) / 102.0 - 0.5;
            Particle* q = Simulation_createparticlenear(&sim, MUPLUS, (uint32_t)i, 0.1 * fx, 0.1 * fy,
                                                        length * (i + 0.5) / BEAM);
            q->Ux = 0.01 * fx * p / mass;
            q->Uy = 0.01 * fy * p / mass;
            q->Uz = p / mass;
            q->weight = 1.0 / BEAM;
        }
        const ProximityGrid* grid = ProximityGrid_of(machine.get());
        m.cells = (double)grid->nx * grid->ny * grid->nz;
        double listed = 0;
        for (const Particle& q : sim.particles.records)
            listed += q.nearbycount;
        m.listed = listed / BEAM;
        // Untimed: the first step finds each particle's cell from the first one on.
        runblocks(&sim, BLOCK, BLOCK, false);
        const double start = platform_seconds();
        const double pts = runblocks(&sim, STEPS, BLOCK, false);
        const double seconds = platform_seconds() - start;
        state.SetIterationTime(seconds);
        m.seconds += seconds;
        m.pts += pts;
    }
    state.counters["ns/pts"] = 1e9 * m.seconds / std::max(1.0, m.pts);
    state.SetLabel(std::to_string(n) + " solenoids");
}

} // namespace

BENCHMARK(BM_Components)->Arg(10)->Arg(30)->Arg(100)->Arg(300)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    displaymode = 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (measured.empty())
        return 0;
    const Measured& first = measured.begin()->second;
    const double base = first.seconds / std::max(1.0, first.pts);
    printf("\nCost per particle-step against the number of solenoids (one thread):\n");
    printf("  %10s %12s %14s %12s %14s\n", "solenoids", "ns/step", "against first", "grid cells", "listed (mean)");
    for (const auto& [n, m] : measured) {
        const double per = m.seconds / std::max(1.0, m.pts);
        printf("  %10d %12.1f %14.3f %12.0f %14.2f\n", n, 1e9 * per, per / base, m.cells, m.listed);
    }
    return 0;
}
