// Decays: a particle stands for n_decays equal copies of itself that decay one
// after another; each decay hands 1/k of the remaining weight (k = copies left)
// to daughters whose momenta come from n-body phase space, all drawn from the
// parent's own stream in a fixed order.
#pragma once
#include <vector>

#include "tracking/particle.h"
#include "tracking/species.h"

struct Simulation;

// Sets decays left and the first decay time (one draw) of an unstable species;
// a stable one gets no decays.
void Particle_initdecays(Particle* p, int n_decays);

// Runs a due decay (decays left and decay time <= proper time): channel choice,
// daughters appended to newparticles (allowed species only), the parent's weight
// split or its state set to Decayed. Nothing happens when no decay is due.
void Particle_decaycheck(Particle* p, int worker, const Simulation* sim, std::vector<Particle>* newparticles);

// The channel that a uniform draw u picks: channel c owns the part of [0, 1)
// between the sums of the ratios of the channels after it and from it on.
int decay_channel(int species, double u);

// Momenta (kg m/s) of the channel's products in the parent's rest frame, drawn
// from Lorentz-invariant phase space by rejection from the parent's stream.
// parentmass in kg. out[i] belongs to product i.
void decay_phasespace(Particle* parent, double parentmass, const DecayChannel* channel,
                      double out[DECAY_MAXPRODUCTS][3]);
