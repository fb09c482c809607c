// Bending-magnet field maps: an ideal dipole with Enge-function fringe fields,
// written as the four text planes that bending magnets load.
#pragma once
#include <string>

// Number of map planes and their heights above the mid-plane (m).
const int FIELDMAP_PLANES = 4;
extern const double fieldmap_planey[FIELDMAP_PLANES];
// File names of the planes, in the order of the File1..File4 attributes.
extern const char* const fieldmap_filename[FIELDMAP_PLANES];

// Dipole field (tesla) at local magnet coordinates x (across the beam), y
// (vertical, above the mid-plane), z (along the beam), all in metres.
void fieldmap_field(double x, double y, double z, double* bx, double* by, double* bz);
// The whole text of map plane n (0..3): 8 header lines, then 46 x 46 lines.
std::string fieldmap_text(int plane);
