// Data files that lattices name ("file" attributes of sources, field maps,
// scattering tables) live in the "datafiles" folder of the program folder; the
// path check is the lattice checksum unit's, shared by the sources.
#pragma once
#include "lattice/checksum.h"
