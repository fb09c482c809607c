// The nearby lists are an optimisation: a channel of closely spaced solenoids,
// whose boxes are clipped at the neighbouring coils, gives the same final beam
// with the lists refreshed every step as at the default interval of 10 steps (the
// transverse r.m.s. within 0.1 %, the transmission within its binomial error).
#include "tracking/beamline.h"
#include "tracking/grid.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"
#include "tracking/step.h"
#include "tracking/store.h"

#include "core/messages.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Beam {
    int sent = 0, through = 0;
    double rms = 0; // transverse r.m.s. radius at the finish, m
};

// Twenty solenoids 0.25 m long (inner radius 0.15 m, fields from 3 T down to
// 1.5 T) with 0.1 m gaps, then a finish aperture of radius 0.15 m; 1000 muons
// of 150-250 MeV/c from a 4 cm spot with angles up to 0.25 rad, all released at
// t = 0, tracked at dt = 10 ps with that refresh interval.
Beam runchannel(int boundsloop)
{
    species_build();
    Simulation sim;
    Simulation_setdefaults(&sim);
    sim.dt = 1e-11;
    sim.boundsloop = boundsloop;
    sim.runseed = 7;
    sim.decays_off = 1;
    Cell* m = Cell_new(CELL_COMPOSITE, "machine");
    const int n = 20;
    for (int i = 0; i < n; i++) {
        Cell* gap = Cell_new(CELL_ELEMENT, "gap");
        gap->type = "Drift";
        Cell_setnum(gap, "length", 0.1);
        Cell_insert(m, gap, -1);
        Cell* s = Cell_new(CELL_ELEMENT, "coil");
        s->type = "solenoid";
        Cell_setnum(s, "length", 0.25);
        Cell_setnum(s, "radius", 0.15);
        Cell_setnum(s, "outerradius", 0.2);
        Cell_setnum(s, "field", 3.0 - 1.5 * i / (n - 1));
        Cell_insert(m, s, -1);
    }
    Cell* end = Cell_new(CELL_ELEMENT, "end");
    end->type = "Drift";
    Cell_setnum(end, "length", 0.1);
    Cell_insert(m, end, -1);
    Cell* finish = Cell_new(CELL_ELEMENT, "finish");
    finish->type = "finish-aperture";
    Cell_setnum(finish, "radius", 0.15);
    Cell_insert(m, finish, -1);
    sim.machine = m;
    BLfromcell(&sim, Frame_identity());
    Beam b;
    b.sent = 1000;
    const double mass = species_mass(MUPLUS);
    for (int i = 0; i < b.sent; i++) {
        const double fx = ((i * 37) % 101) / 100.0 - 0.5, fy = ((i * 61) % 103) / 102.0 - 0.5;
        const double fp = ((i * 17) % 97) / 96.0, phi = 2 * M_PI * ((i * 29) % 89) / 89.0;
        const double theta = 0.25 * ((i * 13) % 83) / 82.0;
        const double p = (150 + 100 * fp) * JOULES_PER_MEV / SPEED_OF_LIGHT;
        Particle* q = Simulation_createparticlenear(&sim, MUPLUS, (uint32_t)i, 0.04 * fx, 0.04 * fy, 0.01);
        q->Ux = p / mass * std::sin(theta) * std::cos(phi);
        q->Uy = p / mass * std::sin(theta) * std::sin(phi);
        q->Uz = p / mass * std::cos(theta);
        q->weight = 1.0 / b.sent;
    }
    for (int step = 0; step < 100000 && sim.particles.activeend > 0; step++)
        Simulation_advance_t(&sim, false, STEP_NORMAL, false);
    double r2 = 0;
    for (const Particle& q : sim.particles.records)
        if (q.state == PARTICLE_FINISHED) {
            b.through++;
            r2 += q.x * q.x + q.y * q.y;
        }
    b.rms = b.through > 0 ? std::sqrt(r2 / b.through) : 0;
    Simulation_free(&sim);
    return b;
}

TEST(NearbyRefresh, DefaultIntervalGivesTheBeamOfEveryStep)
{
    displaymode = 1;
    const Beam every = runchannel(1), tenth = runchannel(10);
    ASSERT_GT(every.through, 100);
    ASSERT_LT(every.through, every.sent - 100) << "the coils should stop part of the beam";
    const double f = (double)every.through / every.sent;
    const double binomial = std::sqrt(f * (1 - f) / every.sent) * every.sent;
    EXPECT_LE(std::abs(tenth.through - every.through), binomial)
        << "through " << tenth.through << " at the default refresh, " << every.through << " refreshed every step";
    EXPECT_NEAR(tenth.rms / every.rms, 1, 1e-3) << "r.m.s. " << tenth.rms << " against " << every.rms;
}

} // namespace
