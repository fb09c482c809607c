// Scattering tables of the shipped materials: per material and species, an
// index file (point 0) and one binary event file per momentum point.
#pragma once
#include <string>
#include <vector>

// One material: stopping, scattering and nuclear constants.
struct ScatterMaterial {
  const char* name;       // file-name stem, e.g. "ta"
  double zovera;          // <Z/A> (mol/g)
  double density;         // g/cm^3
  double ionisation;      // mean excitation energy I (eV)
  double radlength;       // radiation length X0 (cm)
  double nuclearlength;   // nuclear interaction length lambda_I (cm)
  double highlandlength;  // thickness at which the Highland log term is taken (cm)
  double cbar, x0, x1, a, k, delta0;  // Sternheimer density-effect parameters
};

// One table point: the index-file line and the event records.
struct ScatterRecord {
  float rate;        // events per metre
  float loss;        // MeV/c along the motion
  float transverse;  // MeV/c at right angles
  signed char kind;  // 0 none, 1 nuclear, 2 hard electron
};
struct ScatterPoint {
  double p;       // MeV/c
  double mu;      // mean continuous momentum loss, MeV/c per m
  double sigma2;  // variance of the continuous loss, (MeV/c)^2 per m
  double tau2;    // transverse momentum variance per axis, (MeV/c)^2 per m
  std::vector<ScatterRecord> records;
};

const int SCATTER_MATERIALS = 5;
extern const ScatterMaterial scatter_materials[SCATTER_MATERIALS];
// Momentum points: 10 MeV/c to 10 GeV/c, 20 per decade.
const int SCATTER_POINTS = 61;
double scatter_momentum(int point);
// Energy cut between continuous loss and discrete delta-ray records (MeV).
const double SCATTER_DELTACUT = 1.0;

// Full Bethe-Bloch mean energy loss -dE/dx (MeV cm^2/g) of a singly charged
// particle of the given mass (MeV) and momentum (MeV/c).
double bethebloch(const ScatterMaterial& m, double mass, double p);
// The table point of a particle of that mass; pion tables add nuclear absorption.
ScatterPoint scatter_point(const ScatterMaterial& m, double mass, bool absorbs, double p);
// File pattern of a table ("scatter_ta_pion_%d.dat").
std::string scatter_pattern(const ScatterMaterial& m, bool pion);
// The index file text and the event file bytes of the points.
std::string scatter_indextext(const std::vector<ScatterPoint>& points);
std::string scatter_eventbytes(const ScatterPoint& point);
