// The RF gap kick against exact results: the energy gain q V cos psi (exact to
// first order in the kick, checked against the second-order bound), the loss
// of q V at phase pi and the stop of a particle that cannot pay it, and the
// transverse kick of the time-varying gap.
#include "tracking/components/rf.h"

#include "tracking/kinematics.h"
#include "tracking/particle.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Gap {
    CellPtr cell;
    const RFRTD* rf() const { return reinterpret_cast<const RFRTD*>(cell->rt.rtd); }
};

Gap gap(double V, double f, double phase, const Frame& place = Frame_identity())
{
    Gap g{CellPtr(Cell_new(CELL_ELEMENT, "rf1"))};
    g.cell->type = "RF";
    Cell_setnum(g.cell.get(), "Voltage", V);
    Cell_setnum(g.cell.get(), "Frequency", f);
    Cell_setnum(g.cell.get(), "Phase", phase);
    g.cell->rt.place = place;
    rf_type.readcell(g.cell.get(), nullptr);
    return g;
}

// A particle of the species with kinetic energy T (J) along the unit direction d at point p.
Particle particle(int species, double T, Vec d, Vec p = Vec{0, 0, 0})
{
    species_build();
    Particle x = Particle_new(1, 1);
    x.species = species;
    double U = U_fromkinetic(T, species_restenergy(species));
    x.Ux = U * d.x;
    x.Uy = U * d.y;
    x.Uz = U * d.z;
    x.x = p.x;
    x.y = p.y;
    x.z = p.z;
    return x;
}

} // namespace

TEST(RFGap, PhaseZeroGainsQV)
{
    const double MeV = JOULES_PER_MEV;
    // Muons of 200 MeV and protons of 50 MeV through gaps of 10 kV to 2 MV.
    for (int species : {MUPLUS, PROTON, MUMINUS})
        for (double V : {1e4, 1e5, 2e6}) {
            double T = (species == PROTON ? 50 : 200) * MeV;
            Particle x = particle(species, T, Vec{0, 0, 1});
            Gap g = gap(V, 2.01e8, 0);
            RF_kick(g.rf(), &x, 0);
            ASSERT_EQ(x.state, PARTICLE_ACTIVE);
            double gain = Particle_kinetic(&x) - T;
            double qV = species_charge(species) * V;
            // The kick is exact to first order; the second-order rest is
            // qV (qV/mc^2) / (2 gamma (gamma^2 - 1)), allowed twice here.
            double g0 = 1 + T / species_restenergy(species);
            double second = std::fabs(qV) / species_restenergy(species) / (g0 * (g0 * g0 - 1));
            EXPECT_NEAR(gain, qV, std::fabs(qV) * second) << species << " " << V;
            EXPECT_GT(std::fabs(gain - qV), 0.25 * std::fabs(qV) * second) << "the rest is of second order";
            EXPECT_EQ(x.Ux, 0);
            EXPECT_EQ(x.Uy, 0);
        }
}

TEST(RFGap, GainFollowsCosineOfTheCrossingPhase)
{
    species_build();
    const double V = 1e4, f = 2.01e8, T = 150 * JOULES_PER_MEV;
    Gap g = gap(V, f, 0.3);
    for (double tc : {0.0, 1e-9, 2.2e-9, 3.7e-9}) {
        Particle x = particle(MUPLUS, T, Vec{0, 0, 1});
        RF_kick(g.rf(), &x, tc);
        double qV = species_charge(MUPLUS) * V, psi = 2 * M_PI * f * tc + 0.3;
        EXPECT_NEAR(Particle_kinetic(&x) - T, qV * std::cos(psi), 1e-4 * qV) << tc;
    }
}

TEST(RFGap, PhasePiTakesQVAndStopsASlowParticle)
{
    species_build();
    const double V = 1e6; // 1 MV
    const double qV = species_charge(PROTON) * V;
    Gap g = gap(V, 2e8, M_PI);
    Particle fast = particle(PROTON, 100 * JOULES_PER_MEV, Vec{0, 0, 1});
    RF_kick(g.rf(), &fast, 0);
    ASSERT_EQ(fast.state, PARTICLE_ACTIVE);
    EXPECT_NEAR(100 * JOULES_PER_MEV - Particle_kinetic(&fast), qV, 0.02 * qV);

    Particle slow = particle(PROTON, 0.3 * JOULES_PER_MEV, Vec{0.6, 0, 0.8});
    Particle before = slow;
    RF_kick(g.rf(), &slow, 0);
    EXPECT_EQ(slow.state, PARTICLE_STOPPED);
    EXPECT_EQ(slow.Ux, before.Ux); // U is left as it was
    EXPECT_EQ(slow.Uz, before.Uz);

    // A particle moving backward through the gap is kicked along its own motion.
    Particle back = particle(PROTON, 100 * JOULES_PER_MEV, Vec{0, 0, -1});
    RF_kick(gap(V, 2e8, 0).rf(), &back, 0);
    EXPECT_NEAR(Particle_kinetic(&back) - 100 * JOULES_PER_MEV, qV, 0.02 * qV);
    EXPECT_LT(back.Uz, 0);

    // No axial motion at all: stopped, not turned into infinities.
    Particle flat = particle(PROTON, 100 * JOULES_PER_MEV, Vec{1, 0, 0});
    RF_kick(g.rf(), &flat, 0);
    EXPECT_EQ(flat.state, PARTICLE_STOPPED);
    EXPECT_TRUE(std::isfinite(flat.Ux));
}

