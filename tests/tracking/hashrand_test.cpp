#include "tracking/hashrand.h"

#include "tests/tracking/lanetargets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Reference values worked out independently from the ten-round mixing rule.
TEST(HashRand, ReferenceValues)
{
    struct {
        uint32_t a, b, A;
        double r;
    } cases[] = {
        {0, 0, 3062426862u, 0.7130268175811796},
        {1, 0, 2413047150u, 0.5618313212987843},
        {12345, 678, 513416124u, 0.11953900681541464},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 2829288647u, 0.6587450969945237},
        {2024, 7, 3115635693u, 0.7254154639140269},
    };
    for (auto& c : cases) {
        EXPECT_EQ(hashint(c.a, c.b), c.A) << c.a << "," << c.b;
        EXPECT_EQ(hashrand(c.a, c.b), c.r) << c.a << "," << c.b;
    }
}

TEST(HashRand, UniformAndIntegers)
{
    double sum = 0, sum2 = 0;
    const int n = 100000;
    int counts[7] = {};
    for (int b = 0; b < n; b++) {
        double r = hashrand(99, b);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 1);
        sum += r;
        sum2 += r * r;
        int k = hashrandint(7, 99, b);
        ASSERT_EQ(k, (int)std::floor(7 * r));
        counts[k]++;
    }
    EXPECT_NEAR(sum / n, 0.5, 0.005);
    EXPECT_NEAR(sum2 / n - 0.25, 1.0 / 12, 0.003);
    for (int c : counts)
        EXPECT_NEAR(c, n / 7.0, 5 * std::sqrt(n / 7.0));
}

TEST(HashRand, NormalPairsShareOneBoxMullerDraw)
{
    double sum = 0, sum2 = 0;
    const int pairs = 50000;
    for (uint32_t k = 0; k < pairs; k++) {
        double a = hashnormal(7, 2 * k), b = hashnormal(7, 2 * k + 1);
        double u = hashrand(7, 2 * k);
        ASSERT_NEAR(a * a + b * b, 2 * std::fabs(std::log(u + 1e-20)), 1e-9 * (1 + a * a + b * b));
        sum += a + b;
        sum2 += a * a + b * b;
        EXPECT_DOUBLE_EQ(hashgauss(3, 4, 7, 2 * k + 1), 3 + 2 * b);
    }
    EXPECT_NEAR(sum / (2 * pairs), 0, 0.015);
    EXPECT_NEAR(sum2 / (2 * pairs), 1, 0.02);
}

// Deviates drawn in a row from a stream, starting at an even or an odd sequence
// number, with means and variances that change from draw to draw: each must have
// hashgauss's bits, whether it shares its pair with the one before or not.
TEST(HashRand, GaussStreamGivesHashgaussBits)
{
    const struct {
        double mean, variance;
    } draws[] = {{-1e-3, 4e-6}, {0, 2.5e-9}, {0, 2.5e-9}, {7, 0.3}, {0, 1}, {0, 1}, {-2, 1e-30}};
    for (uint32_t seed : {0u, 99u, 0xFFFFFFFFu})
        for (uint32_t start : {0u, 1u, 2u, 5u, 0xFFFFFFFCu}) {
            HashGaussStream g{seed};
            uint32_t b = start;
            for (const auto& d : draws) {
                EXPECT_EQ(g.gauss(d.mean, d.variance, b), hashgauss(d.mean, d.variance, seed, b))
                    << seed << " " << start << " " << b;
                b++;
            }
        }
}

TEST(HashRand, ExponentialTailIsDrawnAfresh)
{
    const uint32_t a = 5;
    double sum = 0;
    int tails = 0;
    const int n = 200000;
    for (uint32_t b = 0; b < (uint32_t)n; b++) {
        double e = hashexp(a, b);
        ASSERT_GE(e, 0);
        sum += e;
        if (hashrand(a, b) < std::exp(-5.0)) {
            tails++;
            ASSERT_GE(e, 5);
            EXPECT_EQ(e, 5 + hashexp(a, b + 1 + hashrandint(100000000, a, b + 1)));
        } else {
            EXPECT_EQ(e, -std::log(hashrand(a, b)));
        }
    }
    EXPECT_NEAR(sum / n, 1, 0.01);
    EXPECT_NEAR(tails, n * std::exp(-5.0), 5 * std::sqrt(n * std::exp(-5.0)));
}

// The window's values with every instruction set the mixes are built for: each
// has hashrand's bits at its own sequence number, through the wrap past 2^32.
TEST(HashRand, WindowGivesHashrandBitsWithEveryInstructionSet)
{
    foreachlanetarget([] {
        for (uint32_t seed : {0u, 1u, 12345u, 0x9E3779B9u, 0xFFFFFFFFu})
            for (uint32_t first : {0u, 1u, 678u, 0x7FFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFF7u, 0xFFFFFFFFu}) {
                double out[HASHWINDOW];
                hashrand_window(seed, first, out);
                for (uint32_t i = 0; i < (uint32_t)HASHWINDOW; i++)
                    ASSERT_EQ(out[i], hashrand(seed, first + i)) << seed << " " << first << "+" << i;
            }
    });
}

// Draws through a window in the orders a drawer makes them: runs that cross its
// end and refill it, a pair's even number just before it, a step back, a jump
// ahead, another stream, the wrap past 2^32. Every value is hashrand's.
TEST(HashRand, WindowDrawsGiveHashrandBitsWhereverTheyFall)
{
    HashWindow w;
    const struct {
        uint32_t seed, b;
        int run;
    } draws[] = {{7, 0, 40},          {7, 39, 3},          {7, 5, 2},  {7, 1000, 1},          {7, 999, 20},
                 {8, 1018, 2},        {7, 1017, 4},        {7, 16, 1}, {99, 0xFFFFFFF5u, 30}, {99, 0xFFFFFFFEu, 3},
                 {99, 0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 3, 17}};
    for (const auto& d : draws)
        for (int i = 0; i < d.run; i++) {
            const uint32_t b = d.b + (uint32_t)i;
            ASSERT_EQ(w.rand(d.seed, b), hashrand(d.seed, b)) << d.seed << " " << b;
        }
    // A stream of Gaussians drawn through the window gives hashgauss's bits.
    for (uint32_t start : {0u, 1u, 0xFFFFFFFCu, 0xFFFFFFFDu}) {
        HashWindow fresh;
        HashGaussStream g{12345, &fresh};
        for (uint32_t b = start; b != start + 41; b++)
            ASSERT_EQ(g.gauss(0.5, 2, b), hashgauss(0.5, 2, 12345, b)) << start << " " << b;
    }
}

} // namespace
