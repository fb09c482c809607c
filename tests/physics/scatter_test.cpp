// Muons through a slab of material, tracked through a built beamline whose
// blockage names a scattering table: with the deterministic flag the momentum
// loss is the table's M times the path; with full scattering the mean loss of
// |p| follows Bethe-Bloch and the r.m.s. projected angle the Highland formula; the
// results do not depend on the number of worker threads.
#include "tracking/scatter.h"

#include "tests/tracking/scattertable.h"
#include "tools/scattertables.h"
#include "tracking/beamline.h"
#include "tracking/components/rodsource.h"
#include "tracking/grid.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include "core/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const double MUON_MEV = 105.6583568;
const double SLAB_Z0 = 0.1; // the slab covers 0.1 < z < 0.1 + thickness

// A straight machine: a drift of 0.1 m, a cylinder slab of the table's material
// (scattering only) and a drift of 0.2 m; built by BLfromcell.
struct SlabRun {
    Simulation sim;
    double thickness;
    SlabRun(const char* scatterdata, double thick, double dt) : thickness(thick)
    {
        species_build();
        Simulation_setdefaults(&sim);
        sim.dt = dt;
        sim.runseed = 99;
        Cell* m = Cell_new(CELL_COMPOSITE, "machine");
        Cell* d1 = Cell_new(CELL_ELEMENT, "d1");
        d1->type = "Drift";
        Cell_setnum(d1, "length", SLAB_Z0);
        Cell* slab = Cell_new(CELL_ELEMENT, "slab");
        slab->type = "Cylinder-blockage";
        Cell_setnum(slab, "radius", 0.5);
        Cell_setnum(slab, "Zsize", thick);
        if (scatterdata)
            Cell_setstr(slab, "ScatterData", scatterdata);
        Cell* d2 = Cell_new(CELL_ELEMENT, "d2");
        d2->type = "Drift";
        Cell_setnum(d2, "length", 0.2);
        for (Cell* c : {d1, slab, d2})
            Cell_insert(m, c, -1);
        sim.machine = m;
        BLfromcell(&sim, Frame_identity());
    }
    ~SlabRun() { Simulation_free(&sim); }
    // n muons at z (0.095 m unless given) along z with momentum p (MeV/c), all
    // released at t = 0.
    void muons(int n, double p, double z = SLAB_Z0 - 0.005)
    {
        const double U = p / scatter_kappa(species_mass(MUPLUS));
        for (int i = 0; i < n; i++) {
            Particle* q = Simulation_createparticlenear(&sim, MUPLUS, (uint32_t)i, 0, 0, z);
            q->Uz = U;
        }
    }
    // Steps until every muon is past the slab (or lost).
    void run(int threads)
    {
        for (;;) {
            bool behind = false;
            for (const Particle& q : sim.particles.records)
                behind = behind || (q.state == 0 && q.z < SLAB_Z0 + thickness + 1e-3);
            if (!behind)
                return;
            for (int i = 0; i < 10; i++)
                Simulation_advance_t(&sim, false, STEP_NORMAL, threads > 1);
        }
    }
};

class Slab : public testing::Test {
protected:
    std::string previous;
    void SetUp() override
    {
        displaymode = 1;
        threadcount = 1;
        particlesperthread = 50;
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
        ASSERT_EQ(chdir(ZELVAR_BINARY_DIR), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(previous.c_str()), 0); }
    static bool shipped(const char* name)
    {
        char file[200];
        snprintf(file, sizeof file, name, 1);
        return access((std::string("datafiles/") + file).c_str(), R_OK) == 0;
    }
};

double momentum(const Particle& p)
{
    return scatter_kappa(species_mass(p.species)) * std::sqrt(p.Ux * p.Ux + p.Uy * p.Uy + p.Uz * p.Uz);
}

