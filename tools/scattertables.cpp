// Scattering tables of the shipped materials.
//
// Physics model (regenerate with: build/release/tools/scattertables <folder>, or
// by building the data_scattertables target, which writes build/.../datafiles/).
// For tantalum (target rod), liquid hydrogen and lithium hydride (absorbers),
// copper and aluminium (coils, windows), two tables each, one for muons and one
// for pions ("scatter_<material>_<muon|pion>_%d.dat"), at 61 momenta from
// 10 MeV/c to 10 GeV/c (20 per decade). Sources: Particle Data Group, Review of
// Particle Physics, "Passage of particles through matter" (Bethe equation,
// restricted energy loss, delta-ray spectrum, Highland formula) and "Atomic and
// nuclear properties of materials" (I, X0, lambda_I, density); density-effect
// parameters of R. M. Sternheimer, M. J. Berger and S. M. Seltzer, Atomic Data
// and Nuclear Data Tables 30, 261 (1984).
// - Mean loss: the Bethe equation with the density effect. Energy transfers
//   below Tcut = 1 MeV are continuous: mu = restricted loss (energy loss / beta
//   gives momentum loss). Above the cut, up to the largest transfer Wmax, the
//   delta-ray spectrum (1/2) K Z/A rho / beta^2 (1 - beta^2 T/Wmax) / T^2 is cut
//   into 16 logarithmic bins, one "Hard electron" record each with the bin's
//   exact rate and its mean transfer T; the record's loss and transverse
//   momentum are the electron's momentum along and across the motion (from
//   cos theta_e = T (E + me) / (p_e p)). Continuous plus discrete gives the full
//   Bethe loss.
// - Straggling: the variance of the continuous part, (1/2) K Z/A rho / beta^2 *
//   Tup (1 - beta^2 Tup / (2 Wmax)), Tup = min(Tcut, Wmax), divided by beta^2.
// - Multiple scattering: the Highland formula theta0 = 13.6 MeV/(beta c p)
//   sqrt(x/X0) (1 + 0.038 ln(x/(X0 beta^2))); tau2 = (p theta0)^2 / x, with the
//   logarithm taken at a typical thickness of the material (below).
// - Nuclear absorption (pion tables only): a "Nuclear" record of rate 1/lambda_I
//   whose loss is the point's whole momentum. A pion whose momentum differs from
//   the point keeps the difference (at most one grid step, 12 %), which the
//   following rounds range out in dense matter.
// Points whose Wmax is below the cut carry one record of rate 0 (kind 0), so
// every event file has a record and never produces an event.
// Index file (point 0): per point "p\tmu\tsigma2\ttau2" in MeV/c and per metre;
// event files (points 1..61): 13-byte little-endian records
// (float rate 1/m, float loss MeV/c, float transverse MeV/c, int8 kind).
#include "tools/scattertables.h"

#include <cmath>

#include "tools/toolsupport.h"

static const double K_BETHE = 0.307075;        // 4 pi NA re^2 me c^2, MeV cm^2/mol
static const double ELECTRON_MASS = 0.510998918;  // MeV
static const int DELTA_BINS = 16;

const ScatterMaterial scatter_materials[SCATTER_MATERIALS] = {
    // name, Z/A, rho, I, X0 (cm), lambda_I (cm), Highland thickness (cm), Sternheimer
    {"ta", 73.0 / 180.94788, 16.654, 718.0, 0.4094, 11.4, 1.0, 5.5262, 0.2117, 3.4805, 0.17798, 2.7623, 0.14},
    {"lh2", 0.99212, 0.0708, 21.8, 890.4, 734.4, 30.0, 3.2632, 0.4759, 1.9215, 0.13483, 5.6249, 0.0},
    {"lih", 0.50321, 0.82, 36.5, 97.10, 106.0, 10.0, 2.3580, -0.0988, 1.4515, 0.90567, 2.5849, 0.0},
    {"cu", 29.0 / 63.546, 8.960, 322.0, 1.436, 15.32, 2.0, 4.4190, -0.0254, 3.2792, 0.14339, 2.9044, 0.08},
    {"al", 13.0 / 26.9815385, 2.699, 166.0, 8.897, 39.70, 2.0, 4.2395, 0.1708, 3.0127, 0.08024, 3.6345, 0.12},
};

double scatter_momentum(int point) { return 10.0 * std::pow(10.0, point / 20.0); }

// Kinematics of a particle of mass m (MeV) and momentum p (MeV/c).
struct Kin {
  double beta2, bg2, e, wmax;
};

