// Genome making: each TrialType's defining property, the Random share, SetFromFile.
#include "core/numbers.h"
#include "results/distribution.h"
#include "results/optimiser.h"
#include "results/resultsfile.h"
#include "tempfolder.h"

#include <cmath>
#include <string>

namespace {

// Keeps "#" entries, so metadata in the literal text reaches the function under test.
Genome parse(const char* text)
{
    return Genome_parse(text, true);
}

// Takes a reference so that a temporary, such as the result of celleditat, can be passed straight
// in; Genome_text needs an address.
std::string text(const Genome& g)
{
    return Genome_text(&g);
}

// Gives -1 for a missing name, which would satisfy an upper bound such as the one on "b"; the
// count check in the mutate test guards against that.
int level(const Genome& g, const char* name)
{
    return Genome_get(&g, name);
}

TEST(TrialTypes, MutateMovesEachLevelLessThanHalfTheRange)
{
    seedrnd(7);
    Genome p = parse("a=700;b=300;c=500;");
    for (int trial = 0; trial < 500; trial++) {
        Genome c = mutate(p);
        ASSERT_EQ(c.count, 3);
        EXPECT_GE(level(c, "a"), 200); // every step is shorter than 500
        EXPECT_LE(level(c, "b"), 799);
    }
    Genome one = parse("a=000;");
    int moved = 0;
    for (int trial = 0; trial < 200; trial++)
        moved += level(mutate(one), "a") > 0 ? 1 : 0; // downward steps clamp to 0
    // With up and down equally likely, about 100 of the 200 steps go up; the bounds leave 50 on
    // either side.
    EXPECT_GT(moved, 50);
    EXPECT_LT(moved, 150);
}

TEST(TrialTypes, CrossoverInterpolateExtrapolate)
{
    seedrnd(3);
    // Parents without a shared name have nothing to cross, so the child is empty.
    EXPECT_EQ(crossover(parse("a=100;b=200;"), parse("c=300;d=400;")).count, 0);
    Genome a = parse("x=100;y=900;only=5;"), b = parse("x=300;y=100;");
    Genome c = crossover(a, b);
    EXPECT_EQ(c.count, 2);
    EXPECT_FALSE(Genome_has(&c, "only"));
    for (int k = 0; k < 50; k++) {
        Genome i = interpolate(a, b);
        EXPECT_TRUE(Genome_get(&i, "x") >= 100 && Genome_get(&i, "x") <= 300);
    }
    EXPECT_DOUBLE_EQ(extrapolateweight(0.75f), 1.5);
    for (int k = 0; k < 100; k++) {
        Genome e = extrapolate(parse("x=400;"), parse("x=600;"));
        int v = Genome_get(&e, "x");
        EXPECT_TRUE(v <= 400 || v >= 600) << v; // outside the segment
    }
}

TEST(TrialTypes, ExtremeMappings)
{
    seedrnd(11);
    // Away from the ends the level is stretched about 500: 500 + (750 - 500) * 2 = 1000, and 600
    // at strength 0.5 gives 550.
    EXPECT_EQ((int)extremelevel(750, 2), 1000); // stored as 999 by clamping
    EXPECT_EQ((int)extremelevel(250, 2), 0);
    for (int k = 0; k < 100; k++) {
        // Levels at the very ends vary instead: 0 lands below its stretched value of 250, and 999
        // above 500 + 499 * 0.5 = 749.5.
        double lo = extremelevel(0, 0.5), hi = extremelevel(999, 0.5);
        EXPECT_TRUE(lo >= 0 && lo < 250) << lo;
        EXPECT_TRUE(hi > 1000 - 250.5 && hi <= 1000) << hi;
    }
    EXPECT_EQ(extremelevel(600, 0.5), 550);
    EXPECT_EQ(extreme(Genome()).count, 0);
}

TEST(TrialTypes, TopoSmoothAndCellEdits)
{
    seedrnd(5);
    EXPECT_EQ(toposmooth(parse("alpha=100;beta=200;")).count, 0);
    // Only s1f and s2f form a family; smoothing keeps them within the family's own values, and
    // "other" passes through unchanged.
    Genome t = toposmooth(parse("s1f=100;s2f=300;other=7;"));
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(Genome_get(&t, "other"), 7);
    EXPECT_GE(Genome_get(&t, "s1f"), 100);
    EXPECT_LE(Genome_get(&t, "s2f"), 300);

    Genome p = parse("s1f=001;s2f=002;s3f=003;q=9;");
    // Type 10 doubles cell 2 and moves s3f up to s4f; type 11 deletes cell 2 and moves s3f down to
    // s2f. Entries outside the family stay as they are.
    EXPECT_EQ(text(celleditat(p, 10, "s", 2)), "s1f=001;s2f=002;s3f=002;s4f=003;q=009;");
    EXPECT_EQ(text(celleditat(p, 11, "s", 2)), "s1f=001;s2f=003;q=009;");
    EXPECT_EQ(text(celleditat(p, 12, "s", 2)), "s2f=001;s1f=002;s3f=003;q=009;"); // cells 2 and 1 swapped
    EXPECT_EQ(text(celleditat(p, 12, "s", 1)), "s2f=001;s1f=002;s3f=003;q=009;");
    EXPECT_EQ(celleditat(parse("s1f=1;t=2;"), 12, "s", 1).count, 0); // a family of one cell
    EXPECT_EQ(celledit(parse("a=1;b=2;"), 10).count, 0);             // no family
    // celledit picks the cell itself, but doubling either of the two gives three entries.
    Genome d = celledit(parse("s1f=001;s2f=002;"), 10);
    EXPECT_EQ(d.count, 3);
}

TEST(TrialTypes, RandomShareByCandidateCount)
{
    trialratios_reset();
    seedrnd(1);
    int saved[TRIALTYPE_COUNT];
    // The ratios are a global array, so they are put back at the end; otherwise later tests would
    // draw from the changed ones.
    std::copy(trialtyperatios, trialtyperatios + TRIALTYPE_COUNT, saved);
    // Forced Random trials while the Distribution cannot run: too few candidates, or
    // its ratio 0; none once it can (the built-in Random ratio is 0).
    for (int distribution : {200, 0})
        for (int n : {0, 1, 3, 10, 1000}) {
            trialtyperatios[TRIALTYPE_DISTRIBUTION] = distribution;
            int random = 0, draws = 20000;
            for (int k = 0; k < draws; k++)
                random += choosetrialtype(n) == 0 ? 1 : 0;
            bool forced = distribution == 0 || n < DISTRIBUTION_MINCANDIDATES;
            // The forced share is 1 for 0 or 1 candidates, about 0.40 for 10 and 0.06 for 1000.
            // Over 20000 draws the standard error is at most 0.0035, well inside the tolerance of
            // 0.015.
            double want = forced ? std::pow(std::max(1, n), -0.4) : 0;
            EXPECT_NEAR((double)random / draws, want, 0.015) << n << " candidates, Distribution " << distribution;
        }
    std::copy(saved, saved + TRIALTYPE_COUNT, trialtyperatios);
    std::fill(trialtyperatios, trialtyperatios + TRIALTYPE_COUNT, 0);
    EXPECT_EQ(choosetrialtype(1000), 0); // all ratios 0
    std::copy(saved, saved + TRIALTYPE_COUNT, trialtyperatios);
}

using MakeGenome = TempFolder;

TEST_F(MakeGenome, SetFromFilePrefersTheSampleFileAndChildrenAreNew)
{
    ResultList results = {Result_make("a=100;", "5.0 [v4.45] <lat> ", 5),
                          Result_make("a=200;#runs=5;", "6.0 [v4.45] <lat> ", 6),
                          Result_make("a=300;", "9.0 [v4.45] <other> ", 9)};
    // Must run before the sample file is written. The 9.0 result belongs to another lattice and is
    // passed over despite its higher score.
    Genome own = makegenome(results, "lat", TRIALTYPE_SETFROMFILE);
    EXPECT_EQ(Genome_text(&own), "a=200;"); // the last own result, metadata dropped
    write("samplefiles/lat.txt", "a=700;\r\n1.0 [v4.45] <lat> \r\na=800;\r\n2.0 [v4.45] <lat> \r\n");
    Genome g = makegenome(results, "lat", TRIALTYPE_SETFROMFILE);
    // The file's first record is taken, although its second scores higher.
    EXPECT_EQ(Genome_text(&g), "a=700;");
    EXPECT_FALSE(Genome_has(&g, "#gen"));
    // Every TrialType marks its child with "#gen"; with no candidate all are empty.
    for (int t = 0; t < TRIALTYPE_COUNT; t++) {
        Genome c = makegenome(results, "none", t);
        EXPECT_EQ(Genome_get(&c, "#gen"), t);
        // The mark is the sole entry, even for SetFromFile when it finds nothing to set.
        EXPECT_EQ(c.count, 1);
    }
    // MuOne of the single candidate never repeats it (one level changes by up to L^s).
    ResultList one = {Result_make("a=500;b=500;", "1.0 [v4.45] <x> ", 1)};
    seedrnd(9);
    for (int k = 0; k < 50; k++) {
        Genome c = makegenome(one, "x", 6);
        // Without this, "#gen" alone would make the child differ from its parent and the check
        // could not fail.
        Genome_dropmeta(&c);
        Genome p = parse("a=500;b=500;");
        EXPECT_FALSE(Genome_equal(&c, &p));
    }
}

TEST(TrialTypes, LocalGradStepsUphill)
{
    // Scores rise with a: the step from the winner goes toward higher a.
    std::vector<std::string> texts;
    std::vector<Candidate> cands;
    for (int i = 0; i < 200; i++) {
        char buf[64];
        snprintf(buf, sizeof buf, "a=%03d;b=%03d;", 300 + i % 50, 400 + (i * 7) % 50);
        texts.push_back(buf);
    }
    // A separate loop, because candidates point into texts: a push_back that reallocates would
    // leave earlier pointers dangling.
    for (int i = 0; i < 200; i++)
        cands.push_back(Candidate{&texts[(size_t)i], (double)(300 + i % 50)});
    seedrnd(4);
    int up = 0;
    for (int k = 0; k < 40; k++) {
        double best = 0;
        seedrnd(100 + k);
        Genome w = tournament(cands, &best);
        // The same seed as before the tournament above, so that localgrad starts from the same
        // winner w; this relies on its drawing that tournament first.
        seedrnd(100 + k);
        Genome c = localgrad(cands);
        up += Genome_get(&c, "a") >= Genome_get(&w, "a") ? 1 : 0;
    }
    EXPECT_GE(up, 36);
}

} // namespace
