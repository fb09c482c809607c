// The choice of the lattice for a run, and the merging of per-thread output files.
#pragma once
#include <string>
#include <vector>

// The lattice list of "lattices" restricted to the preferred lattices (a comma-separated
// list; "none" matches nothing); the whole list when none of them is present.
std::vector<std::string> preferredlattices(const char* preferred);
// A random entry (rnd) of preferredlattices, or "" when there is no lattice.
std::string randomlattice(const char* preferred);
// The first command-line word after the program path that does not begin with '-',
// in the letter case of its lattice file when one exists; "" when there is none.
std::string cmdlinelattice(const char* cmdline);
// Appends every file of the current folder whose name contains "$thread$" (case
// ignored) to the file named by the text before it, then deletes it. A file whose
// first line is the target's first line (a header every worker wrote) is appended
// without it, so the target holds one header.
void mergethreadfiles();
