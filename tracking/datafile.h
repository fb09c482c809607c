// Data files that lattices name ("file" attributes of sources, field maps,
// scattering tables) live in the "datafiles" folder of the program folder. A name
// from a lattice is outside input: it may use '\' or '/' between folders, but it
// can never lead out of that folder.
#pragma once
#include <string>

enum { DATAFILE_MAXNAME = 1000 };

// "datafiles/" followed by the name with every '\' turned into '/'. False (and
// *path emptied) when the name is empty or null, longer than DATAFILE_MAXNAME,
// absolute, or has a ".." part: such a name would reach outside the folder.
bool datafilepath(const char* name, std::string* path);
