// Cost of one fieldat call of the field components, over points spread through
// the region where the tracker asks for the field.
#include "tracking/components/solenoid.h"

#include <benchmark/benchmark.h>

#include <cmath>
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

} // namespace

BENCHMARK(BM_SolenoidFieldat);
BENCHMARK(BM_SolenoidFieldatHalfOutside);
BENCHMARK_MAIN();
