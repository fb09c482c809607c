/*
 * Pins the defaults of a simulation and of a bare particle record, then how the particle store
 * grows and where it puts a new particle. The store keeps active records in front, up to
 * activeend, and finished ones behind; creating a particle has to preserve that split.
 */
#include "tracking/store.h"

#include "lattice/cell.h"
#include "tracking/species.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

TEST(Simulation, TemplateDefaults)
{
    Simulation sim;
    Simulation_setdefaults(&sim);
    EXPECT_EQ(sim.machine, nullptr);
    EXPECT_TRUE(sim.particles.records.empty());
    EXPECT_EQ(sim.seedpitch, 0);
    EXPECT_EQ(sim.runseed, 0u);
    EXPECT_EQ(sim.particledivisor, 1);
    EXPECT_EQ(sim.n_decays, 1);
    EXPECT_EQ(sim.boundsloop, 10);
    EXPECT_EQ(sim.gridresolution, 50);
    EXPECT_EQ(sim.t, 0);
    EXPECT_EQ(sim.t_start, 0);
    EXPECT_EQ(sim.t_max, 1e20);
    EXPECT_EQ(sim.dt, 1e-11);
    EXPECT_EQ(sim.work, 0);
    EXPECT_EQ(sim.steps, 0u);
    EXPECT_EQ(sim.errrate, 1e-6);
    EXPECT_EQ(sim.twiss_interval, 0);
    EXPECT_EQ(sim.decays_off, 0);
    EXPECT_EQ(sim.scattering_off, 0);
    // Byte form of the allow set: bits 0-7, 15-19 and 20-79 set; 8-14 clear.
    const uint8_t allow[10] = {0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Bits count from the low end of each byte: bit 15 is the top bit of byte 1, hence 0x80 there.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(sim.allow[i], allow[i]) << "byte " << i;
}

TEST(ParticleStore, CapacityGrowsByThirtyPercentOrTen)
{
    Simulation sim;
    Simulation_setdefaults(&sim);
    size_t expect = 0;
    for (int n = 0; n < 100; n++) {
        // The store is full when n equals its capacity, so the expected growth is added before the
        // create call. At n = 20, 30% is only 6, so 10 is added; at n = 52, 15.6 is cut to 15,
        // giving 67.
        if ((size_t)n == expect)
            expect += std::max<size_t>(10, (size_t)(0.3 * n));
        Simulation_createparticle(&sim, PROTON, (uint32_t)n);
        ASSERT_EQ(sim.particles.records.capacity(), expect) << n;
    }
    // 10, 20, 30, 40, 52, 67, 87, 113
    EXPECT_EQ(expect, 113u);
    EXPECT_EQ(sim.particles.activeend, 100u);
}

TEST(ParticleStore, NewParticleGoesToTheActiveEnd)
{
    Simulation sim;
    Simulation_setdefaults(&sim);
    sim.runseed = 99;
    CellPtr machine(Cell_new(CELL_COMPOSITE, "machine"));
    Cell_insert(machine.get(), Cell_new(CELL_ELEMENT, "d"), -1);
    sim.machine = machine.get();
    for (uint32_t id = 1; id <= 3; id++)
        Simulation_createparticle(&sim, MUPLUS, id);
    // Particles 2 and 3 finish: the active region is [1].
    sim.particles.records[1].state = PARTICLE_STOPPED;
    sim.particles.records[2].state = PARTICLE_DECAYED;
    // Changing a state does not move the active end, so the test sets it by hand.
    sim.particles.activeend = 1;
    // Record 2 sits at the active end, so it moves to the back and 4 takes its slot. Finished
    // records therefore do not keep their order.
    Particle* p = Simulation_createparticle(&sim, PIPLUS, 4);
    const auto& r = sim.particles.records;
    ASSERT_EQ(r.size(), 4u);
    // The pointer refers into the vector and becomes invalid once a later creation makes the store
    // grow.
    EXPECT_EQ(p, &r[1]);
    EXPECT_EQ(sim.particles.activeend, 2u);
    uint32_t ids[] = {1, 4, 3, 2};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r[i].id, ids[i]) << i;
    EXPECT_EQ(p->species, PIPLUS);
    // The seed depends on run seed and id, not on the slot, so moving records leaves it unchanged.
    EXPECT_EQ(p->seed, hashint(99, 4));
    EXPECT_EQ(p->beamline, machine.get());
    EXPECT_EQ(p->cellindex, 0);
    EXPECT_EQ(p->decaysleft, 1);
    EXPECT_EQ(p->sequence, 1u);
    // The machine is declared after sim and so destroyed first; clearing the pointer keeps sim
    // from holding a dangling one.
    sim.machine = nullptr;
}

TEST(Particle, NewRecord)
{
    Particle p = Particle_new(7, 12);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.Uz, 0);
    EXPECT_EQ(p.weight, 1);
    EXPECT_EQ(p.propertime, 0);
    EXPECT_EQ(p.decaytime, 1e20);
    EXPECT_EQ(p.releasetime, 0);
    EXPECT_EQ(p.decaysleft, 0);
    EXPECT_EQ(p.id, 12u);
    EXPECT_EQ(p.seed, hashint(7, 12));
    EXPECT_EQ(p.sequence, 0u);
    // -1 means unset here and for cellindex, because 0 is a valid index: species 0 is pi+.
    EXPECT_EQ(p.species, -1);
    EXPECT_EQ(p.state, 0);
    EXPECT_EQ(p.beamline, nullptr);
    EXPECT_EQ(p.cellindex, -1);
    EXPECT_EQ(p.nearbycount, 0);
    EXPECT_TRUE(p.nearby.empty());
}

} // namespace