TEST_F(Slab, DeterministicLossIsMTimesPath)
{
    // Two points of the same M (made of continuous loss and events differently),
    // so every choice between them loses M per metre. The table lives in a
    // folder of the test's own.
    std::string pattern = platform_tempfolder() + "/zelvar-slab-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    const std::string folder = buf.data();
    ASSERT_EQ(chdir(folder.c_str()), 0);
    platform_makefolder("datafiles");
    writetesttable("datafiles/zz_test_equalm_%d.dat",
                   {{50, 30, 1, 1, {{10, 2, 0.5f, 2}}}, {500, 20, 1, 1, {{5, 6, 0, 2}, {0, 0, 0, 0}}}});
    const double M = 50;
    for (int mode : {STEP_NORMAL, STEP_SYNC}) {
        SlabRun r("zz_test_equalm_%d.dat", 0.02, 2e-12);
        if (mode == STEP_NORMAL)
            r.sim.scattering_off = 1;
        r.muons(1, 200);
        Particle* q = &r.sim.particles.records[0];
        // The steps are cut at the faces: the path in material is the slab's
        // thickness, wherever the faces fall in the steps.
        const double path = 0.02, p0 = momentum(*q);
        while (q->z < SLAB_Z0 + 0.03 && q->state == 0) {
            Simulation_advance_t(&r.sim, false, mode, false);
            q = &r.sim.particles.records[0];
        }
        ASSERT_EQ(q->state, 0);
        EXPECT_NEAR((p0 - momentum(*q)) / (M * path), 1, 1e-6);
        EXPECT_EQ(q->Ux, 0);
        EXPECT_EQ(q->Uy, 0);
        EXPECT_FALSE(scatterdeterministic) << "the flag lives for one step only";
    }
    platform_removetree(folder.c_str());
}

// Along a path of the given length (m) through the material, midpoint steps of
// dp/ds = -(dE/dx) / beta (Bethe-Bloch): the momentum lost (MeV/c), and the
// squared projected angle of the Highland formula summed with the momentum of
// each step, d(theta0^2) = (13.6 MeV / (beta p))^2 (1 + 0.038 ln(x / beta^2))^2 ds / X0,
// its logarithm taken at the thickness x = length / X0.
struct BethePath {
    double loss;
    double theta2;
};
BethePath bethealong(const ScatterMaterial& m, double p, double length)
{
    const int n = 1000;
    const double ds = length / n * 100; // cm
    const double x = length * 100 / m.radlength;
    auto dpds = [&](double q) { return m.density * bethebloch(m, MUON_MEV, q) * std::hypot(q, MUON_MEV) / q; };
    double p1 = p, theta2 = 0;
    for (int i = 0; i < n; i++) {
        const double half = p1 - 0.5 * ds * dpds(p1);
        const double beta = half / std::hypot(half, MUON_MEV);
        const double highland = 13.6 / (beta * half) * (1 + 0.038 * std::log(x / (beta * beta)));
        theta2 += highland * highland * ds / m.radlength;
        p1 -= ds * dpds(half);
    }
    return {p - p1, theta2};
}

