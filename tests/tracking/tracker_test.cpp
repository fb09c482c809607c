#include "tests/tracking/componenttest.h"
#include "tests/tracking/lanetargets.h"
#include "tests/tracking/testmachine.h"
#include "tracking/components/bmagnet.h"
#include "tracking/components/solenoid.h"
#include "tracking/grid.h"
#include "tracking/lanes.h"
#include "tracking/score.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>
#include <tuple>
#include <vector>

namespace {

class Tracker : public testing::Test {
protected:
    Simulation sim;
    CellPtr machine;

    void SetUp() override
    {
        Simulation_setdefaults(&sim);
        sim.runseed = 7;
        threadcount = 1;
        particlesperthread = 100;
    }
    Particle* add(int state, uint32_t id)
    {
        Particle* p = Simulation_createparticle(&sim, MUPLUS, id);
        p->state = state;
        return p;
    }
    std::vector<std::pair<uint32_t, int>> records() const
    {
        std::vector<std::pair<uint32_t, int>> r;
        for (const Particle& p : sim.particles.records)
            r.push_back({p.id, p.state});
        return r;
    }
};

using Rec = std::vector<std::pair<uint32_t, int>>;

TEST_F(Tracker, CompactionRemovesOnlyTheDecayedRecordsItMoves)
{
    // [active, decayed, active, stopped] -> [active, active][stopped]
    add(PARTICLE_ACTIVE, 1);
    add(PARTICLE_DECAYED, 2);
    add(PARTICLE_ACTIVE, 3);
    add(PARTICLE_STOPPED, 4);
    Simulation_compact(&sim);
    EXPECT_EQ(records(), (Rec{{1, 0}, {3, 0}, {4, PARTICLE_STOPPED}}));
    EXPECT_EQ(sim.particles.activeend, 2u);

    // [active, stopped, active, decayed] -> [active, active][stopped, decayed]
    sim.particles = ParticleStore{};
    add(PARTICLE_ACTIVE, 1);
    add(PARTICLE_STOPPED, 2);
    add(PARTICLE_ACTIVE, 3);
    add(PARTICLE_DECAYED, 4);
    Simulation_compact(&sim);
    EXPECT_EQ(records(), (Rec{{1, 0}, {3, 0}, {2, PARTICLE_STOPPED}, {4, PARTICLE_DECAYED}}));
    EXPECT_EQ(sim.particles.activeend, 2u);

    // [active, decayed, active] with nothing finished: the last active record fills
    // the gap and the store shrinks; the active end stays inside the store.
    sim.particles = ParticleStore{};
    add(PARTICLE_ACTIVE, 1);
    add(PARTICLE_DECAYED, 2);
    add(PARTICLE_ACTIVE, 3);
    sim.particles.activeend = 3;
    Simulation_compact(&sim);
    EXPECT_EQ(records(), (Rec{{1, 0}, {3, 0}}));
    EXPECT_EQ(sim.particles.activeend, 2u);

    // All finished, and an empty store.
    sim.particles = ParticleStore{};
    add(PARTICLE_STOPPED, 1);
    add(PARTICLE_FINISHED, 2);
    Simulation_compact(&sim);
    EXPECT_EQ(sim.particles.activeend, 0u);
    sim.particles = ParticleStore{};
    Simulation_compact(&sim);
    EXPECT_EQ(sim.particles.activeend, 0u);
}

// Given the ended records of the active region, the compaction leaves the store
// exactly as the scan of every record does: random stores of every mix of
// active, finished, stopped and fully decayed records, with and without finished
// records behind the active region.
TEST_F(Tracker, CompactionFromTheEndedRecordsMatchesTheFullScan)
{
    const int states[] = {PARTICLE_ACTIVE, PARTICLE_ACTIVE, PARTICLE_ACTIVE, PARTICLE_FINISHED, PARTICLE_STOPPED,
                          PARTICLE_DECAYED};
    uint32_t x = 12345;
    auto draw = [&](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    for (int round = 0; round < 400; round++) {
        const size_t active = draw(40), finished = round % 3 == 0 ? 0 : draw(10);
        Simulation a, b;
        Simulation_setdefaults(&a);
        Simulation_setdefaults(&b);
        for (size_t i = 0; i < active + finished; i++) {
            int state = i < active ? states[draw(round % 2 ? 6 : 4)] : PARTICLE_STOPPED;
            for (Simulation* s : {&a, &b})
                Simulation_createparticle(s, MUPLUS, (uint32_t)i)->state = state;
        }
        a.particles.activeend = b.particles.activeend = active;
        std::vector<size_t> holes;
        for (size_t i = 0; i < active; i++)
            if (b.particles.records[i].state != 0)
                holes.push_back(i);
        Simulation_compact(&a);
        Simulation_compactholes(&b, holes);
        ASSERT_EQ(b.particles.activeend, a.particles.activeend) << "round " << round;
        ASSERT_EQ(b.particles.records.size(), a.particles.records.size()) << "round " << round;
        for (size_t i = 0; i < a.particles.records.size(); i++)
            ASSERT_EQ(std::tie(b.particles.records[i].id, b.particles.records[i].state),
                      std::tie(a.particles.records[i].id, a.particles.records[i].state))
                << "round " << round << " record " << i;
    }
}

TEST_F(Tracker, NewParticlesJoinAtTheActiveEndInWorkerOrder)
{
    // Two finished records and three new ones: all finished records move up.
    add(PARTICLE_ACTIVE, 1);
    add(PARTICLE_STOPPED, 2);
    add(PARTICLE_STOPPED, 3);
    sim.particles.activeend = 1;
    std::vector<Particle> lists[2];
    lists[0].push_back(Particle_new(0, 10));
    lists[1].push_back(Particle_new(0, 11));
    lists[1].push_back(Particle_new(0, 12));
    Simulation_mergenew(&sim, lists, 2);
    EXPECT_EQ(records(), (Rec{{1, 0}, {10, 0}, {11, 0}, {12, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(sim.particles.activeend, 4u);
    EXPECT_TRUE(lists[0].empty() && lists[1].empty());

    // One new record and two finished: the first finished record goes to the end.
    lists[0].push_back(Particle_new(0, 13));
    Simulation_mergenew(&sim, lists, 2);
    EXPECT_EQ(records(), (Rec{{1, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {3, 1}, {2, 1}}));
    EXPECT_EQ(sim.particles.activeend, 5u);
}

TEST_F(Tracker, EmptyStepOnlyAdvancesTheClock)
{
    machine = testmachine_channel(&sim, 2, 1.0, 0.5, 0);
    sim.t = 1e-9;
    Simulation_advance_t(&sim, true, STEP_NORMAL, true);
    EXPECT_DOUBLE_EQ(sim.t, 1e-9 + sim.dt);
    EXPECT_EQ(sim.steps, 1u);
    EXPECT_EQ(sim.work, 0);
}

TEST_F(Tracker, ReleaseWithinTheStepAdvancesOnlyTheRest)
{
    machine = testmachine_channel(&sim, 2, 1.0, 0.5, 0);
    testmachine_beam(&sim, 2, 200, 0);
    Particle* r = sim.particles.records.data();
    r[0].releasetime = sim.dt / 2;       // joins halfway
    r[1].releasetime = 3 * sim.dt;       // not yet
    double v = speed_fromUvector(r[0].Ux, r[0].Uy, r[0].Uz);
    double uz = r[0].Uz / gamma_fromU(r[0].Ux, r[0].Uy, r[0].Uz);
    Simulation_advance_t(&sim, false, STEP_NORMAL, false);
    r = sim.particles.records.data();
    EXPECT_NEAR(r[0].z, uz * sim.dt / 2, 1e-15);
    EXPECT_NEAR(r[0].propertime * gamma_fromU(r[0].Ux, r[0].Uy, r[0].Uz), sim.dt / 2, 1e-24);
    EXPECT_EQ(r[1].z, 0);
    EXPECT_EQ(r[1].propertime, 0);
    EXPECT_DOUBLE_EQ(sim.work, 2e-6); // one record counted: 1 + ceil(1/8)
    EXPECT_GT(v, 0);
}

TEST_F(Tracker, WorkCounterAddsAnEighthRoundedUp)
{
    EXPECT_EQ(work_increment(0), 0);
    EXPECT_DOUBLE_EQ(work_increment(1), 2e-6);
    EXPECT_DOUBLE_EQ(work_increment(8), 9e-6);
    EXPECT_DOUBLE_EQ(work_increment(9), 11e-6);
    EXPECT_DOUBLE_EQ(work_increment(10000), 11250e-6);
}

TEST_F(Tracker, CellLocationClampsAtBothEndsAndTheBoreStillApplies)
{
    machine = testmachine_channel(&sim, 3, 1.0, 0.5, 0.1);
    const ProximityGrid* grid = ProximityGrid_of(machine.get());
    struct Case {
        double x, z;
        int startcell, cell;
        int state;
    } cases[] = {
        {0.05, -0.4, 2, 0, PARTICLE_ACTIVE},  // before the first cell: cell 0
        {0.05, 1.5, 0, 1, PARTICLE_ACTIVE},   // forward one cell
        {0.05, 3.3, 0, 2, PARTICLE_ACTIVE},   // beyond the last: the last cell
        {0.2, 3.3, 1, 2, PARTICLE_STOPPED},   // and its bore stops it there
        {0.2, -0.3, 1, 0, PARTICLE_STOPPED},  // likewise before the first
    };
    for (const Case& c : cases) {
        sim.particles = ParticleStore{};
        Particle* p = Simulation_createparticlenear(&sim, MUPLUS, 1, c.x, 0, c.z);
        p->Uz = 1e8;
        p->cellindex = c.startcell;
        for (Cell* k : machine->children)
            std::fill(k->rt.losses, k->rt.losses + 4, 0.0);
        StepWorker w;
        double t = Simulation_substep(p, 0, sim.dt, grid, &sim, STEP_NORMAL, &w);
        EXPECT_EQ(p->state, c.state) << c.x << " " << c.z;
        if (c.state == PARTICLE_ACTIVE) {
            EXPECT_EQ(p->cellindex, c.cell) << c.z;
            EXPECT_EQ(t, sim.dt);
        } else {
            EXPECT_EQ(t, 0);
            EXPECT_EQ(machine->children[(size_t)c.cell]->rt.losses[0], p->weight) << c.z;
            EXPECT_EQ(p->nearbycount, 0); // freed by lostparticlein
        }
    }
    // Arc position: the cell's start plus the local coordinate; none without a cell.
    Particle q = Particle_new(0, 1);
    q.beamline = machine.get();
    q.z = 2.25;
    q.cellindex = 2;
    EXPECT_DOUBLE_EQ(Particle_arcposition(&q), 2.25);
    q.cellindex = -1;
    EXPECT_EQ(Particle_arcposition(&q), -9e99);
}

TEST_F(Tracker, ArcCoordinateInABend)
{
    Segment g{};
    g.entry = Frame_identity();
    g.length = 1;
    g.angle = 0.5;
    g.rho = 2;
    double s, r;
    // A point on the reference arc bending toward -x at s = 0.6.
    double phi = 0.6 / 2;
    Segment_local(g, -2 + 2 * std::cos(phi), 0, 2 * std::sin(phi), &s, &r);
    EXPECT_NEAR(s, 0.6, 1e-12);
    EXPECT_NEAR(r, 0, 1e-12);
    Segment_local(g, -2 + 2.1 * std::cos(phi), 0.2, 2.1 * std::sin(phi), &s, &r);
    EXPECT_NEAR(s, 0.6, 1e-12);
    EXPECT_NEAR(r, std::hypot(0.1, 0.2), 1e-12);
}

// The bore test decides on the square of the radius: r2 >= Segment_borelimit(bore)
// must say what bore < sqrt(r2) says, at the limit and one ulp either side of it.
TEST(Bore, LimitOnTheSquareDecidesAsTheRoot)
{
    const double bores[] = {0.5, 0.07, 0.1, 0.3, 1.0 / 3.0, 0.2 + 1e-17, 1e-300, 1e-320, 1e150, 1.5e154, 1e300};
    for (double bore : bores) {
        const double q = Segment_borelimit(bore);
        SCOPED_TRACE(bore);
        EXPECT_GT(std::sqrt(q), bore);
        EXPECT_FALSE(std::sqrt(std::nextafter(q, 0.0)) > bore);
        double r2 = bore * bore;
        for (int i = 0; i < 6; i++)
            r2 = std::nextafter(r2, 0.0);
        for (int i = 0; i < 13; i++, r2 = std::nextafter(r2, HUGE_VAL))
            EXPECT_EQ(r2 >= q, bore < std::sqrt(r2)) << r2;
    }
    // No bore can be passed by an infinite radius, and a negative one is passed by every radius.
    EXPECT_TRUE(std::isnan(Segment_borelimit(HUGE_VAL)));
    EXPECT_TRUE(std::isnan(Segment_borelimit(NAN)));
    EXPECT_EQ(Segment_borelimit(-1), 0.0);
}

// A component that intercepts every step at a time from its run-time data and
// marks the particle with a state of its own.
struct Marker {
    double t;
    int state;
};
bool marker_intercept(void* rtd, const Particle*, const Particle* p1, double, double, int, const ScatterTable*,
                      Simulation*, Particle* out, double* tout)
{
    const Marker* m = (const Marker*)rtd;
    Particle_copystate(out, p1);
    out->state = m->state;
    *tout = m->t;
    return true;
}
const ComponentType marker_type = {"marker", (int)sizeof(Marker), nullptr, marker_intercept, nullptr,
                                   nullptr,  nullptr,             nullptr, nullptr,
                                   LANEFIELD_NONE, false, false};

TEST_F(Tracker, EarliestInterceptWinsAndTiesGoToTheLaterInTheList)
{
    machine = testmachine_channel(&sim, 1, 1.0, 0.5, 0);
    CellPtr a(Cell_new(CELL_ELEMENT, "a")), b(Cell_new(CELL_ELEMENT, "b")), c(Cell_new(CELL_ELEMENT, "c"));
    auto setup = [](Cell* k, double t, int state) {
        Marker m{t, state};
        std::memcpy(k->rt.rtd, &m, sizeof m);
        k->rt.ctype = &marker_type;
    };
    struct Case {
        double ta, tb, tc;
        int state;
        double t;
    } cases[] = {
        {5e-12, 5e-12, 9e-12, 12, 5e-12}, // tie of a and b: b (later in the list) wins
        {4e-12, 5e-12, 5e-12, 11, 4e-12}, // strictly earlier a wins
        {6e-12, 5e-12, 5e-12, 13, 5e-12}, // tie of b and c: c wins
    };
    for (const Case& k : cases) {
        setup(a.get(), k.ta, 11);
        setup(b.get(), k.tb, 12);
        setup(c.get(), k.tc, 13);
        sim.particles = ParticleStore{};
        Particle* p = Simulation_createparticle(&sim, MUPLUS, 1);
        p->Uz = 1e8;
        p->nearby = {a.get(), b.get(), c.get()};
        p->nearbycount = 3;
        StepWorker w;
        std::vector<LossRecord> losses;
        w.losses = &losses;
        double t = Simulation_substep(p, 0, sim.dt, ProximityGrid_of(machine.get()), &sim, STEP_NORMAL, &w);
        EXPECT_EQ(p->state, k.state);
        EXPECT_EQ(t, k.t);
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].cell->name, std::string(1, (char)('a' + k.state - 11)));
        EXPECT_EQ(losses[0].positive, p->weight);
    }
}

TEST_F(Tracker, LostParticleTallies)
{
    CellPtr c(Cell_new(CELL_ELEMENT, "c"));
    Particle p = Particle_new(0, 1);
    p.species = MUMINUS;
    p.weight = 0.25;
    p.Uz = U_fromkinetic(100 * JOULES_PER_MEV, species_restenergy(MUMINUS));
    p.nearby.assign(3, nullptr);
    p.nearbycount = 3;
    lostparticlein(&p, c.get());
    EXPECT_EQ(c->rt.losses[0], 0.25);
    EXPECT_NEAR(c->rt.losses[1], 0.25 * 100e6, 1e-3);
    EXPECT_EQ(c->rt.losses[2], 0);
    EXPECT_EQ(c->rt.losses[3], 0.25);
    EXPECT_EQ(p.nearbycount, 0);
    EXPECT_EQ(p.nearby.capacity(), 0u);
}

TEST_F(Tracker, NearbyListsHoldTheBoxesThatContainThePointBoundsIncluded)
{
    machine = testmachine_channel(&sim, 4, 1.0, 0.5, 0);
    const double pad = SPEED_OF_LIGHT * sim.dt * sim.boundsloop;
    Particle p = Particle_new(0, 1);
    p.beamline = machine.get();
    p.z = 1.5;
    Particle_nearbythings(&p);
    ASSERT_EQ(p.nearbycount, 1);
    EXPECT_EQ(p.nearby[0], machine->children[1]);
    p.z = 1.0 + pad; // on the padded end of cell 0's box (bound included), inside cell 1's
    p.x = 0.2;
    Particle_nearbythings(&p);
    ASSERT_EQ(p.nearbycount, 2);
    // The grid lists cells from the last to the first and the lookup reads the
    // list from its end: machine order.
    EXPECT_EQ(p.nearby[0], machine->children[0]);
    EXPECT_EQ(p.nearby[1], machine->children[1]);
    p.x = 0.5 + pad; // on the machine's upper x bound: past the last grid cell
    Particle_nearbythings(&p);
    EXPECT_EQ(p.nearbycount, 0);
    p.x = -5; // outside the grid
    Particle_nearbythings(&p);
    EXPECT_EQ(p.nearbycount, 0);
    p.beamline = nullptr; // keeps its list (and warns)
    p.nearbycount = 1;
    Particle_nearbythings(&p);
    EXPECT_EQ(p.nearbycount, 1);
}

// ---- score ----

TEST(Score, Blends)
{
    struct Case {
        double F, W, S1, S0, score;
    } cases[] = {
        {0.0012, 0, 0, -1.5, 0.12},
        {0.00075, 0, 0, -1.5, (0.075 + -1.5) / 2},
        {0, 0, -0.3, -1.5, -1.5},
        {0, 0.002, -0.3, -1.5, -0.3},
        {0, 0.00075, -0.3, -1.5, (-0.3 - 1.5) / 2},
        {0.0004, 0.0004, -0.3, -1.7, -1.7},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(score_blendF(c.F, score_blendW(c.W, c.S1, c.S0)), c.score, 1e-12) << c.F << " " << c.W;
}

TEST_F(Tracker, ScoreFromTheBeam)
{
    machine = testmachine_channel(&sim, 4, 1.0, 0.5, 0);
    auto muon = [&](int species, int state, double w, double z) {
        Particle* p = Simulation_createparticle(&sim, species, (uint32_t)sim.particles.records.size());
        p->state = state;
        p->weight = w;
        p->z = z;
        p->cellindex = std::min(3, (int)z);
        return p;
    };
    // One wrong-energy muon at half the window minimum, none finished: S1 = -0.5,
    // and W = 1 takes S1 as the score.
    Particle* p = muon(MUPLUS, PARTICLE_WRONGENERGY, 1.0, 2.0);
    p->decaytime = 0.5;
    p->releasetime = 0.25;
    ScoreParts s = Simulation_scoreparts(&sim);
    EXPECT_DOUBLE_EQ(s.S1, -0.5);
    EXPECT_DOUBLE_EQ(s.score, -0.5);
    // Above the window: 1/h - 1.
    p = &sim.particles.records[0];
    p->decaytime = 2;
    p->releasetime = 4;
    EXPECT_DOUBLE_EQ(Simulation_scoreparts(&sim).S1, -0.75);

    // No muons at all: -2.
    sim.particles = ParticleStore{};
    muon(PIPLUS, PARTICLE_FINISHED, 1.0, 3.5);
    EXPECT_EQ(Simulation_score(&sim), -2);

    // Muons in the machine, none through: S0 from the furthest 0.001 of weight,
    // which the store keeps sorted by arc position afterwards.
    sim.particles = ParticleStore{};
    muon(MUMINUS, PARTICLE_STOPPED, 0.0006, 3.0);
    muon(MUPLUS, PARTICLE_ACTIVE, 0.0006, 2.0);
    muon(MUPLUS, PARTICLE_STOPPED, 0.5, 1.0);
    muon(PIPLUS, PARTICLE_STOPPED, 0.4988, 3.9);
    s = Simulation_scoreparts(&sim);
    EXPECT_DOUBLE_EQ(s.S0, (3.0 * 0.0006 + 2.0 * 0.0006) / 0.0012 / 4.0 - 2);
    EXPECT_DOUBLE_EQ(s.score, s.S0);
    EXPECT_GT(s.score, -2);
    EXPECT_LT(s.score, -1);
    for (size_t i = 1; i < sim.particles.records.size(); i++)
        EXPECT_LE(sim.particles.records[i - 1].z, sim.particles.records[i].z);

    // F = 0.0012 finished muons: 0.12.
    sim.particles = ParticleStore{};
    muon(MUPLUS, PARTICLE_FINISHED, 0.0012, 3.9);
    muon(MUPLUS, PARTICLE_STOPPED, 0.9988, 1.0);
    EXPECT_NEAR(Simulation_score(&sim), 0.12, 1e-12);
}

// The counting error of the score is the binomial one for equal weights,
// 100 sqrt(p (1 - p) / N), and 0 where the score is no share through.
TEST_F(Tracker, ScoreErrorIsTheBinomialOne)
{
    machine = testmachine_channel(&sim, 4, 1.0, 0.5, 0);
    struct {
        int n, through;
        double error;
    } cases[] = {
        {1000, 100, 100 * std::sqrt(0.1 * 0.9 / 1000)},
        {400, 200, 100 * std::sqrt(0.5 * 0.5 / 400)},
        {2000, 1, 0}, // F = 0.0005: the score blends toward the shortfall
        {10, 0, 0},
    };
    for (const auto& c : cases) {
        sim.particles = ParticleStore{};
        for (int i = 0; i < c.n; i++) {
            Particle* p = Simulation_createparticle(&sim, MUPLUS, (uint32_t)i);
            p->state = i < c.through ? PARTICLE_FINISHED : PARTICLE_STOPPED;
            p->weight = 1.0 / c.n;
        }
        EXPECT_NEAR(Simulation_scoreerror(&sim), c.error, 1e-9 + 1e-9 * c.error) << c.through << " of " << c.n;
    }
    // Pions through count for nothing.
    sim.particles = ParticleStore{};
    for (int i = 0; i < 100; i++) {
        Particle* p = Simulation_createparticle(&sim, i < 50 ? PIPLUS : MUPLUS, (uint32_t)i);
        p->state = i < 60 ? PARTICLE_FINISHED : PARTICLE_STOPPED;
        p->weight = 0.01;
    }
    EXPECT_NEAR(Simulation_scoreerror(&sim), 100 * std::sqrt(10 * 1e-4 * 0.9), 1e-9);
}

// ---- threads ----

TEST(Threads, WorkerCount)
{
    struct Case {
        size_t active;
        bool threads;
        int configured, perthread, n;
    } cases[] = {
        {250, true, 8, 100, 3}, {99, true, 8, 100, 1}, {250, true, 1, 100, 1},
        {250, false, 8, 100, 1}, {100000, true, 8, 100, 8}, {0, true, 8, 100, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(worker_count(c.active, c.threads, c.configured, c.perthread), c.n) << c.active;
}

TEST(Threads, ChunksAndBlockLengths)
{
    // Chunk sizes: set, or about sixteen chunks per worker in whole lane batches
    // from one batch to 64 records.
    EXPECT_EQ(chunk_size(1000, 4, 5), 5u);
    EXPECT_EQ(chunk_size(100, 4, 0), (size_t)LANES_MAX);
    EXPECT_EQ(chunk_size(10000, 15, 0) % LANES_MAX, 0u);
    EXPECT_LE(chunk_size(10000, 15, 0), 41u);
    EXPECT_EQ(chunk_size(1000000, 15, 0), 64u);
    EXPECT_GE(chunk_size(1u << 30, 15, 0), 1025u); // the counter holds at most 2^20 - 1 chunks
    EXPECT_EQ(chunk_size(1u << 30, 15, 0) % LANES_MAX, 0u);
    EXPECT_EQ(chunk_size(1u << 30, 15, 7), 1025u);

    // Chunk starts cover the records once, in order; chunks are never above the
    // size; with several workers and shrinking, the last ones are single lane
    // batches (bar the remainder), else all but the last have the size.
    struct Starts {
        size_t nactive;
        int workers;
        size_t chunk;
        bool shrink;
    } starts[] = {{10000, 15, 32, true}, {10000, 15, 32, false}, {10000, 1, 64, true}, {100, 4, 16, true},
                  {7, 3, 16, true},      {1000, 4, 5, false},    {1, 8, 64, true}};
    for (const Starts& c : starts) {
        std::vector<size_t> at;
        chunk_starts(c.nactive, c.workers, c.chunk, c.shrink, &at);
        SCOPED_TRACE(testing::Message() << c.nactive << " records, " << c.workers << " workers, chunks of " << c.chunk
                                        << (c.shrink ? ", shrinking" : ""));
        ASSERT_GE(at.size(), 2u);
        EXPECT_EQ(at.front(), 0u);
        EXPECT_EQ(at.back(), c.nactive);
        const bool shrinks = c.shrink && c.workers > 1;
        for (size_t i = 0; i + 1 < at.size(); i++) {
            const size_t size = at[i + 1] - at[i];
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, c.chunk);
            if (!shrinks && i + 2 < at.size()) {
                EXPECT_EQ(size, c.chunk);
            }
            if (shrinks && i + 2 < at.size()) {
                EXPECT_EQ(size % LANES_MAX, 0u);
            }
        }
        if (shrinks && c.nactive >= 10 * c.chunk * (size_t)c.workers) {
            EXPECT_EQ(at[at.size() - 2] - at[at.size() - 3], (size_t)LANES_MAX);
        }
    }

    // A block stops at the step that reaches t_max and at a requested step count.
    Simulation sim;
    sim.t = 0;
    sim.dt = 0.1;
    sim.t_max = 0.35;
    sim.steps = 7;
    struct Case {
        int wanted;
        uint64_t endstep;
        int steps;
    } cases[] = {{1, 0, 1}, {2, 0, 2}, {100, 0, 4}, {0, 0, 1}, {100, 9, 2}, {100, 7, 4}, {3, 20, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(Simulation_blocksteps(&sim, c.wanted, c.endstep), c.steps) << c.wanted << " " << c.endstep;
    // Steps to the next refresh (step counter a multiple of the bounds-loop count).
    sim.boundsloop = 10;
    for (auto [steps, n] : {std::pair{7, 4}, {10, 1}, {11, 10}, {0, 1}}) {
        sim.steps = (uint64_t)steps;
        EXPECT_EQ(Simulation_stepstorefresh(&sim), n) << steps;
    }
    sim.boundsloop = 1;
    EXPECT_EQ(Simulation_stepstorefresh(&sim), 1);
}

// ---- a whole run ----

// A pion beam through a channel of uniform fields, with bore losses and decays
// into muons (n_decays 2), in blocks of up to blocksteps steps and chunks of the
// given size (0: chosen): the final store, work counter and loss tallies.
struct RunResult {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, int, std::vector<unsigned char>>> beam;
    double work;
    std::vector<double> losses;
    double score;
    int daughters = 0;
    uint64_t steps = 0;
};

RunResult collect(Simulation* sim, Cell* m);

// The run with the run's own tracker settings, leaving the process's as they are.
RunResult runwith(const TrackerSettings& ts, int blocksteps)
{
    Simulation sim;
    Simulation_setdefaults(&sim);
    sim.runseed = 12345;
    sim.dt = 1e-10;
    sim.n_decays = 2;
    CellPtr m = testmachine_channel(&sim, 6, 2.0, 0.3, 0.12);
    for (int i = 1; i < 6; i += 2)
        testmachine_setfield(m->children[(size_t)i], 0, 0, 1.0 + 0.2 * i);
    const double p = 200 * JOULES_PER_MEV / SPEED_OF_LIGHT;
    for (int i = 0; i < 200; i++) {
        double fx = ((i * 37) % 101) / 100.0 - 0.5, fy = ((i * 61) % 103) / 102.0 - 0.5;
        Particle* q = Simulation_createparticlenear(&sim, PIPLUS, (uint32_t)i, 0.2 * fx, 0.2 * fy, 0.0);
        q->Ux = 0.2 * fy * p / species_mass(PIPLUS);
        q->Uy = -0.2 * fx * p / species_mass(PIPLUS);
        q->Uz = p / species_mass(PIPLUS);
        q->weight = 1.0 / 200;
        q->releasetime = (i % 7) * 0.3e-10;
    }
    sim.tracker = ts;
    sim.t_max = 3e-8;
    while (sim.t < sim.t_max && sim.particles.activeend > 0) {
        if (blocksteps == 1)
            Simulation_advance_t(&sim, true, STEP_NORMAL, true);
        else
            Simulation_advance_block(&sim, true, STEP_NORMAL, true, Simulation_blocksteps(&sim, blocksteps));
    }
    return collect(&sim, m.get());
}

RunResult run(int threads, int blocksteps = 1, int chunk = 0)
{
    threadcount = threads;
    particlesperthread = 20;
    chunkparticles = chunk;
    RunResult r = runwith(TrackerSettings{}, blocksteps);
    chunkparticles = 0;
    threadcount = 1;
    particlesperthread = 100;
    return r;
}

// The final store (scalar fields, byte for byte), work counter, loss tallies of
// the machine's cells, score and step count of a run.
RunResult collect(Simulation* simp, Cell* m)
{
    Simulation& sim = *simp;
    RunResult r;
    r.steps = sim.steps;
    r.work = sim.work;
    for (Cell* c : m->children)
        r.losses.insert(r.losses.end(), c->rt.losses, c->rt.losses + 4);
    for (const Particle& q : sim.particles.records) {
        Particle scalars{};
        Particle_copystate(&scalars, &q);
        std::vector<unsigned char> bytes((const unsigned char*)&scalars,
                                         (const unsigned char*)&scalars + offsetof(Particle, beamline));
        r.beam.emplace_back(q.id, q.seed, q.sequence, q.state, bytes);
        r.daughters += q.species == MUPLUS;
    }
    r.score = Simulation_score(&sim);
    return r;
}

TEST(Threads, SameSeedSameBeamWhateverTheThreadCount)
{
    RunResult one = run(1);
    int stopped = 0;
    for (const auto& q : one.beam)
        stopped += std::get<3>(q) == PARTICLE_STOPPED;
    // The run exercises decays, bore losses and new particles.
    EXPECT_GT(one.beam.size(), 200u);
    EXPECT_GT(one.daughters, 20);
    EXPECT_GT(stopped, 0);
    EXPECT_GT(one.work, 0);
    for (int threads : {2, 3, 8}) {
        RunResult other = run(threads);
        ASSERT_EQ(other.beam.size(), one.beam.size()) << threads;
        EXPECT_TRUE(other.beam == one.beam) << threads;
        EXPECT_EQ(other.work, one.work);
        EXPECT_TRUE(other.losses == one.losses);
        EXPECT_EQ(other.score, one.score);
    }
}

// In blocks of many steps, whatever the thread count and the chunk size, the run
// ends as step by step: the same store in the same order, the same tallies, work
// counter, step count and score, to the bit.
TEST(Threads, BlocksEndAsStepByStepWhateverTheSplit)
{
    RunResult stepwise = run(1);
    struct Case {
        int threads, steps, chunk;
    } cases[] = {{1, 37, 0}, {2, 37, 0}, {3, 37, 5}, {8, 37, 0}, {8, 37, 5}, {1, 300, 3}, {4, 2, 64}, {7, 1000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, blocks of " << c.steps << ", chunks of " << c.chunk);
        RunResult other = run(c.threads, c.steps, c.chunk);
        ASSERT_EQ(other.beam.size(), stepwise.beam.size());
        EXPECT_TRUE(other.beam == stepwise.beam);
        EXPECT_EQ(other.work, stepwise.work);
        EXPECT_TRUE(other.losses == stepwise.losses);
        EXPECT_EQ(other.score, stepwise.score);
        EXPECT_EQ(other.steps, stepwise.steps);
    }
}

// Runs advanced at the same time by threads of their own, each with its own
// thread count, chunking, lanes and block length (and a run of the mean-loss
// mode beside them), end with the bits each ends with alone: nothing of one
// run's blocks reaches another's.
TEST(Threads, RunsSideBySideEndAsAlone)
{
    particlesperthread = 20;
    const RunResult alone = runwith(TrackerSettings{1, -1, -1}, 1);
    struct Case {
        TrackerSettings ts;
        int steps;
    } cases[] = {{{1, -1, -1}, 37}, {{3, 5, -1}, 37}, {{4, 0, 0}, 300}, {{2, 1, 1}, 2}, {{1, 0, 0}, 1000}};
    const size_t n = std::size(cases);
    std::vector<RunResult> side(n);
    std::vector<std::thread> runs;
    std::atomic<bool> meanloss{true};
    std::thread other([&] {
        // Blocks in the mode whose scattering is deterministic, all the while.
        Simulation sim;
        Simulation_setdefaults(&sim);
        CellPtr m = testmachine_channel(&sim, 2, 1.0, 0.3, 0.12);
        while (meanloss.load()) {
            if (sim.particles.activeend == 0)
                testmachine_capturebeam(&sim, 50);
            Simulation_advance_block(&sim, true, STEP_SYNC, true, 5);
        }
    });
    for (size_t i = 0; i < n; i++)
        runs.emplace_back([&, i] { side[i] = runwith(cases[i].ts, cases[i].steps); });
    for (std::thread& t : runs)
        t.join();
    meanloss.store(false);
    other.join();
    particlesperthread = 100;
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        ASSERT_EQ(side[i].beam.size(), alone.beam.size());
        EXPECT_TRUE(side[i].beam == alone.beam);
        EXPECT_EQ(side[i].work, alone.work);
        EXPECT_TRUE(side[i].losses == alone.losses);
        EXPECT_EQ(side[i].score, alone.score);
        EXPECT_EQ(side[i].steps, alone.steps);
    }
}

// ---- lanes ----

// Pions with wide angles through solenoids tapering from 5 T to 2 T, decaying
// into muons, some stopped on the coils; one solenoid switches off within a
// step, another is off over a window that ends within a step; without a bore and
// with one that stops many particles after long flights in a cell: advanced in
// lanes and on the scalar path, on one thread and on several, the runs end with
// the same bits.
TEST(Lanes, SameBitsAsTheScalarPathWhateverTheThreads)
{
    uint64_t inlanes = 0; // steps the last run took in lanes
    double bore = 0;
    auto run = [&](bool scalar, int threads) {
        Simulation sim;
        Simulation_setdefaults(&sim);
        sim.runseed = 5;
        CellPtr m = testmachine_solenoids(&sim, 8, 5.0, 2.0, bore);
        SolenoidRTD* off = reinterpret_cast<SolenoidRTD*>(m->children[1]->rt.rtd);
        off->offtime = sim.t + 260.25 * sim.dt;
        SolenoidRTD* window = reinterpret_cast<SolenoidRTD*>(m->children[3]->rt.rtd);
        window->offtime = sim.t + 20 * sim.dt;
        window->ontime = sim.t + 200.75 * sim.dt;
        testmachine_capturebeam(&sim, 300);
        lanesoff = scalar;
        threadcount = threads;
        particlesperthread = 20;
        const uint64_t before = lanesteps.load();
        for (int i = 0; i < 12 && sim.particles.activeend > 0; i++)
            Simulation_advance_block(&sim, true, STEP_NORMAL, true, 25);
        RunResult r = collect(&sim, m.get());
        inlanes = lanesteps.load() - before;
        lanes_force(0);
        threadcount = 1;
        particlesperthread = 100;
        return r;
    };
    int unbored = 0; // particles stopped without a bore
    for (double b : {0.0, 0.2}) {
        SCOPED_TRACE(b);
        bore = b;
        RunResult scalar = run(true, 1);
        EXPECT_EQ(inlanes, 0u);
        int stopped = 0;
        for (const auto& q : scalar.beam)
            stopped += std::get<3>(q) == PARTICLE_STOPPED;
        EXPECT_GT(scalar.daughters, 0) << "decays made muons";
        EXPECT_GT(stopped, 0);
        if (b == 0)
            unbored = stopped;
        else
            EXPECT_GT(stopped, unbored + 20) << "the bore stopped many";
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            RunResult lanes = run(false, threads);
            EXPECT_GT(inlanes, 300u * 50) << "most steps were taken in lanes";
            ASSERT_EQ(lanes.beam.size(), scalar.beam.size());
            EXPECT_TRUE(lanes.beam == scalar.beam);
            EXPECT_EQ(lanes.work, scalar.work);
            EXPECT_TRUE(lanes.losses == scalar.losses);
            EXPECT_EQ(lanes.score, scalar.score);
        }
    }
}

// Each lane at its own time and with its own step, as the rounds of scattering
// run the integrator: with every instruction set, each particle ends with the
// bits the scalar integrator gives it, also where a solenoid switches off before,
// within or after the lane's step.
TEST(Lanes, OwnTimesAndStepsGiveTheScalarIntegratorsBits)
{
    Simulation sim;
    Simulation_setdefaults(&sim);
    CellPtr m = testmachine_solenoids(&sim, 2, 5.0, 3.0);
    reinterpret_cast<SolenoidRTD*>(m->children[1]->rt.rtd)->offtime = 1e-11;
    const double U = 200 * JOULES_PER_MEV / SPEED_OF_LIGHT / species_mass(PIPLUS);
    for (int i = 0; i < LANES_MAX; i++) {
        Particle* q = Simulation_createparticlenear(&sim, PIPLUS, (uint32_t)i, 0.02 * i - 0.15, 0.1 - 0.01 * i,
                                                    0.45 + 0.04 * i);
        q->Ux = 0.3 * U;
        q->Uy = -0.2 * U * (i % 3);
        q->Uz = U;
    }
    // Start and step of each lane: the switch after, across each stage, at the start, before.
    const double steps[][2] = {{0, 1e-11},       {0.2e-11, 1e-11}, {0.6e-11, 1e-11}, {0.99e-11, 2e-13},
                               {1e-11, 1e-11},   {0.5e-11, 0},     {0, 3e-13},       {1.2e-11, 4e-12},
                               {0.95e-11, 1e-12}};
    const int nsteps = (int)(sizeof steps / sizeof steps[0]);
    foreachlanetarget([&] {
        LaneBatch b;
        b.perlane = true;
        for (int i = 0; i < LANES_MAX; i++) {
            const Particle* q = &sim.particles.records[(size_t)i];
            ASSERT_TRUE(lanes_addat(&b, q, Particle_nearbylist(q), steps[i % nsteps][0], steps[i % nsteps][1]));
            EXPECT_GT(b.ncomp[i], 0);
        }
        lanes_rk4(&b);
        for (int i = 0; i < LANES_MAX; i++) {
            const Particle* q = &sim.particles.records[(size_t)i];
            Particle scalar, lane;
            Particle_copystate(&scalar, q);
            Particle_copystate(&lane, q);
            Particle_rk4(&scalar, Particle_nearbylist(q), steps[i % nsteps][0], steps[i % nsteps][1]);
            lanes_store(&b, i, &lane);
            const double got[7] = {lane.x, lane.y, lane.z, lane.Ux, lane.Uy, lane.Uz, lane.propertime};
            const double want[7] = {scalar.x, scalar.y, scalar.z, scalar.Ux, scalar.Uy, scalar.Uz, scalar.propertime};
            for (int f = 0; f < 7; f++)
                EXPECT_EQ(got[f], want[f]) << "lane " << i << ", value " << f << " of x, y, z, U, proper time";
        }
    });
}

// Bending magnets in the lanes' lists, alone, after and before a solenoid, two
// of them (one turned), in either order: with every instruction set, each
// particle ends with the bits of the scalar integrator, at heights in each band
// between the map's planes, on and across the planes, below the mid-plane,
// above the top plane, and outside the grid; a batch's bits for the magnets say
// that nothing of theirs can be met.
class LanesWithMaps : public InTempFolder {};

TEST_F(LanesWithMaps, BendingMagnetsGiveTheScalarIntegratorsBits)
{
    // Planes of a field that varies along both grid directions and with height.
    for (int n = 0; n < BMAP_PLANES; n++) {
        std::string t;
        for (int k = 0; k < 8; k++)
            t += "header\n";
        for (int j = 0; j < BMAP_NODES; j++)
            for (int i = 0; i < BMAP_NODES; i++) {
                char line[200];
                snprintf(line, sizeof line, "%.9g 0 %.9g %.9g %.9g %.9g\n", 0.05 * (i + j) - 2.45, 0.05 * (i - j),
                         900 * std::sin(0.13 * i + 0.07 * j + n), 4000 + 700 * std::cos(0.09 * (i - j) + 0.5 * n),
                         300 * std::sin(0.011 * i * j - n));
                t += line;
            }
        write(("datafiles/p" + std::to_string(n) + ".txt").c_str(), t);
    }
    Frame turned = Frame_identity();
    turned.pos.x = 0.1;
    turned.pos.z = 1.6;
    turned.m.m[6] = std::sin(0.4);
    turned.m.m[8] = std::cos(0.4);
    CellPtr bends[2] = {testcell("bend", "BMagnet"), testcell("~bend", "BMagnet", turned)};
    for (CellPtr& c : bends) {
        for (int n = 0; n < BMAP_PLANES; n++)
            Cell_setstr(c.get(), ("File" + std::to_string(n + 1)).c_str(), ("p" + std::to_string(n) + ".txt").c_str());
        Cell_setnum(c.get(), "field", 1.3);
        c->rt.ctype = &bmagnet_type;
        bmagnet_type.readcell(c.get(), nullptr);
    }
    ASSERT_TRUE(BMagnet_mapsloaded());
    CellPtr sol = testcell("sol", "solenoid");
    Cell_setnum(sol.get(), "radius", 0.3);
    Cell_setnum(sol.get(), "length", 1.0);
    Cell_setnum(sol.get(), "field", 2.5);
    sol->rt.ctype = &solenoid_type;
    solenoid_type.readcell(sol.get(), nullptr);
    Cell* const lists[][3] = {{bends[0].get()},
                              {bends[0].get(), sol.get()},
                              {sol.get(), bends[1].get(), bends[0].get()},
                              {bends[1].get(), bends[0].get()}};
    const int counts[] = {1, 2, 3, 2};
    // Heights: each band, just below and on each plane, across a plane within
    // the step, below the mid-plane, above the top plane.
    const double ys[LANES_MAX] = {0,      0.02,  -0.03, 0.05,  0.0499999, 0.07,  0.1,   -0.11,
                                  0.1299, 0.13,  0.14,  -0.149, 0.16,     0.049, -0.05, 0.12};
    const double U = 200 * JOULES_PER_MEV / SPEED_OF_LIGHT / species_mass(MUPLUS);
    std::vector<Particle> ps;
    for (int i = 0; i < LANES_MAX; i++) {
        Particle q = Particle_new((uint32_t)i, 1);
        q.species = MUPLUS;
        q.x = 0.3 * std::sin(1.7 * i);
        q.y = ys[i];
        q.z = i == 7 ? 4.0 : 0.2 + 0.09 * i; // lane 7 outside both grids
        q.Ux = 0.2 * U * std::cos(i);
        q.Uy = i == 13 ? 0.3 * U : 0.01 * U * (i % 3 - 1);
        q.Uz = U;
        ps.push_back(q);
    }
    auto nearby = [&](int i) { return Nearby{lists[i % 4], counts[i % 4]}; };
    foreachlanetarget([&] {
        for (bool perlane : {false, true}) {
            SCOPED_TRACE(perlane ? "own times and steps" : "one time and step");
            LaneBatch b;
            b.perlane = perlane;
            b.t = 0;
            b.h = 2e-11;
            for (int i = 0; i < LANES_MAX; i++) {
                const double t = perlane ? 1e-12 * i : 0, h = perlane ? 1e-11 + 1e-12 * i : 2e-11;
                ASSERT_TRUE(perlane ? lanes_addat(&b, &ps[(size_t)i], nearby(i), t, h)
                                    : lanes_add(&b, &ps[(size_t)i], nearby(i)));
            }
            lanes_rk4(&b);
            int bent = 0;
            for (int i = 0; i < LANES_MAX; i++) {
                Particle scalar = ps[(size_t)i], lane = ps[(size_t)i];
                Particle_rk4(&scalar, nearby(i), perlane ? 1e-12 * i : 0, perlane ? 1e-11 + 1e-12 * i : 2e-11);
                lanes_store(&b, i, &lane);
                const double got[7] = {lane.x, lane.y, lane.z, lane.Ux, lane.Uy, lane.Uz, lane.propertime};
                const double want[7] = {scalar.x,  scalar.y,  scalar.z,         scalar.Ux,
                                        scalar.Uy, scalar.Uz, scalar.propertime};
                for (int f = 0; f < 7; f++)
                    EXPECT_EQ(got[f], want[f]) << "lane " << i << ", value " << f << " of x, y, z, U, proper time";
                bent += lane.Ux != ps[(size_t)i].Ux;
                if (!perlane)
                    for (int k = 0; k < counts[i % 4]; k++)
                        if (b.bends[i] >> k & 1) {
                            EXPECT_TRUE(b.far[i] >> k & 1) << "lane " << i << ", component " << k;
                        }
            }
            EXPECT_GE(bent, 12) << "most lanes met a field";
        }
    });
}

} // namespace
