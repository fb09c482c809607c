// The decay law: a population of muons at fixed gamma, stepped in lab time,
// survives as exp(-t / (gamma tau)); with n_decays copies per particle, the
// remaining weight follows the same curve with a smaller spread.
#include "tracking/decay.h"
#include "tracking/kinematics.h"
#include "tracking/simulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Survival {
    double t;      // s, lab time
    double alive;  // fraction of particles still active
    double weight; // remaining weight of the parents, per particle
};

std::vector<Survival> run(int n_decays, int count, double gamma, const std::vector<double>& times, double dt)
{
    Simulation sim;
    Simulation_setdefaults(&sim);
    sim.n_decays = n_decays;
    std::vector<Particle> beam, born;
    for (int i = 0; i < count; i++) {
        Particle p = Particle_new(42, (uint32_t)i);
        p.species = MUPLUS;
        p.Uz = U_fromgamma(gamma);
        Particle_initdecays(&p, n_decays);
        beam.push_back(p);
    }
    std::vector<Survival> out;
    double t = 0;
    size_t next = 0;
    while (next < times.size()) {
        t += dt;
        for (Particle& p : beam) {
            if (p.state != PARTICLE_ACTIVE)
                continue;
            p.propertime += dt / gamma;
            Particle_decaycheck(&p, 0, &sim, &born);
        }
        born.clear();
        if (t >= times[next] * (1 - 1e-12)) {
            int alive = 0;
            double w = 0;
            for (const Particle& p : beam)
                if (p.state == PARTICLE_ACTIVE) {
                    alive++;
                    w += p.weight;
                }
            out.push_back({t, (double)alive / count, w / count});
            next++;
        }
    }
    return out;
}

TEST(DecayLaw, MuonSurvivalFollowsTheDilatedLifetime)
{
    const double gamma = 3, tau = 2.19703e-06, dt = 1e-8;
    const int count = 20000;
    std::vector<double> times = {2e-6, 6e-6, 1.2e-5, 2e-5};
    for (int n : {1, 4}) {
        auto s = run(n, count, gamma, times, dt);
        ASSERT_EQ(s.size(), times.size());
        for (const Survival& x : s) {
            double expected = std::exp(-x.t / (gamma * tau));
            double sigma = std::sqrt(expected * (1 - expected) / count);
            SCOPED_TRACE(testing::Message() << "n_decays " << n << " t " << x.t);
            // The check runs once per step, so a decay is seen up to one step late.
            double late = std::exp(-(x.t - dt) / (gamma * tau)) - expected;
            EXPECT_NEAR(x.weight, expected + late / 2, 5 * sigma + late);
            if (n == 1) {
                EXPECT_EQ(x.alive, x.weight);
            }
        }
    }
}

} // namespace