TEST_F(Slab, MeanLossFollowsBetheBlochAndAngleHighland)
{
    // Each material at the thickness its table's Highland logarithm is taken at.
    struct Case {
        int material;   // index into scatter_materials
        const char* table;
        double thick;   // m
        double p;       // MeV/c
    };
    const Case cases[] = {
        {0, "scatter_ta_muon_%d.dat", 0.01, 200},
        {0, "scatter_ta_muon_%d.dat", 0.01, 1000},
        {3, "scatter_cu_muon_%d.dat", 0.02, 200},
        {3, "scatter_cu_muon_%d.dat", 0.02, 300},
        {3, "scatter_cu_muon_%d.dat", 0.02, 1000},
    };
    for (const Case& c : cases) {
        if (!shipped(c.table))
            GTEST_SKIP() << "scattering tables not built";
        const ScatterMaterial& m = scatter_materials[c.material];
        SCOPED_TRACE(std::string(m.name) + " " + std::to_string(c.p) + " MeV/c");
        SlabRun r(c.table, c.thick, 2e-13);
        const int n = 1000;
        r.muons(n, c.p);
        r.run(1);
        double loss = 0, loss2 = 0, angle2 = 0;
        int k = 0;
        for (const Particle& q : r.sim.particles.records) {
            ASSERT_EQ(q.state, 0);
            ASSERT_GT(q.z, SLAB_Z0 + c.thick);
            // The whole momentum: the transverse kicks turn it and must not lengthen it.
            loss += c.p - momentum(q);
            loss2 += std::pow(c.p - momentum(q), 2);
            angle2 += std::pow(std::atan2(q.Ux, q.Uz), 2) + std::pow(std::atan2(q.Uy, q.Uz), 2);
            k++;
        }
        ASSERT_EQ(k, n);
        const double mean = loss / n;
        // 2 % and three standard errors of the mean: at 1 GeV/c rare delta rays of
        // up to 80 MeV make the mean of 1000 muons uncertain by about 1.3 %.
        const double stderror = std::sqrt((loss2 / n - mean * mean) / (n - 1));
        const BethePath ref = bethealong(m, c.p, c.thick);
        EXPECT_NEAR(mean, ref.loss, 0.02 * ref.loss + 3 * stderror)
            << "mean loss " << mean << " MeV/c, Bethe-Bloch " << ref.loss;
        const double highland = std::sqrt(ref.theta2);
        const double rms = std::sqrt(angle2 / (2 * n));
        EXPECT_NEAR(rms / highland, 1, 0.05) << "r.m.s. angle " << rms << ", Highland " << highland;
    }
}

// At the shipped step of 10 ps a step covers 3 mm, a third of the tantalum slab:
// with every muon released at t = 0 all meet the faces at the same point of a
// step, so a path in material rounded to whole steps would show at once. The
// steps are cut at the faces, so the mean loss follows Bethe-Bloch whatever the
// phase: the muons start so that the entrance face falls 0.1 and 0.6 of the way
// through a step.
TEST_F(Slab, MeanLossAtLongStepsDoesNotDependOnWhereTheFacesFall)
{
    struct Case {
        int material;
        const char* table;
        double thick; // m
    };
    const Case cases[] = {
        {0, "scatter_ta_muon_%d.dat", 0.01},
        {3, "scatter_cu_muon_%d.dat", 0.02},
    };
    const double dt = 1e-11, p = 200;
    const double beta = p / std::hypot(p, MUON_MEV);
    for (const Case& c : cases) {
        if (!shipped(c.table))
            GTEST_SKIP() << "scattering tables not built";
        const ScatterMaterial& m = scatter_materials[c.material];
        const BethePath ref = bethealong(m, p, c.thick);
        for (double phase : {0.1, 0.6}) {
            SCOPED_TRACE(std::string(m.name) + ", face at " + std::to_string(phase) + " of a step");
            SlabRun r(c.table, c.thick, dt);
            const int n = 2000;
            const double z0 = SLAB_Z0 - beta * SPEED_OF_LIGHT * dt * (2 + phase);
            r.muons(n, p, z0);
            r.run(1);
            double loss = 0, loss2 = 0;
            for (const Particle& q : r.sim.particles.records) {
                ASSERT_EQ(q.state, 0);
                loss += p - momentum(q);
                loss2 += std::pow(p - momentum(q), 2);
            }
            const double mean = loss / n;
            const double stderror = std::sqrt((loss2 / n - mean * mean) / (n - 1));
            EXPECT_LT(stderror, 0.003 * ref.loss);
            EXPECT_NEAR(mean, ref.loss, 0.01 * ref.loss)
                << "mean loss " << mean << " MeV/c, Bethe-Bloch " << ref.loss << ", standard error " << stderror;
        }
    }
}

