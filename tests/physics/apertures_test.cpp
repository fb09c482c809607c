// Apertures and absorbing blockages in whole tracking runs: the plate of a
// circular aperture, and the survival of particles through a thick absorber,
// which must follow exp(-d / lambda).
#include "core/messages.h"
#include "platform/files.h"
#include "tracking/beamline.h"
#include "tracking/componenttype.h"
#include "tracking/grid.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"
#include "tracking/step.h"
#include "tracking/store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace {

Cell* element(const char* name, const char* type, std::initializer_list<std::pair<const char*, double>> attrs)
{
    Cell* c = Cell_new(CELL_ELEMENT, name);
    c->type = type;
    for (auto& a : attrs)
        Cell_setnum(c, a.first, a.second);
    return c;
}

class Run : public testing::Test {
protected:
    Simulation sim;
    Cell* machine = nullptr; // owned by sim
    void SetUp() override
    {
        displaymode = 2; // no progress lines
        ComponentType_checksizes();
        fresh();
    }
    void TearDown() override { Simulation_free(&sim); }
    void fresh()
    {
        Simulation_free(&sim);
        sim = Simulation();
        Simulation_setdefaults(&sim);
        sim.runseed = 4242;
        sim.machine = machine = Cell_new(CELL_COMPOSITE, "machine");
    }
    void build() { BLfromcell(&sim, Frame_identity()); }
    // A particle along +z with kinetic energy T (J).
    void launch(int species, uint32_t id, Vec pos, double T)
    {
        Particle* p = Simulation_createparticlenear(&sim, species, id, pos.x, pos.y, pos.z);
        p->Uz = U_fromkinetic(T, species_restenergy(species));
    }
    void runfor(double t)
    {
        while (sim.t < t && sim.particles.activeend > 0)
            Simulation_advance_t(&sim, false, STEP_NORMAL, false);
    }
    const Particle* find(uint32_t id) const
    {
        for (const Particle& p : sim.particles.records)
            if (p.id == id)
                return &p;
        return nullptr;
    }
};

// A circular aperture of radius 0.1 m at z = 0.5: at 0.05 m off axis a particle
// passes through the opening, at 0.5 m the plate stops it, at 1.5 m it passes
// outside the plate.
TEST_F(Run, CircularAperturePassesStopsPasses)
{
    Cell_insert(machine, element("D1", "Drift", {{"length", 0.5}}), -1);
    Cell_insert(machine, element("A1", "circular-aperture", {{"radius", 0.1}}), -1);
    Cell_insert(machine, element("D2", "Drift", {{"length", 0.5}}), -1);
    build();
    const double T = 200 * JOULES_PER_MEV;
    launch(MUPLUS, 1, Vec{0.05, 0, 0.3}, T);
    launch(MUPLUS, 2, Vec{0.5, 0, 0.3}, T);
    launch(MUPLUS, 3, Vec{1.5, 0, 0.3}, T);
    runfor(2e-9); // about 0.55 m at this speed
    const Particle *a = find(1), *b = find(2), *c = find(3);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->state, PARTICLE_ACTIVE);
    EXPECT_GT(a->z, 0.6);
    EXPECT_EQ(b->state, PARTICLE_STOPPED);
    EXPECT_NEAR(b->z, 0.5, 1e-9); // stopped on the plate itself
    EXPECT_EQ(c->state, PARTICLE_ACTIVE);
    EXPECT_GT(c->z, 0.6);
    // The stopped particle is accounted to the aperture.
    EXPECT_DOUBLE_EQ(machine->children[1]->rt.losses[0], b->weight);
}

