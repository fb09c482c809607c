// Pion production by protons on a nucleus: the Sanford-Wang double-differential
// cross section and a sampler of (momentum, angle) pairs from it, shared by the
// pion-source and particle-file generators.
#pragma once
#include "tools/toolsupport.h"

// One Sanford-Wang spectrum restricted to a window of momentum and angle.
struct PionSpectrum {
  double c[8];      // Sanford-Wang parameters c1..c8 (p in GeV/c, theta in rad)
  double pbeam;     // proton beam momentum (GeV/c)
  double pmin;      // sampled momentum window (GeV/c)
  double pmax;
  double thetamax;  // sampled angles 0..thetamax (rad), at most pi/2
  double bound;     // upper bound of sanfordwang * sin(theta) in the window
};

// Proton momentum (GeV/c) for a kinetic energy (GeV).
double protonmomentum(double kinetic);
// The spectrum of positive pions from protons of momentum pbeam, in the window.
void PionSpectrum_init(PionSpectrum* s, double pbeam, double pmin, double pmax, double thetamax);
// d2N/dp dOmega in mb/(GeV/c sr): c1 p^c2 (1 - p/pbeam) exp(-c3 p^c4/pbeam^c5
// - c6 theta (p - c7 pbeam cos^c8 theta)); zero outside 0 < p < pbeam.
double sanfordwang(const PionSpectrum* s, double p, double theta);
// Draws (p, theta) with density proportional to sanfordwang * sin(theta) by
// rejection against the bound.
void PionSpectrum_sample(const PionSpectrum* s, ToolRandom* r, double* p, double* theta);