// One sub-step of 10 ps for a muon of 200 MeV/c that enters the slab or leaves
// the target rod (a cylinder of radius sqrt(0.99) cm as tested) 0.1 cm along its
// path: with scattering data the sub-step ends at the face (the time of the
// straight path there, within what scattering bends it), the particle going on;
// without, the sub-step is whole.
TEST_F(Slab, SubStepsEndWhereMaterialBeginsOrEnds)
{
    if (!shipped("scatter_ta_muon_%d.dat"))
        GTEST_SKIP() << "scattering tables not built";
    const double dt = 1e-11, p = 200;
    const double v = SPEED_OF_LIGHT * p / std::hypot(p, MUON_MEV);
    struct Case {
        const char* what;
        bool rod;      // the muon leaves the rod, else it enters the slab
        bool material; // the component has scattering data
        double t;      // the end of the sub-step
    };
    const Case cases[] = {
        {"slab with a table", false, true, 0.001 / v},
        {"slab without a table", false, false, dt},
        {"rod with a table", true, true, 0.001 / v},
        {"rod without a table", true, false, dt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlabRun r(c.material ? "scatter_ta_muon_%d.dat" : nullptr, 0.01, dt);
        CellPtr rod(Cell_new(CELL_ELEMENT, "rod"));
        if (c.rod) {
            // A rod across the x axis at z = 0.5, left by a muon going along x.
            const RodSourceRTD rtd{0.01, 0.2, 0.5, M_PI / 2, 0, 1};
            std::memcpy(rod->rt.rtd, &rtd, sizeof rtd);
            rod->rt.ctype = &rodsource_type;
            rod->rt.scatter = c.material ? r.sim.machine->children[1]->rt.scatter : nullptr;
        }
        const double U = p / scatter_kappa(species_mass(MUPLUS));
        const double x0 = std::sqrt(0.99) * 0.01 - 0.001;
        Particle* q = c.rod ? Simulation_createparticlenear(&r.sim, MUPLUS, 1, 0, x0, 0.5)
                            : Simulation_createparticlenear(&r.sim, MUPLUS, 1, 0, 0, SLAB_Z0 - 0.001);
        if (c.rod) {
            q->nearby = {rod.get()};
            q->nearbycount = 1;
            q->Uy = U;
        } else {
            q->Uz = U;
        }
        const double t = Simulation_substep(q, 0, dt, ProximityGrid_of(r.sim.machine), &r.sim, STEP_NORMAL, nullptr);
        EXPECT_EQ(q->state, 0);
        EXPECT_NEAR(t, c.t, 0.02 * c.t);
        Particle_freenearby(q);
    }
}

TEST_F(Slab, ResultsDoNotDependOnThreads)
{
    if (!shipped("scatter_cu_muon_%d.dat"))
        GTEST_SKIP() << "scattering tables not built";
    std::vector<Particle> runs[2];
    for (int i = 0; i < 2; i++) {
        threadcount = i == 0 ? 1 : 4;
        SlabRun r("scatter_cu_muon_%d.dat", 0.02, 1e-12);
        r.muons(300, 250);
        r.run(threadcount);
        for (const Particle& q : r.sim.particles.records)
            runs[i].push_back(q);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    std::sort(runs[1].begin(), runs[1].end(), [](const Particle& a, const Particle& b) { return a.id < b.id; });
    std::sort(runs[0].begin(), runs[0].end(), [](const Particle& a, const Particle& b) { return a.id < b.id; });
    for (size_t j = 0; j < runs[0].size(); j++) {
        EXPECT_EQ(runs[0][j].Ux, runs[1][j].Ux);
        EXPECT_EQ(runs[0][j].Uz, runs[1][j].Uz);
        EXPECT_EQ(runs[0][j].z, runs[1][j].z);
        EXPECT_EQ(runs[0][j].state, runs[1][j].state);
    }
}

} // namespace
