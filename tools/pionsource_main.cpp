// pionsource <folder>: writes the pion source files of the target rod,
// "pions_ta_8gev_piplus.csv" and "pions_ta_8gev_piminus.csv" (model in
// tools/pionsource.cpp).
#include "tools/pionsource.h"
#include "tools/toolsupport.h"

int main(int argc, char** argv) {
  std::string dir;
  if (!outputfolder(argc, argv, "pionsource <output folder>", &dir)) return 1;
  if (!writeoutput(dir, "pions_ta_8gev_piplus.csv", pionsource_text(pionsource_model(+1)))) return 1;
  if (!writeoutput(dir, "pions_ta_8gev_piminus.csv", pionsource_text(pionsource_model(-1)))) return 1;
  return 0;
}
