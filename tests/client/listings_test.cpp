// The "-l42" solenoid-channel description.
#include "client/listings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// A genome holding every parameter of the description at one level.
Genome everyparameter(int level)
{
    Genome g;
    Genome_init(&g);
    Genome_set(&g, "zsrc", level);
    Genome_set(&g, "rotsrc", level);
    for (int i = 1; i <= 34; i++)
        for (const char* kind : {"S%df", "S%dr", "S%dl", "D%dl"}) {
            char name[16];
            snprintf(name, sizeof name, kind, i);
            Genome_set(&g, name, level);
        }
    return g;
}

TEST(Listings, L42ChannelEndsAtThirtyMetresOrThirtyFourSolenoids)
{
    // Lowest levels: 0.7 m per solenoid and drift, so all 34 fit; the last drift's range starts at 0.
    Genome low = everyparameter(0);
    std::string a = l42listing(&low);
    EXPECT_EQ(a.rfind("Z position of rod relative to centre of S1: -0.150000\nRod angle: 0.000000\n"
                      "S1: Field=0.000000 Length=0.200000 Radius=0.100000\nD1: Length=0.500000\n"
                      "S2: Field=-4.000000 Length=0.200000 Radius=0.100000\n", 0), 0u) << a;
    EXPECT_NE(a.find("S4: Field=-4.000000 "), std::string::npos);
    EXPECT_NE(a.find("S5: Field=-5.000000 "), std::string::npos);
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 2 + 2 * 34);
    EXPECT_NE(a.find("\nD33: Length=0.500000\nS34: "), std::string::npos);
    const std::string tail = "\nD34: Length=0.000000\n";
    EXPECT_EQ(a.substr(a.size() - tail.size()), tail);

    // Highest levels: 1.6 m per pair from z = 1.225 after the first; the 19th pair passes 30 m.
    Genome high = everyparameter(999);
    std::string b = l42listing(&high);
    EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 2 + 2 * 19);
    EXPECT_NE(b.find("S1: Field=20.000000 Length=0.450000 Radius=0.100000\n"), std::string::npos);
    EXPECT_NE(b.find("S2: Field=4.000000 Length=0.600000 Radius=0.400000\n"), std::string::npos);
    EXPECT_EQ(b.find("S20:"), std::string::npos);

    // Missing parameters are drawn and added to the genome.
    Genome empty;
    Genome_init(&empty);
    l42listing(&empty);
    EXPECT_TRUE(Genome_has(&empty, "zsrc"));
    EXPECT_TRUE(Genome_has(&empty, "S2r"));
    EXPECT_FALSE(Genome_has(&empty, "S1r")); // the first radius is fixed
}

} // namespace
