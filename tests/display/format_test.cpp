// Formatters, round labels, date labels, the colour scale and axis scales.
#include "display/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(Format, TimesLengthsAndEnergies)
{
    // The results are copied into std::string because formattime returns a pointer into a reused
    // buffer. For lengths and energies the second argument sets the precision: 105.66e6 at a step
    // of 1e5 keeps one decimal in MeV.
    struct Case {
        std::string got, want;
    } cases[] = {
        {formattime(2.5e-9), "2.5 ns"},
        {formattime(5e-6), "5.00 us"},
        {formattime(1e-6), "1.00 us"},
        {formattime(0.0042), "4.200 ms"},
        {formattime(12.5), "12500.000 ms"},
        {formatmetres(0.0123, 0.001), "12mm"},
        {formatmetres(-0.0123, 0.001), "-12mm"},
        {formatmetres(1500, 100), "1.5km"},
        {formatmetres(2.5, 0.1), "2.5m"},
        {formatmetres(3.2e-7, 1e-8), "320nm"},
        {formatmetres(0, 0.01), "0.00m"},
        {formatmetres(-0.001, 0.01), "0.00m"}, // rounds to zero: no sign
        {formatelectronvolts(2.5e8, 1e7), "250MeV"},
        {formatelectronvolts(105.66e6, 1e5), "105.7MeV"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
    // The optional third argument receives the value as shown, still in metres: 12mm comes back as
    // 0.012.
    double rounded = 0;
    formatmetres(0.0123, 0.001, &rounded);
    EXPECT_NEAR(rounded, 0.012, 1e-15);
}

TEST(Format, RingKeepsTenResults)
{
    const char* first = formattime(1e-9);
    std::string copy = first;
    // These calls format 1 s instead of 1 ns, so an overwritten buffer would show different text.
    for (int i = 0; i < 9; i++)
        formattime(1);
    EXPECT_EQ(copy, first); // nine later calls leave it alone
    formattime(1);
    EXPECT_NE(copy, first); // the tenth reuses its buffer
}

TEST(RoundLabel, TextForms)
{
    // The step b is first raised to a 1, 2 or 5 times a power of ten. For 1234 and 30 it becomes
    // 50; 1234 / 50 = 24.68 rounds to 25, giving 1250. A step of 0 leaves the value unrounded, and
    // a result of zero loses its sign.
    struct Case {
        double a, b;
        const char* text;
        double v;
    } cases[] = {
        {3.14159, 0.01, "3.14", 3.14},
        {3.14159, 0.03, "3.15", 3.15},
        {0.75, 0.2, "0.8", 0.8},
        {1234, 30, "1250", 1250},
        {1234, 0, "1234", 1234},
        {-7.3, 1, "-7", -7},
        {-0.2, 1, "0", 0},
        {2.5e6, 1000, "2.5e6", 2.5e6},
        {1.23456e9, 1e7, "1.23e9", 1.23e9},
    };
    for (const Case& c : cases) {
        char text[100];
        double v = roundlabel(c.a, text, c.b);
        EXPECT_STREQ(text, c.text) << c.a << " step " << c.b;
        EXPECT_NEAR(v, c.v, 1e-9 * fabs(c.v)) << c.a;
    }
}

TEST(RoundLabel, StepIsTheSmallestOfOneTwoFiveNotBelowTheMinimum)
{
    // a = 0.6 s rounds to s itself with the right step, to s/2 or 0 with a neighbour.
    struct Case {
        // With b = 1.5 and s = 2 the input is 1.2: step 2 gives 2, but step 1 would give 1 and
        // step 5 would give 0.
        double b, s;
    } cases[] = {{1, 1}, {1.5, 2}, {2, 2}, {2.5, 5}, {5, 5}, {6, 10}, {10, 10},
                 {0.3, 0.5}, {0.15, 0.2}, {0.001, 0.001}, {3e-4, 5e-4}, {700, 1000}};
    for (const Case& c : cases) {
        char text[100];
        EXPECT_NEAR(roundlabel(0.6 * c.s, text, c.b), c.s, 1e-12 * c.s) << "step " << c.b;
    }
}

TEST(DateLabel, DaysMonthsAndYears)
{
    char text[100];
    EXPECT_DOUBLE_EQ(datelabel(86400.0 * 365, text, 86400), 86400.0 * 365);
    EXPECT_STREQ(text, "Jan-01");
    // Days are counted in multiples of the step since 1970: 19675.9 days / 3 rounds to 6559, and
    // 6559 * 3 days is 16 November.
    EXPECT_DOUBLE_EQ(datelabel(1700000000, text, 3 * 86400), 1700092800);
    EXPECT_STREQ(text, "Nov-16");
    // Months have an average length of 2629800 s, so the result is 646 of them, which falls at
    // 15:00 on 1 November and not at midnight.
    EXPECT_DOUBLE_EQ(datelabel(1700000000, text, 2 * 2629800), 1698850800);
    EXPECT_STREQ(text, "Nov'23");
    // Likewise 54 average years of 31557600 s end at noon on 1 January 2024.
    EXPECT_DOUBLE_EQ(datelabel(1700000000, text, 1e8), 1704110400);
    EXPECT_STREQ(text, "2024");
}

TEST(ColourScale, Bands)
{
    // The odd values from 1 to 9 fall midway between two colours: at 1, half blue and half green
    // gives 7F and 80. Below the range the colour is black, above it white.
    struct Case {
        double x;
        int colour;
    } cases[] = {
        {-1, 0x000000}, {0, 0x0000FF}, {1, 0x007F80}, {2, 0x00FF00}, {3, 0x7FFF00},
        {5, 0xFF8000},  {7, 0xBF0040}, {9, 0xC080C0}, {10, 0xFFFFFF}, {11, 0xFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colourscale(c.x, 0, 10), c.colour) << c.x;
    EXPECT_EQ(colourscale(0, 0, 0), 0x000000); // an empty range is dark, not undefined
}

TEST(Scale, FractionAndValueAreInverse)
{
    Scale lin;
    lin.min = -2, lin.max = 8;
    EXPECT_DOUBLE_EQ(scalefraction(lin, 3), 0.5);
    EXPECT_NEAR(scalevalue(lin, 0.25), 0.5, 1e-9);
    Scale lg;
    // Just the forward function is set, yet scalevalue must undo it: halfway between 1 and 1000 is
    // sqrt(1000), about 31.6.
    lg.transform = [](double v) { return log(v); };
    lg.min = 1, lg.max = 1000;
    EXPECT_NEAR(scalefraction(lg, 10), 1.0 / 3, 1e-12);
    EXPECT_NEAR(scalevalue(lg, 0.5), sqrt(1000.0), 1e-9);
    EXPECT_NEAR(scalevalue(lg, 1), 1000, 1e-7);
    Scale empty;
    // With no width to divide by, any value lands in the middle.
    empty.min = empty.max = 4;
    EXPECT_DOUBLE_EQ(scalefraction(empty, 7), 0.5);
}

} // namespace