// Particles enter a block of thickness d with absorption length lambda; each
// step inside draws afresh, so the fraction that comes out is exp(-d / lambda).
TEST_F(Run, SurvivalThroughAThickBlockIsExponential)
{
    struct Case {
        double d, lambda;
    } cases[] = {{0.2, 0.1}, {0.1, 0.1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "d=" << k.d << " lambda=" << k.lambda);
        fresh();
        Cell_insert(machine,
                    element("B1", "Cuboid-blockage",
                            {{"Xsize", 1}, {"Ysize", 1}, {"Zsize", k.d}, {"AbsorptionLength", k.lambda},
                             {"X", -0.5}, {"Y", -0.5}, {"Z", 0.05}}),
                    -1);
        build();
        const int N = 4000;
        for (int i = 0; i < N; i++) {
            double x = 0.6 * (hashrand(7, 2 * i) - 0.5), y = 0.6 * (hashrand(7, 2 * i + 1) - 0.5);
            launch(PROTON, (uint32_t)i + 1, Vec{x, y, 0.02}, 500 * JOULES_PER_MEV);
        }
        runfor((k.d + 0.1) / 2.5e8);
        int survived = 0, stopped = 0;
        double depth = 0;
        for (const Particle& p : sim.particles.records) {
            if (p.state == PARTICLE_ACTIVE) {
                EXPECT_GT(p.z, 0.05 + k.d);
                survived++;
            } else if (p.state == PARTICLE_STOPPED) {
                EXPECT_GT(p.z, 0.05);
                EXPECT_LT(p.z, 0.05 + k.d);
                depth += p.z - 0.05;
                stopped++;
            }
        }
        EXPECT_EQ(survived + stopped, N);
        double expect = std::exp(-k.d / k.lambda);
        double sigma = std::sqrt(expect * (1 - expect) / N);
        EXPECT_NEAR((double)survived / N, expect, 5 * sigma);
        // The stopped ones: the mean depth of an exponential cut at d.
        double meandepth = k.lambda - k.d * expect / (1 - expect);
        EXPECT_NEAR(depth / stopped, meandepth, 0.05 * k.lambda);
    }
}

// Pions of a rod source start inside the rod and leave it freely; only a
// particle that comes back into the rod is a re-impact. (The rod is tested
// shrunk to 99.5 % of its length: a pion made in the first or last millimetre
// and heading into the rod would count as coming back, so the file keeps clear.)
TEST_F(Run, RodSourceBeamLeavesTheRod)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string folder = platform_tempfolder() + "/zelvar-rodrun-" + std::to_string(getpid());
    ASSERT_TRUE(platform_makefolder(folder.c_str()));
    ASSERT_EQ(chdir(folder.c_str()), 0);
    platform_makefolder("datafiles");
    std::string text = "ke(MeV),weight,x(m),y(m),z(m),dx,dy,dz,t(s)\n";
    for (int i = 0; i < 200; i++) {
        double r = 0.009 * hashrand(3, 4 * i), a = 2 * M_PI * hashrand(3, 4 * i + 1);
        double th = 1.4 * hashrand(3, 4 * i + 2), ph = 2 * M_PI * hashrand(3, 4 * i + 3);
        char line[200];
        snprintf(line, sizeof line, "200,1,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,0\n", r * cos(a), r * sin(a), 0.002 + 0.196 * i / 200.0,
                 sin(th) * cos(ph), sin(th) * sin(ph), cos(th));
        text += line;
    }
    text += "200,1,0.05,0,0.1,-1,0,0,0\n"; // outside, heading into the rod
    ASSERT_TRUE(platform_replacefile("datafiles/rodrun.csv", text.data(), text.size()));
    Cell* rod = element("target", "RodSource", {});
    Cell_setstr(rod, "file", "rodrun.csv");
    Cell_insert(machine, rod, -1);
    Cell_insert(machine, element("D1", "Drift", {{"length", 1}}), -1);
    build();
    Simulation_fillnearby(&sim);
    ASSERT_EQ(sim.particles.records.size(), 201u);
    sim.t = 5e-9;
    runfor(6e-9);
    int reimpact = 0;
    for (const Particle& p : sim.particles.records)
        reimpact += p.state == PARTICLE_REIMPACT;
    EXPECT_EQ(reimpact, 1);
    const Particle* back = find(201);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state, PARTICLE_REIMPACT);
    EXPECT_NEAR(back->x, 0.01 * std::sqrt(0.99), 1e-9);
    ASSERT_EQ(chdir(cwd), 0);
    platform_removetree(folder.c_str());
}

} // namespace
