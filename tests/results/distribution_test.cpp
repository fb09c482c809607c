// The Distribution TrialType: its fit to the top results, the step size replayed
// from the store, and a search on a known landscape.
#include "core/numbers.h"
#include "results/distribution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A store of genome texts and scores, oldest first.
struct Store {
    std::vector<std::string> genomes; // oldest first
    std::vector<double> scores;
    void add(const std::string& g, double s)
    {
        genomes.push_back(g);
        scores.push_back(s);
    }
    std::vector<Candidate> candidates() const
    {
        std::vector<Candidate> c;
        for (size_t i = 0; i < genomes.size(); i++)
            c.push_back(Candidate{&genomes[i], scores[i]});
        return c;
    }
};

// One parameter: generations of lambda = 4 results, mu = 2 recombined with the weights
// ln(2.5) - ln(i), that is 0.8043 and 0.1957.
TEST(Distribution, GenerationsRecombineTheirBestFromTheBestResultOn)
{
    Store s;
    s.add("a=900;", 1);
    s.add("a=100;#gen=4;", 9); // the best two before the first Distribution trial
    s.add("a=500;", 8);        // give the first mean
    s.add("a=000;", 0);
    DistributionFit f = distribution_fit(s.candidates());
    ASSERT_EQ(f.names, (std::vector<std::string>{"a"}));
    EXPECT_EQ(f.lambda, 4);
    EXPECT_EQ(f.mu, 2);
    double w1 = std::log(2.5) / (2 * std::log(2.5) - std::log(2.0)), w2 = 1 - w1;
    EXPECT_NEAR(f.mean[0], (w1 * 100 + w2 * 500) / 999.0, 1e-12);
    EXPECT_EQ(f.sigma, 0.3);

    // One generation from the first Distribution trial on, whatever made its results.
    const char* genomes[4] = {"a=300;#gen=13;", "a=200;#gen=1;", "a=400;#gen=13;", "a=250;#gen=13;"};
    const double scores[4] = {5, 7, 1, 6};
    for (int i = 0; i < 4; i++)
        s.add(genomes[i], scores[i]);
    f = distribution_fit(s.candidates());
    EXPECT_EQ(f.generations, 1);
    EXPECT_EQ(f.pending, 0);
    EXPECT_NEAR(f.mean[0], (w1 * 200 + w2 * 250) / 999.0, 1e-12);
    s.add("a=260;#gen=0;", 3);
    EXPECT_EQ(distribution_fit(s.candidates()).pending, 1);

    // A pure function of the store and the random stream.
    seedrnd(5);
    Genome one = distribution(s.candidates());
    seedrnd(5);
    Genome two = distribution(s.candidates());
    EXPECT_TRUE(Genome_equal(&one, &two));
    EXPECT_EQ(one.count, 1);
    // Below four results the child is empty (every parameter random).
    EXPECT_EQ(distribution(Store{{"a=1;", "a=2;", "a=3;"}, {1, 2, 3}}.candidates()).count, 0);
}

