// Scattering tables: loading, sharing by pattern, the errors of broken tables,
// the random interpolation between points and the rounds of the advance.
#include "tracking/scatter.h"

#include "tests/tracking/componenttest.h"
#include "tests/tracking/scattertable.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

class ScatterTables : public InTempFolder {};

const std::vector<TestPoint> three = {
    {10, 1, 0.5, 0.25, {{2, 0.5f, 0.1f, 2}, {1, 1, 0, 1}, {0.5f, 0, 0.3f, 9}}},
    {20, 2, 0.6, 0.35, {{4, 0.25f, 0, 3}}},
    {40, 3, 0.7, 0.45, {{0, 0, 0, 0}, {8, 0.125f, 0, 2}}},
};

TEST_F(ScatterTables, LoadsPointsRatesAndMeanLoss)
{
    writetesttable("datafiles/abs_%d.dat", three);
    // A gap in the numbering ends the table; a record remainder is ignored.
    write("datafiles/abs_5.dat", testrecordbytes({{1, 1, 1, 1}}));
    std::string bytes = testrecordbytes(three[1].records) + "xyz";
    write("datafiles/abs_2.dat", bytes);
    const ScatterTable* t = scattertable_forpattern("abs_%d.dat");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->N, 3);
    EXPECT_EQ(t->points[1].events.size(), 1u);
    EXPECT_EQ(t->points[0].p, 10);
    EXPECT_EQ(t->points[2].tau2, 0.45);
    EXPECT_EQ(t->points[0].cumulative, (std::vector<double>{2, 3, 3.5}));
    EXPECT_EQ(t->points[2].cumulative, (std::vector<double>{0, 8}));
    EXPECT_DOUBLE_EQ(t->points[0].M, 1 + 2 * 0.5 + 1);
    EXPECT_DOUBLE_EQ(t->points[1].M, 2 + 1);
    EXPECT_DOUBLE_EQ(t->points[2].M, 3 + 1);
    // Kinds 1..6 are counted; 0 and 9 are not.
    EXPECT_EQ(t->kindcounts[1], 1);
    EXPECT_EQ(t->kindcounts[2], 2);
    EXPECT_EQ(t->kindcounts[3], 1);
    EXPECT_EQ(t->kindcounts[0], 0);
    // Shared by pattern, ASCII case ignored ('\' is the lattice's separator).
    EXPECT_EQ(scattertable_forpattern("ABS_%d.DAT"), t);
    EXPECT_EQ(scatteradvance, &Particle_scatter);
    // No file 1: a table of no points.
    const ScatterTable* none = scattertable_forpattern("missing_%d.dat");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->N, 0);
}

TEST_F(ScatterTables, BrokenTablesAreFatalAndNameTheFile)
{
    struct Case {
        const char* pattern;
        const char* setup; // which file is broken
        const char* message;
    } cases[] = {
        {"noindex_%d.dat", "noindex", "\\[FATAL\\] Could not open scattering table index datafiles/noindex_0.dat"},
        {"short_%d.dat", "short", "\\[FATAL\\] Scattering table index datafiles/short_0.dat holds fewer than 3"},
        {"empty_%d.dat", "empty", "\\[FATAL\\] Scattering table file datafiles/empty_2.dat holds no event record"},
        {"negrate_%d.dat", "negrate",
         "\\[FATAL\\] Scattering table file datafiles/negrate_2.dat: record 2 has a rate of -1 per metre, not a finite"},
        {"infrate_%d.dat", "infrate", "Scattering table file datafiles/infrate_2.dat: record 2 has a rate of inf per metre"},
        {"nanrate_%d.dat", "nanrate", "Scattering table file datafiles/nanrate_2.dat: record 2 has a rate of nan per metre"},
        {"nonumber.dat", "", "\\[FATAL\\] Scattering table name datafiles/nonumber.dat must hold one %d"},
        {"two_%d_%d.dat", "", "must hold one %d"},
        {"fmt_%s_%d.dat", "", "must hold one %d"},
        {"..\\up_%d.dat", "", "\\[FATAL\\] Scattering table name ..\\\\up_%d.dat is not a file of the data folder"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pattern);
        std::string pattern = std::string("datafiles/") + k.pattern;
        if (*k.setup)
            writetesttable(pattern.c_str(), three);
        char name[200];
        if (!strcmp(k.setup, "noindex")) {
            snprintf(name, sizeof name, pattern.c_str(), 0);
            platform_removefile(name);
        } else if (!strcmp(k.setup, "short")) {
            snprintf(name, sizeof name, pattern.c_str(), 0);
            write(name, "10 1 0.5 0.25\n20\t2\t0.6\t0.35\n40 3 0.7\n");
        } else if (!strcmp(k.setup, "empty")) {
            snprintf(name, sizeof name, pattern.c_str(), 2);
            write(name, "abc");
        } else if (strstr(k.setup, "rate")) { // the second record of point 2 (a negative one never ends the advance)
            snprintf(name, sizeof name, pattern.c_str(), 2);
            float rate = k.setup[0] == 'n' && k.setup[1] == 'e' ? -1.0f : k.setup[0] == 'i' ? INFINITY : NAN;
            write(name, testrecordbytes({{4, 0.25f, 0, 3}, {rate, 0.25f, 0, 3}}));
        }
        EXPECT_EXIT(
            {
                dup2(2, 1);
                scattertable_forpattern(k.pattern);
            },
            testing::ExitedWithCode(1), k.message);
    }
}

