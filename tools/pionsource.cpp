// Pion source files for the target rod.
//
// Physics model (regenerate with: build/release/tools/pionsource data/out, or by
// building the data_pionsource target, which writes build/.../datafiles/):
// - Protons of 8 GeV kinetic energy (8.89 GeV/c) run along the rod axis (+z) into
//   a tantalum rod of radius 1 cm and length 20 cm. Their transverse profile is a
//   round Gaussian of sigma 3 mm, cut at the rod radius (protons that miss the rod
//   make nothing). Proton divergence and scattering in the rod are neglected.
// - The beam is attenuated exponentially with the nuclear interaction length of
//   tantalum, lambda_I = 11.4 cm (Particle Data Group, atomic and nuclear
//   properties of materials), so the depth z of the interaction has the density
//   exp(-z/lambda_I)/lambda_I cut to 0 <= z < 20 cm; the pion starts there.
// - Pion momentum p and angle theta to the beam follow the Sanford-Wang
//   parametrisation (tools/pionproduction.cpp names the fit), sampled in
//   50 MeV/c < p < 1.5 GeV/c and theta < pi/2, azimuth uniform. The fit is for
//   positive pions; negative pions are drawn from the same shape (the nucleus
//   dependence and the charge difference of the shape are neglected) and the
//   pi-/pi+ yield ratio is taken as 0.8, which the counts of the two files
//   reflect: 30000 pi+ and 24000 pi-, every weight 1, so a lattice with both
//   sources sees the two charges in that ratio.
// - Production time: the proton's flight time to the depth z at its speed.
// - The lines are shuffled (Fisher-Yates, its own fixed seed) before they are
//   written, so any first N lines are a fair sample of the file.
// Fixed seeds make the files byte-identical on every run.
#include "tools/pionsource.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/pionproduction.h"

static const double C_LIGHT = 299792458.0;
static const double PION_MASS_MEV = 139.5702;

PionSourceModel pionsource_model(int sign) {
  PionSourceModel m;
  m.count = sign > 0 ? 30000 : 24000;
  m.seed = sign > 0 ? 20240611ull : 20240612ull;
  m.orderseed = sign > 0 ? 20261221ull : 20261222ull;
  m.protonkinetic = 8.0;
  m.interactionlength = 0.114;
  m.beamsigma = 0.003;
  m.rodradius = 0.01;
  m.rodlength = 0.2;
  m.pmin = 0.05;
  m.pmax = 1.5;
  m.thetamax = M_PI / 2;
  return m;
}

std::string pionsource_text(const PionSourceModel& m) {
  PionSpectrum spectrum;
  double pbeam = protonmomentum(m.protonkinetic);
  PionSpectrum_init(&spectrum, pbeam, m.pmin, m.pmax, m.thetamax);
  double betap = pbeam / (m.protonkinetic + 0.938272029);
  ToolRandom r;
  ToolRandom_seed(&r, m.seed);
  // Share of the beam that interacts within the rod length.
  double reach = 1 - std::exp(-m.rodlength / m.interactionlength);
  std::vector<std::string> lines((size_t)std::max(0, m.count));
  for (std::string& line : lines) {
    double x, y;
    do {
      x = m.beamsigma * ToolRandom_normal(&r);
      y = m.beamsigma * ToolRandom_normal(&r);
    } while (x * x + y * y >= m.rodradius * m.rodradius);
    double z = -m.interactionlength * std::log(1 - reach * ToolRandom_uniform(&r));
    double p, theta;
    PionSpectrum_sample(&spectrum, &r, &p, &theta);
    double phi = 2 * M_PI * ToolRandom_uniform(&r);
    double pmev = 1000 * p;
    double kinetic = std::sqrt(pmev * pmev + PION_MASS_MEV * PION_MASS_MEV) - PION_MASS_MEV;
    double st = std::sin(theta);
    double t = z / (betap * C_LIGHT);
    appendf(line, "%.9g,1,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", kinetic, x, y, z, st * std::cos(phi), st * std::sin(phi),
            std::cos(theta), t);
  }
  ToolRandom order;
  ToolRandom_seed(&order, m.orderseed);
  for (size_t i = lines.size(); i > 1; i--) {
    size_t j = (size_t)(ToolRandom_uniform(&order) * (double)i);
    std::swap(lines[i - 1], lines[std::min(j, i - 1)]);
  }
  std::string out = "ke(MeV),weight,x(m),y(m),z(m),dx,dy,dz,t(s)\n";
  out.reserve((size_t)m.count * 110);
  for (const std::string& line : lines) out += line;
  return out;
}
