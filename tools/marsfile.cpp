// Particle file in the MARS form.
//
// Physics model (regenerate with: build/release/tools/marsfile <folder>, or by
// building the data_marsfile target, which writes build/.../datafiles/):
// - Parent pions of both charges (pi-/pi+ = 0.8, as in tools/pionsource.cpp) from
//   8 GeV protons, with momentum 100-400 MeV/c and angle from the Sanford-Wang
//   parametrisation (tools/pionproduction.cpp), kept when their transverse
//   momentum p sin(theta) is below 150 MeV/c (the acceptance of a capture
//   solenoid).
// - Each pion flies L = 20 m of path; its decay distance is exponential with mean
//   beta gamma c tau (tau = 26.033 ns). A pion that decays within L gives
//   pi -> mu nu, isotropic in its rest frame (p* = 29.79 MeV/c from the masses),
//   boosted to the lab; the muon and the neutrino are both written, and the muon
//   flies the rest of L. Survivors are written as pions.
// - At the channel entrance plane (local z = 0) the transverse position is a round
//   Gaussian of sigma 5 cm cut at 20 cm radius; the direction is that of the
//   particle's momentum; the time is the flight time over L.
// - Weight 1; MARS codes pi+ 3, pi- 4, mu+ 7, mu- 8, nu_mu 18, nu_mubar 19
//   (neutrinos are dropped by the source unless the lattice allows them).
// A fixed seed makes the file byte-identical on every run.
#include "tools/marsfile.h"

#include <cmath>

#include "tools/pionproduction.h"
#include "tools/toolsupport.h"

const char* const marsfile_filename = "mars_decay_channel.txt";

static const double C_LIGHT = 299792458.0;
static const double PION_MASS = 139.5702;    // MeV
static const double MUON_MASS = 105.6583568; // MeV
static const double PION_TAU = 2.6033e-8;    // s
static const double PATH = 20.0;             // m

struct Line {
  int code;
  double px, py, pz;  // MeV/c
  double mass;        // MeV
  double t;           // s
};

static double speed(double p, double mass) { return C_LIGHT * p / std::sqrt(p * p + mass * mass); }

// Boosts the rest-frame four-momentum (e, px, py, pz) by the parent's velocity
// beta (vector), returning the lab momentum.
static void boost(const double* beta, double e, double* p) {
  double b2 = beta[0] * beta[0] + beta[1] * beta[1] + beta[2] * beta[2];
  double gamma = 1 / std::sqrt(1 - b2);
  double bp = beta[0] * p[0] + beta[1] * p[1] + beta[2] * p[2];
  double k = (gamma - 1) * bp / b2 + gamma * e;
  for (int i = 0; i < 3; i++) p[i] += k * beta[i];
}

static void appendline(std::string& out, int index, const Line& l, ToolRandom* r) {
  double x, y;
  do {
    x = 5 * ToolRandom_normal(r);
    y = 5 * ToolRandom_normal(r);
  } while (x * x + y * y >= 400);
  double p = std::sqrt(l.px * l.px + l.py * l.py + l.pz * l.pz);
  double kinetic = std::sqrt(p * p + l.mass * l.mass) - l.mass;
  appendf(out, "%d %d %.9g 1 %.6g %.6g 0 %.9g %.9g %.9g %.9g\n", index, l.code, kinetic / 1000, x, y, l.px / p, l.py / p,
          l.pz / p, l.t);
}

std::string marsfile_text(int count, uint64_t seed) {
  PionSpectrum spectrum;
  PionSpectrum_init(&spectrum, protonmomentum(8.0), 0.1, 0.4, M_PI / 2);
  ToolRandom r;
  ToolRandom_seed(&r, seed);
  double pstar = (PION_MASS * PION_MASS - MUON_MASS * MUON_MASS) / (2 * PION_MASS);
  std::string out = "index code T(GeV) weight x(cm) y(cm) z(cm) dx dy dz t(s)\n";
  int index = 0;
  while (index < count) {
    bool positive = ToolRandom_uniform(&r) < 1 / 1.8;
    double p, theta;
    PionSpectrum_sample(&spectrum, &r, &p, &theta);
    p *= 1000;
    if (p * std::sin(theta) >= 150) continue;
    double phi = 2 * M_PI * ToolRandom_uniform(&r);
    // In the channel the beam runs along +z; the captured pion keeps its
    // transverse momentum.
    double pt = p * std::sin(theta);
    double pion[3] = {pt * std::cos(phi), pt * std::sin(phi), p * std::cos(theta)};
    double e = std::sqrt(p * p + PION_MASS * PION_MASS);
    double decay = -(p / PION_MASS) * C_LIGHT * PION_TAU * std::log(ToolRandom_open(&r));
    if (decay >= PATH) {
      Line l = {positive ? 3 : 4, pion[0], pion[1], pion[2], PION_MASS, PATH / speed(p, PION_MASS)};
      appendline(out, ++index, l, &r);
      continue;
    }
    double beta[3] = {pion[0] / e, pion[1] / e, pion[2] / e};
    double ux, uy, uz;
    ToolRandom_direction(&r, &ux, &uy, &uz);
    double mu[3] = {pstar * ux, pstar * uy, pstar * uz};
    double nu[3] = {-pstar * ux, -pstar * uy, -pstar * uz};
    boost(beta, std::sqrt(pstar * pstar + MUON_MASS * MUON_MASS), mu);
    boost(beta, pstar, nu);
    double pmu = std::sqrt(mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2]);
    double tdecay = decay / speed(p, PION_MASS);
    Line lmu = {positive ? 7 : 8, mu[0], mu[1], mu[2], MUON_MASS, tdecay + (PATH - decay) / speed(pmu, MUON_MASS)};
    appendline(out, ++index, lmu, &r);
    if (index >= count) break;
    Line lnu = {positive ? 18 : 19, nu[0], nu[1], nu[2], 0, tdecay + (PATH - decay) / C_LIGHT};
    appendline(out, ++index, lnu, &r);
  }
  return out;
}