TEST(RFGap, TransverseKickIsRadialAndLinearInTheOffset)
{
    const double V = 1e6, f = 2e8, T = 200 * JOULES_PER_MEV;
    Gap g = gap(V, f, M_PI / 2); // sin psi = 1: no energy change to first order
    double prev = 0;
    for (double r : {0.01, 0.02, 0.04}) {
        Particle x = particle(MUPLUS, T, Vec{0, 0, 1}, Vec{0.6 * r, 0.8 * r, 0});
        double U = x.Uz, gamma = Particle_gamma(&x);
        RF_kick(g.rf(), &x, 0);
        double K = V * species_charge(MUPLUS) / (U / gamma * species_mass(MUPLUS));
        double expect = 2 * M_PI * f * (K / gamma) * U * r / (2 * SPEED_OF_LIGHT2);
        EXPECT_NEAR(x.Ux, 0.6 * expect, 1e-9 * expect);
        EXPECT_NEAR(x.Uy, 0.8 * expect, 1e-9 * expect);
        if (prev != 0) {
            EXPECT_NEAR(x.Ux / prev, 2, 1e-9);
        }
        prev = x.Ux;
    }
}

TEST(RFGap, ReadsAttributesAndBoxesTheDisk)
{
    Frame place{Vec{1, 2, 3}, Mat_roty(M_PI / 2)};
    Gap g = gap(5e5, 2.01e8, 0.7, place);
    const RFRTD* rf = g.rf();
    EXPECT_EQ(rf->centre[0], 1);
    EXPECT_NEAR(rf->unit[0], 1, 1e-15);
    EXPECT_DOUBLE_EQ(rf->omega, 2 * M_PI * 2.01e8);
    EXPECT_EQ(rf->phase, 0.7);
    EXPECT_EQ(rf->drawradius, 0.3);
    Cell_setnum(g.cell.get(), "Bore", 0.1);
    Cell_setnum(g.cell.get(), "Radius", 0.05);
    rf_type.readcell(g.cell.get(), nullptr);
    EXPECT_NEAR(rf->drawradius, 0.15, 1e-15);
    for (int k = 0; k < 3; k++) {
        g.cell->rt.boxmin[k] = 1e20;
        g.cell->rt.boxmax[k] = -1e20;
    }
    rf_type.initrtd(g.cell->rt.rtd, g.cell.get());
    // The disk lies in the plane x = 1: thin along x, 0.15 about the centre in y and z.
    EXPECT_NEAR(g.cell->rt.boxmin[0], 1, 1e-12);
    EXPECT_NEAR(g.cell->rt.boxmax[0], 1, 1e-12);
    EXPECT_NEAR(g.cell->rt.boxmin[1], 2 - 0.15, 1e-9);
    EXPECT_NEAR(g.cell->rt.boxmax[1], 2 + 0.15, 1e-9);
    EXPECT_NEAR(g.cell->rt.boxmin[2], 3 - 0.15, 1e-9);
    EXPECT_NEAR(g.cell->rt.boxmax[2], 3 + 0.15, 1e-9);
}

TEST(RFGap, InterceptKicksAtTheGapPlaneAndCutsTheStep)
{
    species_build();
    const double V = 1e5, f = 2e8, T = 200 * JOULES_PER_MEV;
    Gap g = gap(V, f, 0, Frame{Vec{0, 0, 0.5}, Mat_identity()});
    Particle p0 = particle(MUPLUS, T, Vec{0, 0, 1}, Vec{0, 0, 0.45});
    const double v = speed_fromUvector(p0.Ux, p0.Uy, p0.Uz), dt = 1e-9, t0 = 2e-9;
    Particle p1 = p0;
    p1.z += v * dt;
    Particle out = p1;
    double tout = -1;
    ASSERT_TRUE(rf_type.intercept(g.cell->rt.rtd, &p0, &p1, t0, t0 + dt, 0, nullptr, nullptr, &out, &tout));
    const double tc = t0 + 0.05 / v;
    EXPECT_NEAR(tout, tc, 1e-6 * dt);
    EXPECT_EQ(out.state, PARTICLE_ACTIVE);
    EXPECT_NEAR(out.z, 0.5, 1e-6);
    const double qV = species_charge(MUPLUS) * V;
    EXPECT_NEAR(Particle_kinetic(&out) - T, qV * std::cos(2 * M_PI * f * tc), 1e-3 * qV);

    // A step that stays on one side of the gap: no interaction.
    Particle q1 = p0;
    q1.z = 0.49;
    EXPECT_FALSE(rf_type.intercept(g.cell->rt.rtd, &p0, &q1, t0, t0 + dt, 0, nullptr, nullptr, &out, &tout));
}
