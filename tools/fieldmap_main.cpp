// fieldmap <folder>: writes the four bending-magnet field-map planes
// (model in tools/fieldmap.cpp).
#include "tools/fieldmap.h"
#include "tools/toolsupport.h"

int main(int argc, char** argv) {
  std::string dir;
  if (!outputfolder(argc, argv, "fieldmap <output folder>", &dir)) return 1;
  for (int n = 0; n < FIELDMAP_PLANES; n++)
    if (!writeoutput(dir, fieldmap_filename[n], fieldmap_text(n))) return 1;
  return 0;
}