TEST_F(ScatterTables, ChoosesNeighboursByRandomLinearInterpolation)
{
    writetesttable("datafiles/choose_%d.dat", three);
    const ScatterTable* t = scattertable_forpattern("choose_%d.dat");
    ASSERT_NE(t, nullptr);
    Particle p = testparticle(MUPLUS, Vec{0, 0, 0}, Vec{0, 0, 1e8});
    // Outside the range no draw is taken; the last point itself is above.
    for (double m : {9.99, 0.0, -1.0}) {
        EXPECT_EQ(ScatterTable_choose(t, m, &p), SCATTER_BELOW);
    }
    EXPECT_EQ(ScatterTable_choose(t, 40, &p), SCATTER_ABOVE);
    EXPECT_EQ(ScatterTable_choose(t, 1e9, &p), SCATTER_ABOVE);
    EXPECT_EQ(p.sequence, 0u);
    // The first point itself uses the second with probability 0.
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(ScatterTable_choose(t, 10, &p), 0);
    EXPECT_EQ(p.sequence, 200u);
    // A quarter of the way from 20 to 40: the upper point a quarter of the time.
    int upper = 0;
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        int k = ScatterTable_choose(t, 25, &p);
        ASSERT_TRUE(k == 1 || k == 2);
        upper += k == 2;
    }
    EXPECT_NEAR(upper / (double)n, 0.25, 0.01);
}

// The point a momentum chooses is the one the bisection of all the points
// chooses, with or without the guide: at, just beside and between the points,
// outside the range, at 0, below 0, not a number; in a table of twenty points a
// decade, one with repeated and crowded points, and two that get no guide (too
// wide a range; points out of order).
TEST_F(ScatterTables, GuideChoosesThePointTheBisectionChooses)
{
    std::vector<double> decades;
    for (int i = 0; i <= 60; i++)
        decades.push_back(10 * std::pow(10.0, i / 20.0));
    std::vector<double> crowded{1, 1, 1.0000001, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 2, 2, 2, 3, 1e3, 1e3};
    for (int i = 0; i < 40; i++)
        crowded.push_back(4 + i * 1e-3);
    std::sort(crowded.begin(), crowded.end());
    const struct {
        const char* pattern;
        std::vector<double> p;
        bool guided;
    } tables[] = {{"guide_decades_%d.dat", decades, true},
                  {"guide_crowded_%d.dat", crowded, true},
                  {"guide_wide_%d.dat", {1e-300, 1, 1e300}, false},
                  {"guide_unordered_%d.dat", {5, 10, 7, 20}, false}};
    for (const auto& table : tables) {
        std::vector<TestPoint> points;
        for (double p : table.p)
            points.push_back({p, 1, 0.5, 0.25, {{1, 0.5f, 0.1f, 2}}});
        writetesttable((std::string("datafiles/") + table.pattern).c_str(), points);
        const ScatterTable* t = scattertable_forpattern(table.pattern);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(!t->guide.empty(), table.guided) << table.pattern;
        ScatterTable plain = *t;
        plain.guide.clear();
        std::vector<double> momenta{0, -0.0, -5, NAN, HUGE_VAL, -HUGE_VAL, 1e-310, 1e308};
        for (size_t i = 0; i < table.p.size(); i++) {
            const double p = table.p[i];
            momenta.insert(momenta.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), 0.25 * p, 4 * p});
            if (i + 1 < table.p.size())
                momenta.push_back(0.5 * (p + table.p[i + 1]));
        }
        uint32_t u = 1;
        for (int i = 0; i < 2000; i++) {
            u = u * 1664525u + 1013904223u;
            momenta.push_back(table.p.front() * 0.5 * std::pow(4 * table.p.back() / table.p.front(), u / 4294967296.0));
        }
        Particle guided = testparticle(MUPLUS, Vec{0, 0, 0}, Vec{0, 0, 1e8}, 3), bisected = guided;
        for (double m : momenta) {
            ASSERT_EQ(ScatterTable_choose(t, m, &guided), ScatterTable_choose(&plain, m, &bisected))
                << table.pattern << " " << m;
            ASSERT_EQ(guided.sequence, bisected.sequence) << table.pattern << " " << m;
        }
    }
}

