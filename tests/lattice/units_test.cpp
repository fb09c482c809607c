/*
 * Checks how a unit name becomes a factor to base units and how a number with its unit is read out
 * of a longer text. A table of names goes through the full lookup, followed by the prefix and name
 * lookups it can be compared with. Warnings are tested in child processes, because they could
 * otherwise wait for an answer. The reading tests follow the end pointer from one quantity to the
 * next, and captured output shows that no warning was given.
 */
#include "lattice/units.h"

#include "core/messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Runs fn in a child with no controlling terminal (so a warning cannot wait for an
// answer) and its standard output on standard error, where the death test reads it.
template <class Fn>
void quietchild(Fn fn)
{
    setsid();
    dup2(2, 1);
    displaymode = 1;
    fn();
    // _exit does not flush stdio buffers, so without this the printed value could be lost.
    fflush(stdout);
    _exit(0);
}

TEST(Units, TableOfCases)
{
    // Must equal the library's own constant, as the results are compared to within a few units in
    // the last place.
    const double eV = 1.602176462e-19;
    struct {
        const char* text;
        double value;
    } cases[] = {
        {"Hz", 1}, {"hz", 1}, {"HZ", 1}, {"C", 1}, {"c", 299792458},
        {"Mm", 1e6}, {"MM", 1e6}, {"mm", 1e-3}, {"kG", 1}, {"min", 2.54e-5},
        {"m/s/s", 1}, {"MeV/c", 1e6 * eV / 299792458}, {"eV/c", eV / 299792458},
        {"MHz", 1e6}, {"keV", 1e3 * eV}, {"GeV", 1e9 * eV}, {"kGauss", 0.1}, {"gauss", 1e-4},
        {"mrad", 1e-3}, {"EV", eV}, {"M_E", 9.10938188e-31}, {"m_p", 1.67262158e-27}, {"Kft", 304.8},
        {"xm", 0}, {"\xB0", M_PI / 180}, {"\xC2\xB0", M_PI / 180}, {"\x89", 1e-3}, {"\xE2\x80\xB0", 1e-3},
        {"m\xB0", M_PI / 180e3}, {"%", 0.01}, {"s/%", 100},
    };
    displaymode = 1;
    testing::internal::CaptureStdout();
    for (auto& c : cases)
        EXPECT_DOUBLE_EQ(unit(c.text), c.value) << "'" << c.text << "'";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "none of these may warn";

    // Zero means that the character is no prefix.
    EXPECT_EQ(unitprefix('.'), 0);
    EXPECT_EQ(unitprefix('x'), 0);
    EXPECT_EQ(unitprefix('K'), 1e3);
    EXPECT_EQ(unitprefix('m'), 1e-3);
    EXPECT_EQ(unitprefix('M'), 1e6);
    EXPECT_EQ(unitprefix('a'), 1e-18);
    EXPECT_EQ(unitprefix('E'), 1e18);
    // The plain lookup answers 0 for an unknown name without warning, whereas unit warns and
    // answers 1.
    EXPECT_EQ(unitlookup("furlong"), 0);
    EXPECT_EQ(unitlookup("GAUSS"), 1e-4);
}

TEST(Units, EmptyAndUnknownWarn)
{
    EXPECT_EXIT(quietchild([] { printf("\nvalue=%g", unit("")); }), testing::ExitedWithCode(0),
                "\\[WARNING\\] Called unit\\(\"\"\\) with empty string, returning zero!\nvalue=0");
    EXPECT_EXIT(quietchild([] { printf("\nvalue=%g", unit("furlong")); }), testing::ExitedWithCode(0),
                "\\[WARNING\\] Unknown unit 'furlong', assuming unity\nvalue=1");
}

TEST(Units, ReadQuantity)
{
    displaymode = 1;
    testing::internal::CaptureStdout();
    const char* end = nullptr;
    const char* t = "1.5mm]";
    EXPECT_DOUBLE_EQ(readquantity(t, &end, nullptr), 0.0015);
    // The end pointer stops right after the unit: "1.5mm" is five characters.
    EXPECT_EQ(end, t + 5);
    EXPECT_EQ(*end, ']');
    t = "2";
    EXPECT_EQ(readquantity(t, &end, "T"), 2);
    EXPECT_EQ(end, t + 1);
    // The default unit applies only when the text has none, and it scales: 2 kGauss is 0.2.
    EXPECT_DOUBLE_EQ(readquantity("2", &end, "kGauss"), 0.2);
    EXPECT_DOUBLE_EQ(readquantity("30\xB0", &end, nullptr), 30 * M_PI / 180);
    EXPECT_DOUBLE_EQ(readquantity("30\xC2\xB0", &end, nullptr), 30 * M_PI / 180);
    EXPECT_EQ(*end, '\0');
    // Ranges, lists and exponent-free sequences read piece by piece.
    t = "0.1m 2cm]";
    EXPECT_DOUBLE_EQ(readquantity(t, &end, nullptr), 0.1);
    EXPECT_EQ(*end, ' ');
    // The end of one read is the start of the next, and the leading blank is skipped.
    EXPECT_DOUBLE_EQ(readquantity(end, &end, nullptr), 0.02);
    EXPECT_EQ(*end, ']');
    t = "1m,-2e3mm";
    EXPECT_EQ(readquantity(t, &end, nullptr), 1);
    EXPECT_EQ(*end, ',');
    // -2e3 is -2000, times 1e-3 for mm gives -2.
    EXPECT_DOUBLE_EQ(readquantity(end + 1, &end, nullptr), -2);
    t = "5m3";
    EXPECT_EQ(readquantity(t, &end, nullptr), 5);
    // A digit ends the unit, so the 3 is a new number and not a power.
    EXPECT_EQ(readquantity(end, &end, nullptr), 3);
    // An exponent needs digits; a bare point is no number; no unit and no default stays unscaled.
    EXPECT_EQ(readquantity("  +4e-1 ", &end, "mm"), 0.4e-3);
    EXPECT_EQ(readquantity("7.", &end, nullptr), 7);
    EXPECT_EQ(*end, '\0');
    t = ".";
    EXPECT_EQ(readquantity(t, &end, nullptr), 0);
    // Nothing was consumed, so a caller that loops has to check for an end that did not move.
    EXPECT_EQ(end, t);
    t = "1e999";
    EXPECT_TRUE(std::isinf(readquantity(t, &end, nullptr)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Nothing numeric: the value is 0 and the unit run starts at the text.
    EXPECT_EQ(readquantity("ms", &end, nullptr), 0);
    // Here the end did move, past the unit, although no number was read.
    EXPECT_EQ(*end, '\0');
}

} // namespace
