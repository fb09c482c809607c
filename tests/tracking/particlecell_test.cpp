/*
 * Checks how a lattice cell of a particle type is turned into simulation data. Each test fills a
 * cell with named parameters and passes it to particle_readcell, which either adds a record to
 * sim.particles or, for a synchronous particle, writes the derived values back into the cell. The
 * species, and an energy if given, decide how the velocity parameters are used; an unusable
 * species ends the program.
 */
#include "core/messages.h"
#include "tracking/components/particle.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"
#include "tracking/store.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class ParticleCell : public testing::Test {
protected:
    Simulation sim;
    void SetUp() override
    {
        displaymode = 1;
        Simulation_setdefaults(&sim);
    }
    CellPtr cell(const char* name, const char* type)
    {
        CellPtr c(Cell_new(CELL_ELEMENT, name));
        c->type = type;
        c->rt.place = Frame_identity();
        return c;
    }
};

TEST_F(ParticleCell, CreatesOneParticleInThePlacementFrame)
{
    CellPtr c = cell("beam1", "particle");
    Cell_setstr(c.get(), "species", "mu-");
    Cell_setnum(c.get(), "id", 17);
    Cell_setnum(c.get(), "y", 0.25);
    Cell_setnum(c.get(), "Vz", 1e8);
    Cell_setnum(c.get(), "Vx", 1e7);
    Cell_setnum(c.get(), "t_start", 3e-9);
    // The placement frame: at (1, 2, 3), turned a quarter about x (local y -> global z).
    c->rt.place.pos = Vec{1, 2, 3};
    // The columns are the images of the local axes, so local z points along global -y. The offset
    // y = 0.25 therefore ends up in z = 3 + 0.25, and Vz = 1e8 becomes Uy = -1e8.
    c->rt.place.m = Mat_fromcols(Vec{1, 0, 0}, Vec{0, 0, 1}, Vec{0, -1, 0});
    particle_readcell(c.get(), &sim);
    EXPECT_EQ(c->kind, CELL_INERT);
    ASSERT_EQ(sim.particles.records.size(), 1u);
    const Particle& p = sim.particles.records[0];
    EXPECT_EQ(p.species, MUMINUS);
    EXPECT_EQ(p.id, 17u);
    EXPECT_DOUBLE_EQ(p.x, 1);
    EXPECT_DOUBLE_EQ(p.y, 2);
    EXPECT_DOUBLE_EQ(p.z, 3.25);
    // Without an energy the velocity parameters go into U unchanged, with no factor gamma.
    EXPECT_DOUBLE_EQ(p.Ux, 1e7);
    EXPECT_DOUBLE_EQ(p.Uy, -1e8);
    EXPECT_DOUBLE_EQ(p.Uz, 0);
    EXPECT_EQ(p.releasetime, 3e-9);
}

TEST_F(ParticleCell, EnergyRescalesTheVelocity)
{
    const double T = 200 * JOULES_PER_MEV;
    CellPtr c = cell("a pion", "particle"); // no "species": the name is searched
    Cell_setnum(c.get(), "Vx", 3);
    // Only the direction of (3, 0, 4) survives: its length is 5, so the parts are 0.6 and 0.8 of
    // the U that the energy gives.
    Cell_setnum(c.get(), "Vz", 4);
    Cell_setnum(c.get(), "Energy", T);
    testing::internal::CaptureStdout();
    particle_readcell(c.get(), &sim);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(sim.particles.records.size(), 1u);
    const Particle& p = sim.particles.records[0];
    EXPECT_EQ(p.species, PIPLUS); // the word "Pion" is tried first
    double U = U_fromkinetic(T, species_restenergy(PIPLUS));
    EXPECT_NEAR(p.Ux, 0.6 * U, 1e-9 * U);
    EXPECT_NEAR(p.Uz, 0.8 * U, 1e-9 * U);
    // With no velocity at all the energy points the particle along the beam.
    CellPtr d = cell("d", "particle");
    Cell_setstr(d.get(), "species", "Muon");
    Cell_setnum(d.get(), "Energy", T);
    particle_readcell(d.get(), &sim);
    // The pion is still in the store, so this particle is the second record.
    const Particle& q = sim.particles.records[1];
    EXPECT_EQ(q.Ux, 0);
    EXPECT_NEAR(q.Uz, U_fromkinetic(T, species_restenergy(MUPLUS)), 1e-6);
    EXPECT_NEAR(Particle_kinetic(&q), T, 1e-9 * T);
}

TEST_F(ParticleCell, SynchronousParticleOnlyDescribesItself)
{
    CellPtr c = cell("sync", "SYNCHRONOUS-particle");
    Cell_setstr(c.get(), "species", "mu+");
    // Here the value counts as a true velocity: gamma = 1 / sqrt(1 - 0.64) = 5/3, so the kinetic
    // energy is 2/3 of the rest energy. The key also works in lower case.
    Cell_setnum(c.get(), "vz", 0.8 * SPEED_OF_LIGHT);
    particle_readcell(c.get(), &sim);
    EXPECT_TRUE(sim.particles.records.empty());
    EXPECT_EQ(c->kind, CELL_INERT);
    EXPECT_EQ(Cell_getnum(c.get(), "SpeciesOrd"), MUPLUS);
    // gamma = 5/3 at 0.8 c.
    EXPECT_NEAR(Cell_getnum(c.get(), "Energy"), 2.0 / 3 * species_restenergy(MUPLUS), 1e-9 * species_restenergy(MUPLUS));
    // A given energy stands.
    CellPtr d = cell("sync", "Synchronous-particle");
    Cell_setstr(d.get(), "species", "pi+");
    Cell_setnum(d.get(), "Energy", 1e-11);
    particle_readcell(d.get(), &sim);
    EXPECT_EQ(Cell_getnum(d.get(), "Energy"), 1e-11);
    EXPECT_EQ(Cell_getnum(d.get(), "SpeciesOrd"), PIPLUS);
}

TEST_F(ParticleCell, MissingSpeciesIsFatal)
{
    CellPtr c = cell("xyz", "particle");
    // An explicit species must match as a whole: "muons" is refused although it contains "Muon".
    Cell_setstr(c.get(), "species", "muons");
    EXPECT_EXIT(particle_readcell(c.get(), &sim), testing::ExitedWithCode(1), "");
    // The first check accepts any output. In this mode the message goes to standard error, where
    // EXPECT_EXIT can match its text.
    displaymode = 2;
    EXPECT_EXIT(particle_readcell(c.get(), &sim), testing::ExitedWithCode(1),
                "Unrecognised particle species name in lattice file");
    // With no species set the name is searched, and "xyz" contains no known one.
    CellPtr d = cell("xyz", "particle");
    EXPECT_EXIT(particle_readcell(d.get(), &sim), testing::ExitedWithCode(1),
                "Particle species not specified in lattice file");
    // The mode is global, so it is put back for whatever runs next.
    displaymode = 1;
}

} // namespace
