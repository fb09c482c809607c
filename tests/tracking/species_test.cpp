/*
 * Checks three things: the species table with its decay channels, the lookups that turn text or a
 * MARS code into a table index, and the formulas that convert between energy, momentum and speed.
 * The table tests share a fixture that builds the table before each of them, so they can run alone
 * or in any order. Lookups go through a helper that captures stdout, because the printed warning
 * is as much a part of the result as the index. The kinematics tests need no table and compare
 * independent routes to the same quantity.
 */
#include "core/messages.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SpeciesTest : public testing::Test {
protected:
    // The table and displaymode are global, so this runs again before each test on a table that
    // earlier tests may already have built.
    void SetUp() override
    {
        displaymode = 1;
        species_build();
    }
};

// Looks up with stdout captured; returns the index and what was printed.
template <typename F>
std::pair<int, std::string> quietly(F lookup)
{
    testing::internal::CaptureStdout();
    int i = lookup();
    // The lookup has already finished here, so its output is complete when the capture ends.
    // Captures cannot be nested: a lookup passed in must not start one itself.
    return {i, testing::internal::GetCapturedStdout()};
}

TEST_F(SpeciesTest, TableRows)
{
    // Indices are plain numbers rather than the named constants, so reordering the table fails
    // here even if the constants move with it.
    struct {
        int index;
        const char* name;
        double mev;
        int charge, mars, pdg;
        double lifetime;
    } rows[] = {
        {0, "pi+", 139.5702, 1, 3, 211, 2.6033e-08},
        {1, "mu+", 105.6583568, 1, 7, -13, 2.19703e-06},
        {3, "mu-", 105.6583568, -1, 8, 13, 2.19703e-06},
        {4, "p", 938.272029, 1, 1, 2212, 0},
        {7, "K-", 493.677, -1, 6, -321, 1.2385e-08},
        {9, "e-", 0.510998918, -1, 10, 11, 0},
        {13, "nu_mubar", 0, 0, 19, -14, 0},
        {14, "pi0", 134.9766, 0, 13, 111, 8.4e-17},
        {15, "n", 939.56536, 0, 2, 2112, 0},
        {16, "H-", 939.293976, -1, 0, 0, 0},
        {19, "Na11+", 21597, 11, 0, 0, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(species_name(r.index), r.name);
        // Rows are in MeV, the table in SI units. For pi+, 139.5702 MeV gives about 2.236e-11 J,
        // and dividing by c squared gives about 2.488e-28 kg.
        EXPECT_DOUBLE_EQ(species_restenergy(r.index), r.mev * 1.602176462e-13);
        EXPECT_DOUBLE_EQ(species_mass(r.index), r.mev * 1.602176462e-13 / 8.987551787368176e16);
        EXPECT_DOUBLE_EQ(species_charge(r.index), r.charge * 1.602176462e-19);
        EXPECT_EQ(species_mars(r.index), r.mars);
        EXPECT_EQ(species_pdg(r.index), r.pdg);
        EXPECT_EQ(species_lifetime(r.index), r.lifetime);
    }
}

TEST_F(SpeciesTest, ChannelsKeepOrderAndAreNormalised)
{
    ASSERT_EQ(species_channelcount(PIPLUS), 2);
    const DecayChannel* pi = species_channels(PIPLUS);
    EXPECT_EQ(pi[0].nproducts, 2);
    EXPECT_EQ(pi[0].products[0], MUPLUS);
    EXPECT_EQ(pi[0].products[1], NU_MU);
    EXPECT_EQ(pi[1].products[0], EPLUS);
    // The two pion ratios already sum to 1, so normalising leaves the first as written.
    EXPECT_DOUBLE_EQ(pi[0].ratio, 0.999877);

    ASSERT_EQ(species_channelcount(KMINUS), 6);
    const DecayChannel* k = species_channels(KMINUS);
    int last[] = {PIMINUS, PIMINUS, PIPLUS};
    ASSERT_EQ(k[5].nproducts, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(k[5].products[i], last[i]);
    double sum = 0;
    for (int c = 0; c < 6; c++)
        sum += k[c].ratio;
    EXPECT_NEAR(sum, 1, 1e-15);
    // The kaon ratios sum to 0.99997 as written, so 0.2103 becomes about 0.210306. The position in
    // the list matters too: index 3 must still be the fourth channel.
    EXPECT_DOUBLE_EQ(k[3].ratio, 0.2103 / (0.6339 + 0.0493 + 0.033 + 0.2103 + 0.01757 + 0.0559));

    // pi0: the empty channel first, then e+ e-; the ratios sum to 0.99996 as written.
    ASSERT_EQ(species_channelcount(PIZERO), 2);
    const DecayChannel* pi0 = species_channels(PIZERO);
    EXPECT_EQ(pi0[0].nproducts, 0);
    // A channel without products still counts in the sum. Dropping it would raise the e+ e- share
    // from about 0.012 to 1.
    EXPECT_DOUBLE_EQ(pi0[0].ratio, 0.98798 / 0.99996);
    EXPECT_EQ(pi0[1].nproducts, 2);

    ASSERT_EQ(species_channelcount(MUMINUS), 1);
    EXPECT_EQ(species_channels(MUMINUS)[0].ratio, 1);
    for (int s : {PROTON, EPLUS, NU_E, NEUTRON, HMINUS, NA11PLUS})
        EXPECT_EQ(species_channelcount(s), 0) << species_name(s);
    species_build(); // a second build changes nothing
    // A build that appended channels without clearing the old ones would give at least 4 here.
    EXPECT_EQ(species_channelcount(PIPLUS), 2);
}

TEST_F(SpeciesTest, WholeNameLookup)
{
    // Matching ignores case. Names without a sign pick one charge: "muon" and "pion" the positive
    // one, "electron" the negative.
    struct {
        const char* text;
        int index;
    } cases[] = {
        {"muon", MUPLUS}, {"MU-", MUMINUS}, {"Pion", PIPLUS}, {"PROTON", PROTON},
        {"neutron", NEUTRON}, {"electron", EMINUS}, {"Positron", EPLUS},
        {"pbar", PBAR}, {"p", PROTON}, {"nu_MUbar", NU_MUBAR}, {"na11+", NA11PLUS},
    };
    for (auto& c : cases) {
        auto [i, out] = quietly([&] { return species_byname(c.text); });
        EXPECT_EQ(i, c.index) << c.text;
        EXPECT_EQ(out, "") << c.text;
    }
    // Empty and null text give -1 silently, unlike an unknown name, which also warns.
    EXPECT_EQ(quietly([] { return species_byname(""); }), std::make_pair(-1, std::string()));
    EXPECT_EQ(quietly([] { return species_byname(nullptr); }), std::make_pair(-1, std::string()));
    // "muons" contains "muon", so this fails if whole-name lookup ever accepts a partial match.
    auto [i, out] = quietly([] { return species_byname("muons"); });
    EXPECT_EQ(i, -1);
    EXPECT_NE(out.find("[WARNING] Unrecognised particle species 'muons'"), std::string::npos) << out;
}

TEST_F(SpeciesTest, SubstringLookupFollowsTheSameOrder)
{
    // The first name tried wins, not the longest. "pbarsource" and "x-pi0" both contain "p" as
    // well, so "pbar" and "pi0" have to be tried before it.
    struct {
        const char* text;
        int index;
    } cases[] = {
        {"MuonBeam", MUPLUS},
        {"mu+source", MUPLUS},
        {"pbarsource", PBAR},
        {"pi+", PROTON}, // "p" is tried before "pi+"
        {"x-pi0", PIZERO},
        {"K+beam", KPLUS},
        {"initial", NEUTRON}, // any "n" matches before the lighter species
    };
    for (auto& c : cases)
        EXPECT_EQ(quietly([&] { return species_bysubstring(c.text); }).first, c.index) << c.text;
    auto [i, out] = quietly([] { return species_bysubstring("xyz"); });
    EXPECT_EQ(i, -1);
    EXPECT_NE(out.find("[WARNING] Unrecognised particle species 'xyz'"), std::string::npos) << out;
}

TEST_F(SpeciesTest, MarsCodes)
{
    // The cast makes the expected value a pair of int and string, the type quietly returns;
    // comparing pairs needs matching types.
    EXPECT_EQ(quietly([] { return species_bymars(13); }), std::make_pair((int)PIZERO, std::string()));
    EXPECT_EQ(species_bymars(3), PIPLUS);
    EXPECT_EQ(species_bymars(21), NU_EBAR);
    EXPECT_EQ(species_bymars(2), NEUTRON);
    // 211 is the PDG number of pi+, whose MARS code is 3. 0 is what the H- and Na11+ rows hold, so
    // a plain search of the column would wrongly find one of them.
    for (int code : {211, 0, -1}) {
        auto [i, out] = quietly([&] { return species_bymars(code); });
        EXPECT_EQ(i, -1) << code;
        EXPECT_NE(out.find("[WARNING] Unrecognised MARS PID " + std::to_string(code)), std::string::npos) << out;
    }
}

TEST(Kinematics, HelpersAgree)
{
    const double E0 = 105.6583568 * JOULES_PER_MEV, T = 200 * JOULES_PER_MEV, c = SPEED_OF_LIGHT;
    double gamma = 1 + T / E0;
    // U is momentum per unit mass, gamma times speed, so it may exceed c. Here gamma is about
    // 2.893 and U about 8.14e8 m/s, at a speed of about 0.938 c.
    double U = U_fromkinetic(T, E0);
    EXPECT_NEAR(U, U_fromgamma(gamma), 1e-12 * U);
    double p = momentum_fromkinetic(T, E0);
    EXPECT_NEAR(p, E0 / (c * c) * U, 1e-12 * p);
    EXPECT_NEAR(kinetic_frommomentum(p, E0), T, 1e-12 * T);
    double v = speed_fromkinetic(T, E0);
    EXPECT_NEAR(v, speed_fromU(U), 1e-9 * v);
    EXPECT_NEAR(v, beta_fromgamma(gamma) * c, 1e-9 * v);
    // Since 0.36 + 0.64 = 1, the split vector keeps the length U; the negative component below
    // must not change the result.
    EXPECT_NEAR(speed_fromUvector(0.6 * U, 0, 0.8 * U), v, 1e-9 * v);
    EXPECT_NEAR(gamma_fromU(0.6 * U, 0, -0.8 * U), gamma, 1e-12 * gamma);
    EXPECT_NEAR(invgamma_fromU(0, U, 0), 1 / gamma, 1e-12);
    EXPECT_NEAR(gamma_fromvelocity(0, 0.8 * v, 0.6 * v), gamma, 1e-9 * gamma);
    EXPECT_NEAR(invgamma_fromvelocity(v, 0, 0), 1 / gamma, 1e-9);
}

TEST(Kinematics, BoostTakesRestMomentumToTheMovingFrame)
{
    // A particle at rest boosted by u = gamma beta gets momentum mc u.
    const double u[3] = {0.3, -1.2, 2.0};
    double zero[3] = {0, 0, 0}, out[3];
    // The second argument is mc. Expected momentum: 0.75, -3, 5.
    lorentzboost(zero, 2.5, u, out);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(out[k], 2.5 * u[k], 1e-14);
    // A zero boost leaves the momentum alone.
    double p[3] = {1, 2, 3}, none[3] = {0, 0, 0};
    // Compared exactly: a formula that divides by the square of u would give NaN here.
    lorentzboost(p, 1, none, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    // Boosting by u and then by -u is the identity; the mass shell is kept.
    double there[3], back[3], minus[3] = {-u[0], -u[1], -u[2]};
    lorentzboost(p, 1.5, u, there);
    // No energy is passed, so it has to follow from momentum and mc; both calls therefore need the
    // same 1.5.
    lorentzboost(there, 1.5, minus, back);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(back[k], p[k], 1e-12);
}

} // namespace
