// RK4 in U = gamma v against the exact motion in a uniform magnetic field: a
// helix of radius p_t/(qB) and period 2 pi gamma m/(qB), with |U| constant.
#include "tests/tracking/testmachine.h"
#include "tracking/integrator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Helix, MuonIn2TeslaOverOneTurn)
{
    species_build();
    const double B = 2.0, dt = 1e-11;
    const double m = species_mass(MUPLUS), q = species_charge(MUPLUS);
    const double pt = 200 * JOULES_PER_MEV / SPEED_OF_LIGHT, pz = 20 * JOULES_PER_MEV / SPEED_OF_LIGHT;
    const double R = pt / (q * B);
    const double gamma = std::sqrt(1 + (pt * pt + pz * pz) / (m * m * SPEED_OF_LIGHT2));
    const double T = 2 * M_PI * gamma * m / (q * B);
    const double vz = pz / (gamma * m);

    // A cell with the test field along z.
    CellPtr c(Cell_new(CELL_ELEMENT, "field"));
    for (int a = 0; a < 3; a++) {
        c->rt.boxmin[a] = -10;
        c->rt.boxmax[a] = 10;
    }
    testmachine_setfield(c.get(), 0, 0, B);
    Cell* list[1] = {c.get()};
    const Nearby nb{list, 1};

    // Start at (R, 0, 0) moving along +y: a positive charge in B along +z turns
    // clockwise seen from +z, about the centre at the origin.
    Particle p = Particle_new(0, 1);
    p.species = MUPLUS;
    p.x = R;
    p.Uy = -pt / m;
    p.Uz = pz / m;
    const double U0 = std::sqrt(p.Ux * p.Ux + p.Uy * p.Uy + p.Uz * p.Uz);
    double t = 0, phase = 0, prevangle = 0, period = 0, maxdr = 0, maxdU = 0, maxdz = 0;
    while (period == 0 && t < 2 * T) {
        Particle_rk4(&p, nb, t, dt);
        t += dt;
        double r = std::hypot(p.x, p.y);
        maxdr = std::max(maxdr, std::fabs(r - R) / R);
        maxdz = std::max(maxdz, std::fabs(p.z - vz * t) / R);
        double U = std::sqrt(p.Ux * p.Ux + p.Uy * p.Uy + p.Uz * p.Uz);
        maxdU = std::max(maxdU, std::fabs(U - U0) / U0);
        double angle = -std::atan2(p.y, p.x); // clockwise phase
        double d = angle - prevangle;
        if (d < -M_PI)
            d += 2 * M_PI;
        double before = phase;
        phase += d;
        prevangle = angle;
        if (before < 2 * M_PI && phase >= 2 * M_PI)
            period = t - dt + dt * (2 * M_PI - before) / (phase - before);
    }
    EXPECT_LT(maxdr, 1e-6);
    EXPECT_LT(maxdz, 1e-6);
    EXPECT_NEAR(period / T, 1.0, 1e-6);
    EXPECT_LT(maxdU, 1e-9);
    // Proper time over the turn: t / gamma.
    EXPECT_NEAR(p.propertime * gamma / t, 1.0, 1e-9);
}

} // namespace
