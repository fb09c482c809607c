// The lattice files of a folder, and the cached test whether a lattice exists.
#pragma once
#include <string>
#include <vector>

// Names of the files folder/*.txt without ".txt", in listing order, skipping
// folders and names that begin with '_'.
std::vector<std::string> listlattices(const char* folder);
// True when the cached list of "lattices" holds the name (ASCII case ignored);
// the list is built on first use and kept until freelatticecache.
bool latticeexists(const char* name);
// The cached name with the letter case of its file, or "" when absent.
std::string latticefilename(const char* name);
void freelatticecache();
