// RF phase synchronisation through a built straight channel: the synchronous
// particle then crosses every cavity at exactly its configured phase and gains
// q V cos(Phase) there; a particle crossing dt later sees omega dt more. Also the
// fallback from arc lengths, the end at t_max and the log lines.
#include "tracking/rfsync.h"

#include "core/messages.h"
#include "platform/files.h"
#include "tracking/beamline.h"
#include "tracking/components/rf.h"
#include "tracking/grid.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const double MEV = 1.602176462e-13;
const double FREQ = 2.01e8, VOLT = 2e6;
const double PHASES[3] = {0.3, 1.0, 2.0};

// Synchronous particle, then (drift, cavity) three times and a last drift.
// With absorber, a slab whose table does not exist (every particle in it is
// "ScatterSlow") stands 0.2 m before the last cavity; with cavityfirst the first
// cavity comes before the synchronous particle.
Cell* channel(double syncenergy, bool absorber = false, bool cavityfirst = false)
{
    species_build();
    Cell* m = Cell_new(CELL_COMPOSITE, "machine");
    auto cavity = [&](int i) {
        Cell* rf = Cell_new(CELL_ELEMENT, ("rf" + std::to_string(i)).c_str());
        rf->type = "RF";
        Cell_setnum(rf, "Voltage", VOLT);
        Cell_setnum(rf, "Frequency", FREQ);
        Cell_setnum(rf, "Phase", PHASES[i]);
        Cell_setnum(rf, "Bore", 0.1);
        Cell_insert(m, rf, -1);
    };
    if (cavityfirst) { // 0.3 m behind the synchronous particle's start
        cavity(0);
        Cell* d = Cell_new(CELL_ELEMENT, "dpre");
        d->type = "Drift";
        Cell_setnum(d, "length", 0.3);
        Cell_insert(m, d, -1);
    }
    Cell* sp = Cell_new(CELL_ELEMENT, "sync");
    sp->type = "Synchronous-particle";
    Cell_setstr(sp, "species", "mu+");
    Cell_setnum(sp, "Energy", syncenergy);
    Cell_insert(m, sp, -1);
    for (int i = cavityfirst ? 1 : 0; i < 3; i++) {
        Cell* d = Cell_new(CELL_ELEMENT, ("d" + std::to_string(i)).c_str());
        d->type = "Drift";
        Cell_setnum(d, "length", 0.4 + 0.1 * i);
        Cell_insert(m, d, -1);
        if (absorber && i == 2) {
            Cell* b = Cell_new(CELL_ELEMENT, "absorber");
            b->type = "Cylinder-blockage";
            Cell_setnum(b, "radius", 0.5);
            Cell_setnum(b, "Zsize", 0.05);
            Cell_setnum(b, "Z", -0.2);
            Cell_setstr(b, "ScatterData", "zz_no_such_table_%d.dat");
            Cell_insert(m, b, -1);
        }
        cavity(i);
    }
    Cell* d = Cell_new(CELL_ELEMENT, "dlast");
    d->type = "Drift";
    Cell_setnum(d, "length", 0.5);
    Cell_insert(m, d, -1);
    return m;
}

class RFSync : public testing::Test {
protected:
    Simulation sim;
    std::string folder, previous;
    void SetUp() override
    {
        displaymode = 1;
        threadcount = 1;
        Simulation_setdefaults(&sim);
        sim.runseed = 5;
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
        std::string pattern = platform_tempfolder() + "/zelvar-rfsync-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        folder = buf.data();
        ASSERT_EQ(chdir(folder.c_str()), 0);
    }
    void TearDown() override
    {
        rfsync = false;
        Simulation_free(&sim);
        EXPECT_EQ(chdir(previous.c_str()), 0);
        platform_removetree(folder.c_str());
    }
    const RFRTD* cavity(int i) const
    {
        for (const Cell* c : sim.machine->children)
            if (c->name == "rf" + std::to_string(i))
                return reinterpret_cast<const RFRTD*>(c->rt.rtd);
        return nullptr;
    }
    const Cell* cell(const char* name) const
    {
        for (const Cell* c : sim.machine->children)
            if (c->name == name)
                return c;
        return nullptr;
    }
};

