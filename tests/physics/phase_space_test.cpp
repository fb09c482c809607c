// Three-body decays fill invariant phase space: the Dalitz plot is uniform, so
// the invariant mass squared s of the pair (products 0, 1) has a density
// proportional to the plot's width at s, 4 p_a*(s) p_c*(s), where p_a* is
// product 0's momentum in the pair's rest frame and p_c* the third product's
// momentum in the same frame.
#include "tracking/decay.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double sq(double x) { return x * x; }

// Width of the Dalitz plot along the other invariant at pair mass squared s:
// 4 p_a* p_c* (all in MeV units).
double dalitzwidth(double s, double M, double ma, double mb, double mc)
{
    double rs = std::sqrt(s);
    double Ea = (s + ma * ma - mb * mb) / (2 * rs), Ec = (M * M - s - mc * mc) / (2 * rs);
    double pa2 = Ea * Ea - ma * ma, pc2 = Ec * Ec - mc * mc;
    return pa2 > 0 && pc2 > 0 ? 4 * std::sqrt(pa2 * pc2) : 0;
}

void expectuniformdalitz(int parent, int channel)
{
    species_build();
    const DecayChannel* ch = &species_channels(parent)[channel];
    ASSERT_EQ(ch->nproducts, 3);
    const double mev = JOULES_PER_MEV;
    double M = species_restenergy(parent) / mev;
    double m[3];
    for (int i = 0; i < 3; i++)
        m[i] = species_restenergy(ch->products[i]) / mev;
    double smin = sq(m[0] + m[1]), smax = sq(M - m[2]);
    const int bins = 10, samples = 40000;
    int counts[bins] = {};
    Particle p = Particle_new(7, 0);
    p.species = parent;
    for (int n = 0; n < samples; n++) {
        double mom[DECAY_MAXPRODUCTS][3];
        decay_phasespace(&p, species_mass(parent), ch, mom);
        // s = (M - E_c)^2 - |p_c|^2 in the parent's rest frame.
        double pc2 = 0;
        for (int k = 0; k < 3; k++)
            pc2 += sq(mom[2][k] * SPEED_OF_LIGHT / mev);
        double s = sq(M - std::sqrt(m[2] * m[2] + pc2)) - pc2;
        int b = (int)((s - smin) / (smax - smin) * bins);
        ASSERT_GE(b, -1);
        ASSERT_LE(b, bins);
        counts[std::min(std::max(b, 0), bins - 1)]++;
    }
    // Expected shares by integrating the width over each bin (midpoint rule).
    double expect[bins], total = 0;
    for (int b = 0; b < bins; b++) {
        expect[b] = 0;
        const int steps = 400;
        for (int k = 0; k < steps; k++) {
            double s = smin + (smax - smin) * (b + (k + 0.5) / steps) / bins;
            expect[b] += dalitzwidth(s, M, m[0], m[1], m[2]);
        }
        total += expect[b];
    }
    double chi2 = 0;
    for (int b = 0; b < bins; b++) {
        double e = expect[b] / total * samples;
        chi2 += sq(counts[b] - e) / e;
    }
    // 9 degrees of freedom: 33 is beyond the 0.01 % point.
    EXPECT_LT(chi2, 33) << species_name(parent) << " channel " << channel;
    testing::Test::RecordProperty("chi2", std::to_string(chi2));
}

TEST(PhaseSpace, ThreePionDalitzPlotIsUniform) { expectuniformdalitz(KPLUS, 5); }
TEST(PhaseSpace, KaonSemileptonicDalitzPlotIsUniform) { expectuniformdalitz(KPLUS, 2); }
TEST(PhaseSpace, MuonDecayDalitzPlotIsUniform) { expectuniformdalitz(MUPLUS, 0); }

} // namespace
