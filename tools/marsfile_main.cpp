// marsfile <folder>: writes the MARS-form particle file of the decay-channel
// beam (model in tools/marsfile.cpp).
#include "tools/marsfile.h"
#include "tools/toolsupport.h"

int main(int argc, char** argv) {
  std::string dir;
  if (!outputfolder(argc, argv, "marsfile <output folder>", &dir)) return 1;
  return writeoutput(dir, marsfile_filename, marsfile_text(MARSFILE_COUNT, MARSFILE_SEED)) ? 0 : 1;
}