struct Crossing {
    double psi;  // phase seen, from the axial kick
    double gain; // kinetic energy gained, J
};

// Tracks the particles of the store in normal mode and recovers, from each jump of
// Uz (on axis, in drifts, nothing else changes it), the phase the kick used.
std::vector<std::vector<Crossing>> crossings(Simulation* sim, double tend)
{
    const size_t n = sim->particles.records.size();
    std::vector<std::vector<Crossing>> out(n);
    std::vector<Particle> before(n);
    while (sim->t < tend) {
        for (size_t i = 0; i < n; i++)
            Particle_copystate(&before[i], &sim->particles.records[i]);
        Simulation_advance_t(sim, false, STEP_NORMAL, false);
        for (const Particle& p : sim->particles.records) {
            const Particle& b = before[p.id];
            if (p.Uz == b.Uz)
                continue;
            const double gamma = gamma_fromU(b.Ux, b.Uy, b.Uz);
            const double K = VOLT * species_charge(p.species) / ((b.Uz / gamma) * species_mass(p.species));
            out[p.id].push_back({std::acos((p.Uz - b.Uz) / K), Particle_kinetic(&p) - Particle_kinetic(&b)});
        }
    }
    return out;
}

TEST_F(RFSync, SynchronousParticleSeesItsPhaseAtEveryCavity)
{
    const double E = 200 * MEV;
    sim.machine = channel(E);
    BLfromcell(&sim, Frame_identity());
    EXPECT_EQ(unsynchronisedcavities, 0);
    EXPECT_EQ(cell("sync"), nullptr) << "the inert cell is removed after synchronisation";
    EXPECT_EQ(sim.t, 0) << "the real run's time is left alone";
    EXPECT_TRUE(sim.particles.records.empty());
    // The synchronous particle again, and one released dt later.
    const double dt = 0.5 / (2 * M_PI * FREQ);
    for (uint32_t id : {0u, 1u}) {
        Particle* p = Simulation_createparticlenear(&sim, MUPLUS, id, 0, 0, 0);
        p->Uz = U_fromkinetic(E, species_restenergy(MUPLUS));
        p->releasetime = id * dt;
    }
    std::vector<std::vector<Crossing>> x = crossings(&sim, 2.5 / SPEED_OF_LIGHT);
    ASSERT_EQ(x[0].size(), 3u);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(x[0][i].psi, PHASES[i], 1e-9);
        // q V cos(Phase) to the second order of the kick, (qV)^2 / (2 m v^2 gamma^3) < 1e-3 qV here.
        EXPECT_NEAR(x[0][i].gain, ELEMENTARY_CHARGE * VOLT * std::cos(PHASES[i]), 1e-3 * ELEMENTARY_CHARGE * VOLT);
        EXPECT_NE(cavity(i)->phase, PHASES[i]);
    }
    ASSERT_FALSE(x[1].empty());
    EXPECT_NEAR(x[1][0].psi, PHASES[0] + 2 * M_PI * FREQ * dt, 1e-9);
}

TEST_F(RFSync, LostParticleFallsBackToArcLengths)
{
    rfsync = true;
    const double E = 200 * MEV;
    sim.machine = channel(E, true, true);
    BLfromcell(&sim, Frame_identity());
    // Phases from arrival times along the lengths, energy gained at each cavity.
    const double E0 = species_restenergy(MUPLUS);
    auto speed = [&](double e) { return SPEED_OF_LIGHT * std::sqrt(1 - std::pow(e / E0 + 1, -2)); };
    const double t1 = 0.5 / speed(E);
    const double E1 = E + ELEMENTARY_CHARGE * VOLT * std::cos(PHASES[1]);
    const double t2 = t1 + 0.6 / speed(E1);
    const double w = 2 * M_PI * FREQ;
    EXPECT_EQ(Cell_getnum(cell("rf0"), "Phase"), PHASES[0]) << "a cavity before the synchronous particle keeps its phase";
    EXPECT_NEAR(Cell_getnum(cell("rf1"), "Phase"), PHASES[1] - w * t1, 1e-9);
    EXPECT_NEAR(Cell_getnum(cell("rf2"), "Phase"), PHASES[2] - w * t2, 1e-9);
    // Run-time data, which the tracker reads: a cavity crossed before the loss keeps
    // the shift of its tracked crossing; one after the loss takes the estimate.
    EXPECT_EQ(cavity(0)->phase, PHASES[0]);
    EXPECT_NEAR(cavity(1)->phase, PHASES[1] - w * t1, 1e-6);
    EXPECT_NE(cavity(1)->phase, Cell_getnum(cell("rf1"), "Phase"));
    EXPECT_EQ(cavity(2)->phase, Cell_getnum(cell("rf2"), "Phase"));
    EXPECT_EQ(unsynchronisedcavities, 2);
    std::string log;
    ASSERT_TRUE(platform_readwhole("rfsync.log", log));
    for (const char* text : {"conparticle - SpeciesOrd=1(mu+), Energy=3.20435e-11J(2e+08eV)\n", "\n---------- Started ",
                             "syncrfphases_track\nParticle species: mu+\nInitial t:0 z:0 k.e:3.20435e-11J=2e+08eV gammav:",
                             "t=0,x=0,y=0,z=0.3 0:rf0 [", "\nrf1 hit t=", "syncrfphases_arclength\nEnd of rf0: t=0\n",
                             "End of rf2: t="}) {
        EXPECT_NE(log.find(text), std::string::npos) << text;
    }
}

