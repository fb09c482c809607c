// Decay initialisation, the decay check and n-body phase space. Every random
// number comes from the decaying particle's own stream, in a fixed order, so a
// decay's outcome depends only on that particle.
#include "tracking/decay.h"

#include "tracking/kinematics.h"
#include "tracking/simulation.h"

#include <algorithm>
#include <cmath>

namespace {

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A point of the unit ball from three scaled draws, redrawn until inside. The
// centre itself is redrawn too, since callers take the point's direction.
void ballpoint(Particle* p, double v[3])
{
    do {
        v[0] = 2 * Particle_rand(p) - 1;
        v[1] = 2 * Particle_rand(p) - 1;
        v[2] = 2 * Particle_rand(p) - 1;
    } while (dot(v, v) > 1 || dot(v, v) == 0);
}

} // namespace

void Particle_initdecays(Particle* p, int n_decays)
{
    double tau = p->species >= 0 ? species_lifetime(p->species) : 0;
    if (tau != 0) {
        p->decaysleft = n_decays;
        p->decaytime = p->propertime + Particle_exp(p) * tau / n_decays;
    } else {
        p->decaysleft = 0;
    }
}

// Products 0 and 1 form the final two-body pair; products 2.. are drawn one by
// one from a mixture whose density is proportional to 1/max(m, |p|), and the
// weights of the pair and of the others turn accepted samples into invariant
// phase space. Masses in kg with c = 1; momenta scaled by c at the end.
void decay_phasespace(Particle* parent, double M, const DecayChannel* ch, double out[DECAY_MAXPRODUCTS][3])
{
    const int m = ch->nproducts;
    double mass[DECAY_MAXPRODUCTS];
    for (int i = 0; i < m; i++)
        mass[i] = species_mass(ch->products[i]);
    const double M2 = M * M;
    for (;;) {
        double E = M;
        double P[3] = {0, 0, 0};
        double dir0[3] = {0, 0, 1};
        for (int i = m - 1; i >= 0; i--) {
            if (i == 1)
                continue;
            double v[3];
            ballpoint(parent, v);
            double len = std::sqrt(dot(v, v));
            if (i == 0) {
                for (int k = 0; k < 3; k++)
                    dir0[k] = v[k] / len;
                continue;
            }
            double mi = mass[i], mi2 = mi * mi;
            double u = Particle_rand(parent);
            if (2 * mi2 / (3 * M2 - mi2) > u) {
                for (int k = 0; k < 3; k++)
                    out[i][k] = mi * v[k];
            } else {
                double q = (M2 - mi2) * Particle_rand(parent);
                double s = std::sqrt(q + mi2) / len;
                for (int k = 0; k < 3; k++)
                    out[i][k] = s * v[k];
            }
            E -= std::sqrt(mi2 + dot(out[i], out[i]));
            for (int k = 0; k < 3; k++)
                P[k] += out[i][k];
        }
        if (E < 0)
            continue;
        double Mr2 = E * E - dot(P, P);
        if (Mr2 < 0)
            continue;
        double Mr = std::sqrt(Mr2);
        double m0 = mass[0], m1 = mass[1];
        if (m0 + m1 > Mr)
            continue;
        double half = (Mr2 + m0 * m0 - m1 * m1) / (2 * Mr);
        double ps2 = half * half - m0 * m0;
        if (Mr2 - m0 * m0 < ps2 || ps2 < 0)
            continue;
        double ps = std::sqrt(ps2);
        for (int k = 0; k < 3; k++) {
            out[0][k] = ps * dir0[k];
            out[1][k] = -out[0][k];
        }
        double w = 2 * ps / (std::sqrt(ps2 + m1 * m1) + std::sqrt(ps2 + m0 * m0));
        double u[3] = {-P[0] / Mr, -P[1] / Mr, -P[2] / Mr};
        lorentzboost(out[0], m0, u, out[0]);
        lorentzboost(out[1], m1, u, out[1]);
        for (int i = 2; i < m; i++) {
            double p2 = dot(out[i], out[i]);
            w *= std::max(mass[i], std::sqrt(p2)) / std::sqrt(mass[i] * mass[i] + p2);
        }
        if (w >= Particle_rand(parent))
            break;
    }
    for (int i = 0; i < m; i++)
        for (int k = 0; k < 3; k++)
            out[i][k] *= SPEED_OF_LIGHT;
}

int decay_channel(int species, double u)
{
    // From the last channel, subtract ratios until the draw is used up; the
    // first channel takes what rounding leaves.
    const DecayChannel* channels = species_channels(species);
    int c = species_channelcount(species) - 1;
    for (; c > 0; c--) {
        u -= channels[c].ratio;
        if (u <= 0)
            break;
    }
    return c < 0 ? 0 : c;
}

void Particle_decaycheck(Particle* p, int /*worker*/, const Simulation* sim, std::vector<Particle>* newparticles)
{
    if (p->decaysleft == 0 || p->decaytime > p->propertime)
        return;
    const DecayChannel* ch = &species_channels(p->species)[decay_channel(p->species, Particle_rand(p))];
    if (ch->nproducts > 0) {
        double mom[DECAY_MAXPRODUCTS][3];
        decay_phasespace(p, species_mass(p->species), ch, mom);
        const double boost[3] = {p->Ux / SPEED_OF_LIGHT, p->Uy / SPEED_OF_LIGHT, p->Uz / SPEED_OF_LIGHT};
        for (int i = ch->nproducts - 1; i >= 0; i--) {
            int sp = ch->products[i];
            double mass = species_mass(sp);
            // A massless product has no finite U = gamma v: it is never tracked.
            if (!Simulation_allowed(sim, sp) || mass == 0)
                continue;
            Particle d = *p;
            d.seed = hashint(p->seed, p->sequence++);
            d.sequence = 0;
            double pb[3];
            lorentzboost(mom[i], mass * SPEED_OF_LIGHT, boost, pb);
            d.Ux = pb[0] / mass;
            d.Uy = pb[1] / mass;
            d.Uz = pb[2] / mass;
            d.species = sp;
            d.weight = p->weight / p->decaysleft;
            d.propertime = 0;
            d.releasetime = 0;
            Particle_initdecays(&d, sim->n_decays);
            newparticles->push_back(std::move(d));
        }
    }
    p->decaysleft--;
    if (p->decaysleft == 0) {
        p->state = PARTICLE_DECAYED;
    } else {
        p->decaytime = p->propertime + Particle_exp(p) * species_lifetime(p->species) / p->decaysleft;
        p->weight *= (double)p->decaysleft / (p->decaysleft + 1);
    }
}
