// The Distribution TrialType: its fit to the top results, the step size replayed
// from the store, and a search on a known landscape.
#include "core/numbers.h"
#include "results/distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A store of genome texts and scores, oldest first.
struct Store {
    std::vector<std::string> genomes;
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

TEST(Distribution, FitRecombinesTheTopResultsByRank)
{
    Store s;
    s.add("a=900;b=000;", 1);
    s.add("a=100;b=200;#gen=4;", 9);
    s.add("a=500;b=400;", 8);
    s.add("a=000;b=999;", 0);
    DistributionFit f = distribution_fit(s.candidates());
    ASSERT_EQ(f.mu, 2); // half the store
    ASSERT_EQ(f.names, (std::vector<std::string>{"a", "b"}));
    // Weights ln(2.5) - ln(i): 0.8043 and 0.1957.
    double w1 = std::log(2.5) / (2 * std::log(2.5) - std::log(2.0)), w2 = 1 - w1;
    EXPECT_NEAR(f.mean[0], w1 * 100 + w2 * 500, 1e-9);
    EXPECT_NEAR(f.mean[1], w1 * 200 + w2 * 400, 1e-9);
    EXPECT_NEAR(f.scale[0], std::sqrt(w1 * w2) * 400, 1e-9);
    EXPECT_EQ(f.trials, 0);
    EXPECT_NEAR(f.sigma, 150, 1e-9);

    // A pure function of the store and the random stream.
    seedrnd(5);
    Genome one = distribution(s.candidates());
    seedrnd(5);
    Genome two = distribution(s.candidates());
    EXPECT_TRUE(Genome_equal(&one, &two));
    EXPECT_EQ(one.count, 2);
    // Below four results the child is empty (every parameter random).
    s.genomes.pop_back();
    s.scores.pop_back();
    EXPECT_EQ(distribution(s.candidates()).count, 0);
}

// Each Distribution trial with a result before it moves the step (one parameter
// and eight results give mu = 4, so a success beats the best result before it):
// +0.8/3 in log for a success, -0.2/3 otherwise; other TrialTypes do not count.
TEST(Distribution, StepSizeReplaysTheSuccessOfDistributionTrials)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, double>> trials; // (#gen, score) after the eight results
        int counted, successes;
    } cases[] = {
        {"no trials", {}, 0, 0},
        {"other types", {{1, 0.5}, {5, 0.5}, {8, 9}}, 0, 0},
        {"all fail", {{13, 0.5}, {13, 6.5}, {13, 0.1}, {13, 7}}, 4, 0},
        {"all succeed", {{13, 8}, {13, 9}, {13, 10}}, 3, 3},
        {"one in five", {{13, 8}, {13, 0}, {13, 0}, {13, 0}, {13, 0}}, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        for (int i = 0; i < 8; i++)
            s.add("a=" + std::to_string(100 * i) + ";", i);
        for (auto [gen, score] : c.trials)
            s.add("a=500;#gen=" + std::to_string(gen) + ";", score);
        DistributionFit f = distribution_fit(s.candidates());
        EXPECT_EQ(f.mu, 4);
        EXPECT_EQ(f.rank, 1);
        EXPECT_EQ(f.trials, c.counted);
        EXPECT_EQ(f.successes, c.successes);
        double want = 150 * std::exp((0.8 * c.successes - 0.2 * (c.counted - c.successes)) / 3);
        EXPECT_NEAR(f.sigma, want, 1e-9);
    }
}

// Score -sum (x - t)^2 over ten levels: 300 Distribution children bred from the
// store come within 40 levels of the optimum (root mean square), and the step size
// falls well below its start; as many random genomes do not get within 100 levels.
TEST(Distribution, SearchConvergesOnAQuadratic)
{
    const int M = 10;
    const int target[M] = {120, 880, 430, 510, 60, 990, 300, 700, 250, 640};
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
    EXPECT_LT(f.sigma, 75);
    EXPECT_GT(f.successes, 0);
}

} // namespace
