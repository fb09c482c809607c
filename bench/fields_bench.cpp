// Cost of one fieldat call of the solenoid and the bending magnet, over points spread through
// the region where the tracker asks for the field.
#include "tracking/components/bmagnet.h"
#include "tracking/components/solenoid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct Point {
    double x, y, z;
};

// Points inside 1.2a of the axis over the solenoid and its fringe, from a fixed sequence.
std::vector<Point> points(double a, double L, double reach)
{
    std::vector<Point> p;
    unsigned s = 12345;
    auto next = [&]() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) * (1.0 / 16777216.0);
    };
    for (int i = 0; i < 4096; i++) {
        double r = reach * a * std::sqrt(next()), phi = 2 * M_PI * next();
        p.push_back({r * std::cos(phi), r * std::sin(phi), -3 * a + (L + 6 * a) * next()});
    }
    return p;
}

void solenoidbench(benchmark::State& state, double reach)
{
    CellPtr c(Cell_new(CELL_ELEMENT, "sol"));
    c->type = "solenoid";
    Cell_setnum(c.get(), "radius", 0.3);
    Cell_setnum(c.get(), "length", 1.0);
    Cell_setnum(c.get(), "field", 2.5);
    c->rt.place = Frame_identity();
    solenoid_type.readcell(c.get(), nullptr);
    const std::vector<Point> p = points(0.3, 1.0, reach);
    const void* rtd = c->rt.rtd;
    auto fieldat = solenoid_type.fieldat; // called through the table, as the tracker does
    size_t i = 0;
    for (auto _ : state) {
        double F[6] = {0, 0, 0, 0, 0, 0};
        const Point& q = p[i++ & 4095];
        fieldat(rtd, q.x, q.y, q.z, 0, F);
        benchmark::DoNotOptimize(F);
    }
    state.counters["calls/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SolenoidFieldat(benchmark::State& state) { solenoidbench(state, 1.2); }
// Half of the points beyond the cut-off, where the call returns early.
void BM_SolenoidFieldatHalfOutside(benchmark::State& state) { solenoidbench(state, 1.2 * std::sqrt(2.0)); }

// The bending magnet over its map region at heights up to 0.15 m (all four planes used).
void BM_BMagnetFieldat(benchmark::State& state)
{
    auto maps = std::make_unique<BMagnetMaps>();
    for (int n = 0; n < BMAP_PLANES; n++)
        for (int i = 0; i < BMAP_NODES; i++)
            for (int j = 0; j < BMAP_NODES; j++)
                for (int k = 0; k < 3; k++)
                    maps->node[n][i][j][k] = std::sin(0.1 * (i + 2 * j + 3 * k + n));
    const double alpha = 0.3 + M_PI;
    const BMagnetRTD m{0.2, 1.0, alpha, 1.0, 0, std::cos(alpha), std::sin(alpha)};
    std::vector<Point> p;
    unsigned s = 777;
    auto next = [&]() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) * (1.0 / 16777216.0);
    };
    for (int i = 0; i < 4096; i++) {
        double lx = -1.5 + 2.5 * next(), lz = -1.0 + 2.0 * next(), y = -0.15 + 0.3 * next();
        p.push_back({m.x0 + m.cosa * lx - m.sina * lz, y, m.z0 + m.sina * lx + m.cosa * lz});
    }
    size_t i = 0;
    for (auto _ : state) {
        double F[6] = {0, 0, 0, 0, 0, 0};
        const Point& q = p[i++ & 4095];
        BMagnet_fieldat(&m, maps.get(), q.x, q.y, q.z, F);
        benchmark::DoNotOptimize(F);
    }
    state.counters["calls/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SolenoidFieldat);
BENCHMARK(BM_SolenoidFieldatHalfOutside);
BENCHMARK(BM_BMagnetFieldat);
BENCHMARK_MAIN();