TEST_F(RFSync, CavitiesOffThePathKeepTheirPhasesUntilTMax)
{
    sim.machine = channel(200 * MEV);
    // The last cavity moved 1 m to the side: the particle never crosses its gap.
    for (Cell* c : sim.machine->children)
        if (c->name == "rf2")
            Cell_setnum(c, "X", 1.0);
    sim.t_max = 2.5 / SPEED_OF_LIGHT;
    BLfromcell(&sim, Frame_identity());
    EXPECT_EQ(unsynchronisedcavities, 1);
    EXPECT_NE(cavity(1)->phase, PHASES[1]);
    EXPECT_EQ(cavity(2)->phase, PHASES[2]);
}

TEST_F(RFSync, MissingSynchronousParticleIsFatal)
{
    sim.machine = channel(200 * MEV);
    Cell_free(Cell_removeat(sim.machine, 0), false);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            BLfromcell(&sim, Frame_identity());
        },
        testing::ExitedWithCode(1), "\\[FATAL\\] Could not find synchronous particle!");
}

} // namespace

#include "lattice/latticefile.h"
#include "lattice/genome.h"

namespace {

// The same kind of channel read from a lattice text: cavity phases are genome
// parameters, and the synchronous particle set by the lattice sees them.
TEST_F(RFSync, LatticeChannelWithGenomePhases)
{
    const char* text = "{Synchronous-particle(SYNC) species Energy(MeV)}\n"
                       "{RF(CAV) Voltage(MV) Frequency(MHz) Phase(rad)}\n"
                       "{Drift(D) Length(m)}\n"
                       "SYNC1 'mu+' 200\n"
                       "D1 0.5\nCAV1 2 201 [0.1 1.4]\nD2 0.5\nCAV2 2 201 [0.1 1.4]\nD3 0.5\n"
                       "rfchannel: SYNC1, D1, CAV1, D2, CAV2, D3;\n";
    Genome g;
    sim.machine = Lattice_read(text, &g, "rfchannel", false, nullptr);
    ASSERT_NE(sim.machine, nullptr);
    ASSERT_EQ(Cell_count(sim.machine), 6);
    BLfromcell(&sim, Frame_identity());
    EXPECT_EQ(unsynchronisedcavities, 0);
    EXPECT_EQ(Cell_count(sim.machine), 5);
    Particle* p = Simulation_createparticlenear(&sim, MUPLUS, 0, 0, 0, 0);
    p->Uz = U_fromkinetic(200 * MEV, species_restenergy(MUPLUS));
    std::vector<std::vector<Crossing>> x = crossings(&sim, 1.6 / SPEED_OF_LIGHT);
    ASSERT_EQ(x[0].size(), 2u);
    EXPECT_NEAR(x[0][0].psi, Cell_getnum(cell("CAV1"), "Phase"), 1e-9);
    EXPECT_NEAR(x[0][1].psi, Cell_getnum(cell("CAV2"), "Phase"), 1e-9);
}

} // namespace
