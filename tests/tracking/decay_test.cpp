/*
 * Checks particle decay from the choice of a channel, through the momenta of the products in the
 * parent's rest frame, to the daughters handed over in the lab. Some tests call decay_channel or
 * decay_phasespace directly and so see every product; the others go through Particle_decaycheck,
 * which leaves out neutrinos and forbidden species. Random numbers come from each particle's own
 * seed and sequence number, so a given id repeats its decay exactly.
 */
#include "tracking/decay.h"
#include "tracking/kinematics.h"
#include "tracking/simulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class DecayTest : public testing::Test {
protected:
    Simulation sim;
    // Receives the daughters; tests that decay several parents clear it before each, so that its
    // size counts one decay.
    std::vector<Particle> born;

    void SetUp() override { Simulation_setdefaults(&sim); }

    // The id selects the random stream. The species must be set before the decays are initialised,
    // because the lifetime depends on it, and a test that wants another sim.n_decays must set it
    // before calling this.
    Particle make(int species, uint32_t id, double Uz = 0)
    {
        Particle p = Particle_new(1234, id);
        p.species = species;
        p.Uz = Uz;
        Particle_initdecays(&p, sim.n_decays);
        return p;
    }
    // Moves the particle's proper time to its next decay and runs the check.
    void decaynow(Particle* p)
    {
        // Being exactly at the decay time already counts as due.
        p->propertime = p->decaytime;
        Particle_decaycheck(p, 0, &sim, &born);
    }
};

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST_F(DecayTest, ChannelChoiceRunsFromTheLastChannel)
{
    struct {
        int species;
        double u;
        int channel;
    } cases[] = {
        {PIPLUS, 0.0001, 1}, {PIPLUS, 0.0002, 0}, {PIPLUS, 0.99, 0},
        {KPLUS, 0.01, 5}, {KPLUS, 0.06, 4}, {KPLUS, 0.2, 3}, {KPLUS, 0.9999, 0},
        {MUPLUS, 0.5, 0}, {PIZERO, 0.005, 1}, {PIZERO, 0.5, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(decay_channel(c.species, c.u), c.channel) << species_name(c.species) << " u=" << c.u;
}

TEST_F(DecayTest, InitialisationDrawsOnceForUnstableSpecies)
{
    sim.n_decays = 4;
    Particle mu = make(MUPLUS, 1);
    EXPECT_EQ(mu.decaysleft, 4);
    EXPECT_EQ(mu.sequence, 1u);
    // With four decays to come the mean wait is a quarter of the lifetime, about 5.5e-7 s. The
    // draw uses sequence number 0, which leaves the counter at 1.
    EXPECT_DOUBLE_EQ(mu.decaytime, hashexp(mu.seed, 0) * 2.19703e-06 / 4);
    Particle p = make(PROTON, 2);
    EXPECT_EQ(p.decaysleft, 0);
    EXPECT_EQ(p.sequence, 0u);
    // A stable species takes no draw and gets a decay time too far off to be reached.
    EXPECT_EQ(p.decaytime, 1e20);
    // Not due yet: nothing happens.
    mu.propertime = mu.decaytime * 0.999;
    Particle before = mu;
    Particle_decaycheck(&mu, 0, &sim, &born);
    EXPECT_EQ(mu.sequence, before.sequence);
    EXPECT_TRUE(born.empty());
}

// pi+ -> mu+ nu and K+ -> mu+ nu at rest: |p| = (M^2 - m^2) / 2M.
TEST_F(DecayTest, TwoBodyMomentaAreExact)
{
    struct {
        int parent;
        double mev;
    } cases[] = {{PIPLUS, 29.792005622847466}, {KPLUS, 235.53182745734952}};
    for (auto& c : cases) {
        for (uint32_t id = 0; id < 20; id++) {
            Particle p = make(c.parent, id);
            double mom[DECAY_MAXPRODUCTS][3];
            decay_phasespace(&p, species_mass(c.parent), &species_channels(c.parent)[0], mom);
            // Momenta are in kg m/s: times c they are joules, and the division turns them into
            // MeV/c.
            double pmev = length(mom[0]) * SPEED_OF_LIGHT / JOULES_PER_MEV;
            EXPECT_NEAR(pmev, c.mev, 1e-9 * c.mev) << species_name(c.parent);
            // The comparison is exact: the second product must be the first one negated, not
            // computed separately.
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(mom[1][k], -mom[0][k]);
        }
    }
    // Through the decay check: the muon of a pion at rest carries that momentum.
    for (uint32_t id = 0; id < 20; id++) {
        Particle pi = make(PIPLUS, id);
        born.clear();
        decaynow(&pi);
        ASSERT_EQ(born.size(), 1u); // neutrinos are not tracked
        const Particle& mu = born[0];
        // A rare draw takes the pion's other channel, whose daughter has a different momentum.
        if (mu.species != MUPLUS)
            continue;
        // U is gamma v, so mass times U is the full relativistic momentum; with the parent at rest
        // the boost leaves it unchanged.
        double p = species_mass(MUPLUS) * std::sqrt(mu.Ux * mu.Ux + mu.Uy * mu.Uy + mu.Uz * mu.Uz);
        EXPECT_NEAR(p * SPEED_OF_LIGHT / JOULES_PER_MEV, 29.792005622847466, 1e-9 * 29.8);
    }
}

// Energy and momentum of the products in the parent's rest frame.
void expectconserved(int parent, const DecayChannel* ch, const double mom[DECAY_MAXPRODUCTS][3])
{
    double E = 0, P[3] = {0, 0, 0}, scale = 0;
    for (int i = 0; i < ch->nproducts; i++) {
        // Everything here is in momentum units: the root gives E/c, and the sum has to equal the
        // parent's M c.
        double mc = species_mass(ch->products[i]) * SPEED_OF_LIGHT;
        E += std::sqrt(mc * mc + mom[i][0] * mom[i][0] + mom[i][1] * mom[i][1] + mom[i][2] * mom[i][2]);
        for (int k = 0; k < 3; k++)
            P[k] += mom[i][k];
        scale += length(mom[i]);
    }
    double Mc = species_mass(parent) * SPEED_OF_LIGHT;
    EXPECT_NEAR(E, Mc, 1e-9 * Mc);
    // The true sum is zero and offers no scale of its own, so the tolerance is relative to the
    // summed lengths of the momenta.
    EXPECT_LT(length(P), 1e-9 * scale);
}

TEST_F(DecayTest, ThreeBodyDecaysConserveEnergyAndMomentum)
{
    struct {
        int parent, channel;
    } cases[] = {{MUPLUS, 0}, {MUMINUS, 0}, {KPLUS, 1}, {KPLUS, 2}, {KPLUS, 4}, {KMINUS, 5}};
    for (auto& c : cases) {
        const DecayChannel* ch = &species_channels(c.parent)[c.channel];
        ASSERT_EQ(ch->nproducts, 3);
        for (uint32_t id = 0; id < 200; id++) {
            Particle p = make(c.parent, id);
            double mom[DECAY_MAXPRODUCTS][3];
            // Called directly so that the neutrinos, which never reach born, are included in the
            // balance.
            decay_phasespace(&p, species_mass(c.parent), ch, mom);
            SCOPED_TRACE(testing::Message() << species_name(c.parent) << " channel " << c.channel << " id " << id);
            expectconserved(c.parent, ch, mom);
        }
    }
}

// A moving K+ decaying to three charged pions: the daughters' four-momenta add up
// to the parent's, so the boost to the lab is right too.
TEST_F(DecayTest, DaughtersCarryTheMovingParentsFourMomentum)
{
    // U may exceed c because it is gamma v. With the x component added below, U^2 = (6.25 +
    // 0.5625) c^2 and gamma is about 2.8.
    const double U = 2.5 * SPEED_OF_LIGHT;
    int checked = 0;
    // The wanted channel turns up at random; the cap on ids makes a missing channel fail the final
    // count instead of looping forever.
    for (uint32_t id = 0; checked < 30 && id < 3000; id++) {
        Particle k = make(KPLUS, id, U);
        k.Ux = 0.3 * U;
        born.clear();
        decaynow(&k);
        // The size is tested first, so born[0] is not read when there are no daughters. The pi-
        // comes first because products are created from the last to the first.
        if (born.size() != 3 || born[0].species != PIMINUS)
            continue; // only the channel pi+ pi+ pi- yields three tracked daughters
        checked++;
        double M = species_mass(KPLUS);
        // Energy is counted in units of mass (E/c^2) and momentum as m U. Each daughter is
        // subtracted, so both should end near zero.
        double E = M * gamma_fromU(k.Ux, k.Uy, k.Uz), P[3] = {M * k.Ux, M * k.Uy, M * k.Uz};
        for (const Particle& d : born) {
            double m = species_mass(d.species);
            E -= m * gamma_fromU(d.Ux, d.Uy, d.Uz);
            P[0] -= m * d.Ux;
            P[1] -= m * d.Uy;
            P[2] -= m * d.Uz;
            EXPECT_NE(d.seed, k.seed);
            // A fresh stream, whose first draw gave the daughter's first decay.
            EXPECT_EQ(d.sequence, 1u);
            EXPECT_EQ(d.decaysleft, 1);
            // The lifetime of pi+ serves for the pi- too, as a particle and its antiparticle live
            // equally long.
            EXPECT_DOUBLE_EQ(d.decaytime, hashexp(d.seed, 0) * species_lifetime(PIPLUS));
            EXPECT_EQ(d.propertime, 0);
            EXPECT_EQ(d.releasetime, 0);
        }
        EXPECT_NEAR(E, 0, 1e-9 * M * gamma_fromU(k.Ux, k.Uy, k.Uz));
        EXPECT_LT(length(P), 1e-9 * M * U);
        EXPECT_NE(born[0].seed, born[1].seed);
    }
    EXPECT_EQ(checked, 30);
}

TEST_F(DecayTest, DaughtersComeFromTheParentsStreamOnly)
{
    // The copy shares seed and sequence number, so both parents must make the same draws.
    Particle a = make(KPLUS, 77, 1e8), b = a;
    std::vector<Particle> first;
    a.propertime = b.propertime = a.decaytime;
    Particle_decaycheck(&a, 0, &sim, &first);
    // The second argument and the output vector differ from the first call; none of the values
    // compared below may depend on them.
    Particle_decaycheck(&b, 3, &sim, &born);
    ASSERT_EQ(first.size(), born.size());
    for (size_t i = 0; i < born.size(); i++) {
        EXPECT_EQ(first[i].seed, born[i].seed);
        EXPECT_EQ(first[i].Ux, born[i].Ux);
        EXPECT_EQ(first[i].Uz, born[i].Uz);
        EXPECT_EQ(first[i].decaytime, born[i].decaytime);
    }
}

TEST_F(DecayTest, OneDecayHandsOverTheWholeWeight)
{
    Simulation_setallowed(&sim, EPLUS, true);
    Particle mu = make(MUPLUS, 5);
    mu.weight = 0.25;
    decaynow(&mu);
    EXPECT_EQ(mu.state, PARTICLE_DECAYED);
    EXPECT_EQ(mu.decaysleft, 0);
    ASSERT_EQ(born.size(), 1u);
    EXPECT_EQ(born[0].species, EPLUS);
    EXPECT_EQ(born[0].weight, 0.25);
    EXPECT_EQ(born[0].decaysleft, 0); // positrons are stable
}

TEST_F(DecayTest, ThreeDecaysSplitTheWeightInThirds)
{
    sim.n_decays = 3;
    Particle pi = make(PIPLUS, 9);
    // Each decay hands over the weight divided by the decays left: 1/3 of 1, then 1/2 of 2/3, then
    // all of the last 1/3. These are the parent's weights after the first two.
    const double w[] = {2.0 / 3, 1.0 / 3};
    for (int k = 0; k < 3; k++) {
        born.clear();
        double before = pi.propertime;
        decaynow(&pi);
        EXPECT_GE(pi.propertime, before);
        ASSERT_EQ(born.size(), 1u);
        EXPECT_NEAR(born[0].weight, 1.0 / 3, 1e-15) << "decay " << k;
        // A daughter muon starts with its own full set of three decays, not with what its parent
        // has left.
        EXPECT_EQ(born[0].decaysleft, born[0].species == MUPLUS ? 3 : 0);
        if (k < 2) {
            EXPECT_EQ(pi.state, PARTICLE_ACTIVE);
            EXPECT_EQ(pi.decaysleft, 2 - k);
            EXPECT_NEAR(pi.weight, w[k], 1e-15);
            EXPECT_GT(pi.decaytime, pi.propertime);
        } else {
            EXPECT_EQ(pi.state, PARTICLE_DECAYED);
        }
    }
}

TEST_F(DecayTest, EmptyPi0ChannelOnlyRemovesWeight)
{
    sim.n_decays = 2;
    Simulation_setallowed(&sim, EPLUS, true);
    Simulation_setallowed(&sim, EMINUS, true);
    int empty = 0, pairs = 0;
    for (uint32_t id = 0; id < 2000; id++) {
        Particle pi0 = make(PIZERO, id);
        born.clear();
        decaynow(&pi0);
        EXPECT_EQ(pi0.state, PARTICLE_ACTIVE);
        // Half the weight goes whichever channel is drawn, even if no daughter carries it on. 0.5
        // is exact in binary, so equality is fair.
        EXPECT_EQ(pi0.weight, 0.5);
        if (born.empty()) {
            empty++;
        } else {
            ASSERT_EQ(born.size(), 2u);
            EXPECT_EQ(born[0].species, EMINUS); // products from the last to the first
            EXPECT_EQ(born[1].species, EPLUS);
            EXPECT_EQ(born[0].weight, 0.5);
            pairs++;
        }
    }
    // About 1.2% of pi0 decays give an electron pair, so some 24 of the 2000 are expected; both
    // bounds leave wide room.
    EXPECT_GT(empty, 1900);
    EXPECT_GT(pairs, 5);
}

TEST_F(DecayTest, ForbiddenAndMasslessProductsAreNotCreated)
{
    // Massless species are allowed as well, so only their zero mass can keep them out. The loop
    // must come before the ban on mu+, which it would otherwise undo.
    for (int s = 0; s < SPECIES_COUNT; s++)
        Simulation_setallowed(&sim, s, true);
    Simulation_setallowed(&sim, MUPLUS, false);
    for (uint32_t id = 0; id < 50; id++) {
        Particle pi = make(PIPLUS, id);
        born.clear();
        decaynow(&pi);
        for (const Particle& d : born) {
            EXPECT_NE(d.species, MUPLUS);
            EXPECT_GT(species_mass(d.species), 0);
            // U is momentum over mass, so a massless product would give infinity or NaN.
            EXPECT_TRUE(std::isfinite(d.Uz));
        }
        // The parent is used up even when none of its products may be created.
        EXPECT_EQ(pi.state, PARTICLE_DECAYED);
    }
}

TEST_F(DecayTest, DefaultAllowSet)
{
    // One flag per species in index order: 8 to 14 start out forbidden.
    bool want[SPECIES_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    for (int s = 0; s < SPECIES_COUNT; s++)
        EXPECT_EQ(Simulation_allowed(&sim, s), want[s]) << species_name(s);
    // Indices past the species table up to 79 count as allowed; 80 and negative ones are refused.
    for (int s = SPECIES_COUNT; s < 80; s++)
        EXPECT_TRUE(Simulation_allowed(&sim, s));
    EXPECT_FALSE(Simulation_allowed(&sim, 80));
    EXPECT_FALSE(Simulation_allowed(&sim, -1));
}

} // namespace