TEST_F(ScatterTables, RoundsOfTheAdvance)
{
    // Point 1 has no events and no continuous effect; point 2 has a certain,
    // large loss with a frequent event.
    writetesttable("datafiles/rounds_%d.dat", {{1, 0, 0, 0, {{0, 0, 0, 0}}},
                                                {1e5, 0, 0, 0, {{0, 0, 0, 0}}},
                                                {2e5, 0, 0, 0, {{1000, 10, 5, 2}}},
                                                {1e7, 0, 0, 0, {{1000, 10, 5, 2}}}});
    const ScatterTable* t = scattertable_forpattern("rounds_%d.dat");
    ASSERT_NE(t, nullptr);
    species_build();
    const double kappa = scatter_kappa(species_mass(MUPLUS));
    // Inside the zero-rate, zero-loss region: exactly the integrator's path and U.
    Particle p = testparticle(MUPLUS, Vec{0, 0, 0}, Vec{0.3e8, 0, 1e3 / kappa});
    Particle free = flown(p, 0, 1e-9);
    p.nearbycount = 0;
    Particle_scatter(&p, Nearby{nullptr, 0}, 0, 1e-9, t);
    EXPECT_EQ(p.state, 0);
    EXPECT_EQ(p.z, free.z);
    EXPECT_EQ(p.Ux, free.Ux);
    EXPECT_EQ(p.Uz, free.Uz);
    EXPECT_GT(p.sequence, 0u) << "draws are consumed even when nothing happens";
    // Out of the range: below gives ScatterSlow, at the last point ScatterFast.
    Particle slow = testparticle(MUPLUS, Vec{0, 0, 0}, Vec{0, 0, 0.5 / kappa});
    Particle_scatter(&slow, Nearby{nullptr, 0}, 0, 1e-9, t);
    EXPECT_EQ(slow.state, PARTICLE_SCATTERSLOW);
    Particle fast = testparticle(MUPLUS, Vec{0, 0, 0}, Vec{0, 0, 1e7 / kappa});
    Particle_scatter(&fast, Nearby{nullptr, 0}, 0, 1e-9, t);
    EXPECT_EQ(fast.state, PARTICLE_SCATTERFAST);
    // In the eventful region (1000 events per metre of 10 MeV/c each): over a
    // metre the momentum falls by about 10 GeV/c less the straggling of the count.
    Particle ev = testparticle(MUPLUS, Vec{0, 0, 0}, Vec{0, 0, 5e6 / kappa}, 7);
    const double P0 = 5e6;
    Particle_scatter(&ev, Nearby{nullptr, 0}, 0, 1 / SPEED_OF_LIGHT, t);
    ASSERT_EQ(ev.state, 0);
    const double P1 = kappa * std::sqrt(ev.Ux * ev.Ux + ev.Uy * ev.Uy + ev.Uz * ev.Uz);
    EXPECT_NEAR(P0 - P1, 1e4, 5 * std::sqrt(1000.0) * 10);
    EXPECT_GT(ev.sequence, 1000u * 5) << "one round per event";
    // Deterministic: one round, the mean loss only, the direction kept.
    scatterdeterministic = true;
    Particle d = testparticle(MUPLUS, Vec{0, 0, 0}, Vec{0.6e6 / kappa, 0, 0.8e6 / kappa}, 8);
    Particle_scatter(&d, Nearby{nullptr, 0}, 0, 1e-9, t);
    scatterdeterministic = false;
    const double v = speed_fromUvector(0.6e6 / kappa, 0, 0.8e6 / kappa);
    const double P = kappa * std::sqrt(d.Ux * d.Ux + d.Uy * d.Uy + d.Uz * d.Uz);
    EXPECT_NEAR(P, 1e6 - 1e4 * v * 1e-9, 1e-9 * 1e6);
    EXPECT_NEAR(d.Ux / d.Uz, 0.75, 1e-15);
    EXPECT_GE(d.sequence, 5u);
    EXPECT_EQ((d.sequence - 2) % 3, 0u) << "table point, free path and the ball's draws, nothing else";
}

