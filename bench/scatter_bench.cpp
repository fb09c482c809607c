// The advance of a particle through scattering material over one time step of
// the shipped lattices (1e-11 s), on the shipped tantalum tables: pions and muons
// from 100 MeV/c to 3 GeV/c, no field. Beside it, in the same run, the
// integrator step alone over the same interval, and the advance's cost in such
// steps.
#include "platform/clock.h"
#include "tracking/scatter.h"
#include "tracking/species.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double DT = 1e-11;
constexpr int PARTICLES = 4096;

struct Start {
    Particle p;
    const ScatterTable* table;
};

// Particles spread over the tables' range, each with its own stream.
std::vector<Start> starts()
{
    static std::vector<Start> out;
    if (!out.empty())
        return out;
    if (chdir(ZELVAR_BUILDDIR) != 0)
        perror(ZELVAR_BUILDDIR);
    species_build();
    const ScatterTable* pion = scattertable_forpattern("scatter_ta_pion_%d.dat");
    const ScatterTable* muon = scattertable_forpattern("scatter_ta_muon_%d.dat");
    uint32_t s = 12345;
    auto next = [&]() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) * (1.0 / 16777216.0);
    };
    for (int i = 0; i < PARTICLES; i++) {
        const int species = i % 2 ? MUPLUS : PIPLUS;
        Particle p = Particle_new(4711u, (uint32_t)i + 1);
        p.species = species;
        const double P = 100 * std::pow(30.0, next()) / scatter_kappa(species_mass(species));
        const double theta = 0.2 * next(), phi = 2 * M_PI * next();
        p.Ux = P * std::sin(theta) * std::cos(phi);
        p.Uy = P * std::sin(theta) * std::sin(phi);
        p.Uz = P * std::cos(theta);
        out.push_back(Start{p, species == MUPLUS ? muon : pion});
    }
    return out;
}

double advancens = 0, stepns = 0;

// Each particle advanced by steps of DT from its start, started afresh every
// 64 steps (and when it leaves the table's range).
template <bool scatter> void BM_Advance(benchmark::State& state)
{
    std::vector<Start> s = starts();
    std::vector<Particle> now(s.size());
    for (size_t i = 0; i < s.size(); i++)
        now[i] = s[i].p;
    int64_t advances = 0;
    int round = 0;
    const double start = platform_seconds();
    for (auto _ : state) {
        for (size_t i = 0; i < now.size(); i++) {
            Particle* p = &now[i];
            if (p->state != 0 || round % 64 == 0) {
                const uint32_t sequence = p->sequence;
                *p = s[i].p;
                p->sequence = sequence;
            }
            if (scatter)
                Particle_scatter(p, Nearby{nullptr, 0}, 0, DT, s[i].table);
            else
                Particle_rk4(p, Nearby{nullptr, 0}, 0, DT);
        }
        round++;
        advances += (int64_t)now.size();
        benchmark::DoNotOptimize(now.data());
    }
    (scatter ? advancens : stepns) = 1e9 * (platform_seconds() - start) / (double)std::max<int64_t>(1, advances);
    state.SetItemsProcessed(advances);
}

} // namespace

BENCHMARK(BM_Advance<true>)->Name("BM_ScatterAdvance")->MinTime(1.0);
BENCHMARK(BM_Advance<false>)->Name("BM_IntegratorStep")->MinTime(1.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (advancens > 0 && stepns > 0)
        printf("scattering advance over %g s: %.0f ns, %.1f integrator steps\n", DT, advancens, advancens / stepns);
    return 0;
}
