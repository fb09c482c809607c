// Sanford-Wang pion production spectrum and its sampler.
//
// Model: J. R. Sanford and C. L. Wang, BNL AGS internal report (1967); C. L. Wang,
// Phys. Rev. Lett. 25, 1068 (1970). Parameters c1..c8 = 220.7, 1.080, 1.000, 1.978,
// 1.32, 5.572, 0.0868, 9.686: the fit to HARP p-Be pi+ data at 8.9 GeV/c used for
// the MiniBooNE neutrino flux (Phys. Rev. D 79, 072002 (2009)). The fit covers
// 30-210 mrad; larger angles are an extrapolation of the same formula.
#include "tools/pionproduction.h"

#include <cmath>

static const double PROTON_MASS_GEV = 0.938272029;

double protonmomentum(double kinetic) { return std::sqrt(kinetic * (kinetic + 2 * PROTON_MASS_GEV)); }

double sanfordwang(const PionSpectrum* s, double p, double theta) {
  const double* c = s->c;
  if (p <= 0 || p >= s->pbeam) return 0;
  double ct = std::cos(theta);
  if (ct < 0) ct = 0;
  double e = -c[2] * std::pow(p, c[3]) / std::pow(s->pbeam, c[4]) - c[5] * theta * (p - c[6] * s->pbeam * std::pow(ct, c[7]));
  return c[0] * std::pow(p, c[1]) * (1 - p / s->pbeam) * std::exp(e);
}

void PionSpectrum_init(PionSpectrum* s, double pbeam, double pmin, double pmax, double thetamax) {
  static const double harp_piplus[8] = {220.7, 1.080, 1.000, 1.978, 1.32, 5.572, 0.0868, 9.686};
  for (int i = 0; i < 8; i++) s->c[i] = harp_piplus[i];
  s->pbeam = pbeam;
  s->pmin = pmin;
  s->pmax = pmax;
  s->thetamax = thetamax;
  // The bound: the largest value on a fine grid, with a wide margin for the
  // variation between grid points (the density is smooth on this scale).
  double best = 0;
  for (int i = 0; i <= 400; i++) {
    double p = pmin + (pmax - pmin) * i / 400.0;
    for (int j = 0; j <= 400; j++) {
      double th = thetamax * j / 400.0;
      double f = sanfordwang(s, p, th) * std::sin(th);
      if (f > best) best = f;
    }
  }
  s->bound = 1.25 * best;
}

void PionSpectrum_sample(const PionSpectrum* s, ToolRandom* r, double* p, double* theta) {
  for (;;) {
    double pp = s->pmin + (s->pmax - s->pmin) * ToolRandom_uniform(r);
    double th = s->thetamax * ToolRandom_uniform(r);
    double f = sanfordwang(s, pp, th) * std::sin(th);
    if (ToolRandom_uniform(r) * s->bound < f) {
      *p = pp;
      *theta = th;
      return;
    }
  }
}