// The step size follows the length of the selected steps: generations whose best
// trials keep stepping far the same way lengthen it; trials that land on the mean
// shorten it.
TEST(Distribution, StepSizeFollowsTheSelectedSteps)
{
    struct Case {
        const char* what;
        int step;     // levels from the mean of each generation's best trials
        bool longer;  // the step size grows
    } cases[] = {
        {"far", 200, true},
        {"near", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        s.add("a=100;b=100;", 1);
        s.add("a=000;b=000;", 0);
        s.add("a=050;b=050;", 0);
        s.add("a=020;b=020;", 0);
        for (int g = 0; g < 6; g++) {
            DistributionFit f = distribution_fit(s.candidates());
            ASSERT_EQ(f.lambda, 5); // 4 + 1.5 ln 2
            int base = (int)std::lround(f.mean[0] * 999);
            for (int i = 0; i < f.lambda; i++) {
                int level = std::min(999, base + (i < f.mu ? c.step : -c.step));
                std::string v = std::to_string(level);
                s.add("a=" + v + ";b=" + v + ";#gen=13;", i < f.mu ? 10.0 + g - i : -1.0);
            }
        }
        DistributionFit f = distribution_fit(s.candidates());
        EXPECT_EQ(f.generations, 6);
        EXPECT_EQ(f.sigma > 0.3, c.longer) << f.sigma;
    }
}

// A score that rises toward the top of a range: the samples that land on the top
// level count as having gone beyond it, so the mean moves past the end and the
// samples then keep to the top level (a mean held inside would put half of them
// below it).
TEST(Distribution, AMeanMovesPastTheEndOfARange)
{
    Store s;
    for (int level : {600, 700, 800, 900})
        s.add("a=" + std::to_string(level) + ";", level);
    seedrnd(3);
    for (int k = 0; k < 40; k++) {
        Genome c = distribution(s.candidates());
        int level = Genome_get(&c, "a");
        s.add("a=" + std::to_string(level) + ";#gen=13;", level);
    }
    DistributionFit f = distribution_fit(s.candidates());
    EXPECT_GT(f.mean[0], 1.0);
    int top = 0;
    for (int k = 0; k < 20; k++)
        top += Genome_get(&(const Genome&)distribution_sample(f), "a") == 999;
    EXPECT_GE(top, 15);
}

// Score -sum (x - t)^2 over ten levels: 300 Distribution children bred from the
// store come within 40 levels of the optimum (root mean square),
// as a plain separable evolution strategy does, and the step size falls to less
// than half its start; as many random genomes do not get within 100 levels.
TEST(Distribution, SearchConvergesOnAQuadratic)
{
    const int M = 10;
    const int target[M] = {220, 780, 430, 510, 260, 690, 300, 700, 250, 640}; // inside the ranges
    auto score = [&](const Genome& g) {
        double s = 0;
        for (int j = 0; j < M; j++) {
            double d = Genome_get(&g, ("p" + std::to_string(j)).c_str()) - target[j];
            s -= d * d;
        }
        return s;
    };
    auto randomgenome = [&]() {
        Genome g;
        Genome_init(&g);
        for (int j = 0; j < M; j++)
            Genome_set(&g, ("p" + std::to_string(j)).c_str(), rnd(1000));
        return g;
    };
    seedrnd(11);
    Store s;
    double bestrandom = -1e99;
    for (int k = 0; k < 308; k++) {
        Genome g = randomgenome();
        bestrandom = std::max(bestrandom, score(g));
        if (k < 8)
            s.add(Genome_text(&g), score(g));
    }
    for (int k = 0; k < 300; k++) {
        Genome c = distribution(s.candidates());
        ASSERT_EQ(c.count, M);
        double v = score(c);
        Genome_set(&c, "#gen", TRIALTYPE_DISTRIBUTION);
        s.add(Genome_text(&c), v);
    }
    double best = *std::max_element(s.scores.begin(), s.scores.end());
    EXPECT_GT(best, -M * 40.0 * 40.0);
    EXPECT_LT(bestrandom, -M * 100.0 * 100.0);
    DistributionFit f = distribution_fit(s.candidates());
    EXPECT_EQ(f.lambda, 7); // 4 + 1.5 ln 10
    EXPECT_EQ(f.generations, 300 / 7);
    EXPECT_LT(f.sigma, 0.15);
}

// The score model: on a separable quadratic it rates genomes as the score does
// (differences of up to 2.4 within 0.05, what the ridge takes off), with fewer results than terms it still gives finite
// ratings, and a parameter that no result varies drops out.
TEST(Distribution, ScoreModelRanksBySeparableQuadratic)
{
    auto truth = [](double a, double b) { return 3 * a - 2 * b * b + b; };
    struct Case {
        const char* what;
        int results;
        bool fixedc; // parameter c the same in every result
        double tolerance; // on predicted differences; < 0: only finite
    } cases[] = {
        {"enough results", 120, false, 0.05},
        {"a parameter held", 120, true, 0.05},
        {"fewer results than terms", 3, false, -1},
    };
    const std::vector<std::string> names = {"a", "b", "c"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedrnd(7);
        Store s;
        for (int i = 0; i < c.results; i++) {
            int a = rnd(1000), b = rnd(1000), cc = c.fixedc ? 500 : rnd(1000);
            s.add("a=" + std::to_string(a) + ";b=" + std::to_string(b) + ";c=" + std::to_string(cc) + ";",
                  truth(a / 999.0, b / 999.0));
        }
        ScoreModel model = scoremodel_fit(s.candidates(), names);
        const double probe[][3] = {{0.1, 0.2, 0.3}, {0.9, 0.25, 0.5}, {0.5, 0.9, 0.1}, {0.3, 0.6, 0.9}};
        double base = scoremodel_predict(model, {probe[0][0], probe[0][1], probe[0][2]});
        ASSERT_TRUE(std::isfinite(base));
        for (const auto& x : probe) {
            double v = scoremodel_predict(model, {x[0], x[1], x[2]});
            ASSERT_TRUE(std::isfinite(v));
            if (c.tolerance > 0)
                EXPECT_NEAR(v - base, truth(x[0], x[1]) - truth(probe[0][0], probe[0][1]), c.tolerance);
        }
    }
}

// From DISTRIBUTION_MODELMIN results on, the child is the best rated of several
// samples: on a score that rises with every level, children lie higher than plain
// samples of the same distribution.
TEST(Distribution, ChildIsTheBestRatedOfItsSamples)
{
    seedrnd(9);
    Store s;
    for (int i = 0; i < DISTRIBUTION_MODELMIN; i++) {
        int a = rnd(1000), b = rnd(1000);
        s.add("a=" + std::to_string(a) + ";b=" + std::to_string(b) + ";", a + b);
    }
    DistributionFit f = distribution_fit(s.candidates());
    double children = 0, samples = 0;
    for (int k = 0; k < 50; k++) {
        Genome c = distribution(s.candidates());
        Genome p = distribution_sample(f);
        children += std::clamp(Genome_get(&c, "a"), 0, 999) + std::clamp(Genome_get(&c, "b"), 0, 999);
        samples += std::clamp(Genome_get(&p, "a"), 0, 999) + std::clamp(Genome_get(&p, "b"), 0, 999);
    }
    EXPECT_GT(children, samples + 50 * 300.0);
}

// A narrow valley along a = b: bred long enough, the replay's full covariance learns
// that a and b move together, and samples that take its correlations score better
// than samples of the same fit with the per-parameter variances alone. Below
// (m + 1)(m + 2) / 2 replayed results the samples keep to the variances.
TEST(Distribution, AFullCovarianceLearnsACorrelatedValley)
{
    auto fraction = [](const Genome& g, const char* name) { return std::clamp(Genome_get(&g, name), 0, 999) / 999.0; };
    auto score = [&](const Genome& g) {
        double a = fraction(g, "a"), b = fraction(g, "b"), c = fraction(g, "c"), d = fraction(g, "d");
        return -(25 * (a - b) * (a - b) + (a + b - 1) * (a + b - 1) + (c - 0.5) * (c - 0.5) + (d - 0.5) * (d - 0.5));
    };
    seedrnd(13);
    Store s;
    for (int k = 0; k < 8; k++) {
        Genome g;
        Genome_init(&g);
        for (const char* name : {"a", "b", "c", "d"})
            Genome_set(&g, name, rnd(1000));
        s.add(Genome_text(&g), score(g));
    }
    bool sawpartial = false;
    for (int k = 0; k < 300; k++) {
        DistributionFit f = distribution_fit(s.candidates());
        EXPECT_EQ(f.full, f.replayed >= distribution_fullmin(4)) << k;
        sawpartial = sawpartial || (!f.full && f.replayed > 0);
        Genome c = distribution(s.candidates());
        double v = score(c);
        Genome_set(&c, "#gen", TRIALTYPE_DISTRIBUTION);
        s.add(Genome_text(&c), v);
    }
    EXPECT_TRUE(sawpartial);
    DistributionFit f = distribution_fit(s.candidates());
    ASSERT_TRUE(f.full);
    ASSERT_EQ(f.covariance.size(), 16u);
    ASSERT_EQ(f.names, (std::vector<std::string>{"a", "b", "c", "d"}));
    const double* c = f.covariance.data();
    EXPECT_GT(c[1] / std::sqrt(c[0] * c[5]), 0.2); // a and b together (0.3-0.66 over seeds; 0 without)
    double withfull = 0, withvariances = 0;
    DistributionFit diagonal = f;
    diagonal.full = false;
    for (int k = 0; k < 200; k++) {
        withfull += score(distribution_sample(f));
        withvariances += score(distribution_sample(diagonal));
    }
    EXPECT_GT(withfull, withvariances);
}

} // namespace