// Advances through a table with straggling, kicks and frequent events, each
// particle from its own place of its stream (odd, even, about to wrap past 2^32):
// the sequence number reached and the bits of U and the position, as worked out
// by drawing every number one at a time with hashrand. Any change to a draw, its
// sequence number or the order of the draws changes them.
TEST_F(ScatterTables, AdvanceGivesTheBitsOfDrawsOneAtATime)
{
    writetesttable("datafiles/bits_%d.dat",
                   {{50, 20, 4, 9, {{30, 0.5f, 2, 2}, {5, 3, 8, 1}, {0, 0, 0, 0}}},
                    {100, 25, 6, 12, {{40, 0.25f, 1.5f, 3}, {10, 2, 6, 1}}},
                    {200, 30, 9, 16, {{20, 1, 3, 2}, {20, 0.5f, 1, 3}, {2, 4, 10, 1}}},
                    {400, 35, 12, 20, {{60, 0.75f, 2.5f, 2}}}});
    const ScatterTable* t = scattertable_forpattern("bits_%d.dat");
    ASSERT_NE(t, nullptr);
    species_build();
    const double kappa = scatter_kappa(species_mass(MUPLUS));
    const struct {
        uint32_t id, sequence;
        double p, h; // MeV/c and s
        uint32_t sequenceafter;
        double after[6]; // U, then the position
    } cases[] = {
        {1, 0, 120, 1e-9, 146, {0x1.df6729fb87558p+24, -0x1.e3d7ae844b895p+24, 0x1.2559b04a921eap+28,
                                 0x1.08af6c5fa21e9p-5, -0x1.2dea5532c00ecp-5, 0x1.70178b0d2814ap-1}},
        {2, 7, 300, 2e-9, 385, {0x1.2867276e484d2p+26, -0x1.30e1c3031fe16p+24, 0x1.6fc33ac19aac3p+29,
                                 0x1.1589eae588bb9p-4, -0x1.79fde417a3c3ap-5, 0x1.0f28213402615p+0}},
        {3, 0xFFFFFFF3u, 90, 1e-9, 119, {0x1.613d6e7af9ccp+22, -0x1.e6fd54b2311a9p+22, 0x1.bf4667a1bff02p+27,
                                 0x1.0462d53dc2cabp-6, -0x1.de4ff90244709p-6, 0x1.60e9cd2c9829bp-1}},
        {4, 0xFFFFFFFEu, 250, 5e-10, 101, {0x1.8ef7024f63141p+26, -0x1.9cf1a91fa82f1p+24, 0x1.46284ef05690dp+29,
                                 0x1.bb156653b2f5dp-6, -0x1.a531f0f06c616p-6, 0x1.460357958ce63p-1}},
        {5, 1000, 380, 3e-9, 1833, {0x1.ce53087e8a0dbp+26, -0x1.8266a055c3473p+25, 0x1.b02b95e58b835p+29,
                                 0x1.d4cb63e6cfe0ap-4, -0x1.1020ff017c5f7p-4, 0x1.5aa42293226acp+0}},
    };
    for (const auto& c : cases) {
        const double P = c.p / kappa;
        Particle p = testparticle(MUPLUS, Vec{0.01, -0.02, 0.5}, Vec{0.1 * P, -0.05 * P, P}, c.id);
        p.sequence = c.sequence;
        p.nearbycount = 0;
        Particle_scatter(&p, Nearby{nullptr, 0}, 0, c.h, t);
        EXPECT_EQ(p.state, 0) << c.id;
        EXPECT_EQ(p.sequence, c.sequenceafter) << c.id;
        const double after[6] = {p.Ux, p.Uy, p.Uz, p.x, p.y, p.z};
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(after[k], c.after[k]) << c.id << " " << k;
    }
}

} // namespace
