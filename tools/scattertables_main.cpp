// scattertables <folder>: writes the scattering tables of every material for
// muons and pions (model in tools/scattertables.cpp).
#include <cstdio>

#include "tools/scattertables.h"
#include "tools/toolsupport.h"

// Computes the 61 points of one material and species in memory, then writes the index as file 0
// and the event records as files 1 to 61, ending with exit code 1 at the first write that fails.
static const double MUON_MASS = 105.6583568;  // MeV
static const double PION_MASS = 139.5702;     // MeV

int main(int argc, char** argv) {
  std::string dir;
  if (!outputfolder(argc, argv, "scattertables <output folder>", &dir)) return 1;
  for (const ScatterMaterial& m : scatter_materials)
    for (int pion = 0; pion < 2; pion++) {
      std::vector<ScatterPoint> points;
      for (int i = 0; i < SCATTER_POINTS; i++)
        points.push_back(scatter_point(m, pion ? PION_MASS : MUON_MASS, pion != 0, scatter_momentum(i)));
      std::string pattern = scatter_pattern(m, pion != 0);
      char name[128];
      snprintf(name, sizeof name, pattern.c_str(), 0);
      if (!writeoutput(dir, name, scatter_indextext(points))) return 1;
      for (int i = 0; i < SCATTER_POINTS; i++) {
        // File numbers run one ahead of the array index because 0 is the index file: points[0]
        // goes to file 1, points[60] to file 61.
        snprintf(name, sizeof name, pattern.c_str(), i + 1);
        if (!writeoutput(dir, name, scatter_eventbytes(points[i]))) return 1;
      }
    }
  return 0;
}