static Kin kinematics(double mass, double p) {
  Kin k;
  k.e = std::sqrt(p * p + mass * mass);
  k.beta2 = p * p / (k.e * k.e);
  k.bg2 = p * p / (mass * mass);
  double gamma = k.e / mass, ratio = ELECTRON_MASS / mass;
  k.wmax = 2 * ELECTRON_MASS * k.bg2 / (1 + 2 * gamma * ratio + ratio * ratio);
  return k;
}

static double densityeffect(const ScatterMaterial& m, double bg2) {
  double x = 0.5 * std::log10(bg2);
  if (x >= m.x1) return 2 * M_LN10 * x - m.cbar;
  if (x >= m.x0) return 2 * M_LN10 * x - m.cbar + m.a * std::pow(m.x1 - x, m.k);
  return m.delta0 * std::pow(10.0, 2 * (x - m.x0));
}

// Energy loss (MeV cm^2/g) from transfers up to wup (the full loss when wup = wmax).
static double restrictedloss(const ScatterMaterial& m, const Kin& k, double wup) {
  double i = m.ionisation * 1e-6;
  double l = 0.5 * std::log(2 * ELECTRON_MASS * k.bg2 * wup / (i * i)) - 0.5 * k.beta2 * (1 + wup / k.wmax) -
             0.5 * densityeffect(m, k.bg2);
  return K_BETHE * m.zovera / k.beta2 * l;
}

double bethebloch(const ScatterMaterial& m, double mass, double p) {
  Kin k = kinematics(mass, p);
  return restrictedloss(m, k, k.wmax);
}

ScatterPoint scatter_point(const ScatterMaterial& m, double mass, bool absorbs, double p) {
  Kin k = kinematics(mass, p);
  double beta = std::sqrt(k.beta2);
  double wup = k.wmax < SCATTER_DELTACUT ? k.wmax : SCATTER_DELTACUT;
  double perm = 100 * m.density;  // per g/cm^2 to per metre
  ScatterPoint pt;
  pt.p = p;
  pt.mu = restrictedloss(m, k, wup) * perm / beta;
  double c = 0.5 * K_BETHE * m.zovera / k.beta2;  // delta-ray constant, MeV per g/cm^2
  pt.sigma2 = c * wup * (1 - k.beta2 * wup / (2 * k.wmax)) * perm / k.beta2;
  double h = 1 + 0.038 * std::log(m.highlandlength / (m.radlength * k.beta2));
  pt.tau2 = (13.6 / beta) * (13.6 / beta) * h * h / (m.radlength / 100);
  if (k.wmax > SCATTER_DELTACUT) {
    double lr = std::log(k.wmax / SCATTER_DELTACUT) / DELTA_BINS;
    for (int b = 0; b < DELTA_BINS; b++) {
      double t1 = SCATTER_DELTACUT * std::exp(lr * b), t2 = SCATTER_DELTACUT * std::exp(lr * (b + 1));
      if (b == DELTA_BINS - 1) t2 = k.wmax;
      // Integrals of (1 - beta^2 T/Wmax)/T^2 and of T times it over [t1, t2].
      double n = (1 / t1 - 1 / t2) - k.beta2 / k.wmax * std::log(t2 / t1);
      double s = std::log(t2 / t1) - k.beta2 / k.wmax * (t2 - t1);
      double t = s / n;
      double pe = std::sqrt(t * (t + 2 * ELECTRON_MASS));
      double along = t * (k.e + ELECTRON_MASS) / p;
      if (along > pe) along = pe;
      ScatterRecord r;
      r.rate = (float)(c * n * perm);
      r.loss = (float)along;
      r.transverse = (float)std::sqrt(pe * pe - along * along);
      r.kind = 2;
      pt.records.push_back(r);
    }
  }
  if (absorbs) pt.records.push_back({(float)(100.0 / m.nuclearlength), (float)p, 0.0f, 1});
  if (pt.records.empty()) pt.records.push_back({0.0f, 0.0f, 0.0f, 0});
  return pt;
}

std::string scatter_pattern(const ScatterMaterial& m, bool pion) {
  return std::string("scatter_") + m.name + (pion ? "_pion" : "_muon") + "_%d.dat";
}

std::string scatter_indextext(const std::vector<ScatterPoint>& points) {
  std::string out;
  for (const ScatterPoint& p : points) appendf(out, "%.10g\t%.10g\t%.10g\t%.10g\n", p.p, p.mu, p.sigma2, p.tau2);
  return out;
}

std::string scatter_eventbytes(const ScatterPoint& point) {
  std::string out;
  for (const ScatterRecord& r : point.records) {
    appendfloat32(out, r.rate);
    appendfloat32(out, r.loss);
    appendfloat32(out, r.transverse);
    out.push_back((char)r.kind);
  }
  return out;
}
