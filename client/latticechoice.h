// The choice of the lattice for a run, and the merging of per-thread output files.
#pragma once
#include <string>
#include <vector>

// The lattice list of "lattices" restricted to the preferred lattices (a comma-separated
// list; "none" matches nothing); the whole list when none of them is present.
std::vector<std::string> preferredlattices(const char* preferred);
// A random entry (rnd) of preferredlattices, leaving out the lattices skipped for
// this run, or "" when there is no lattice (or every one is skipped).
std::string randomlattice(const char* preferred);

// Whether the lattice text in the file path reads and builds as the lattice name
// (it parses, and the beamline builder makes a machine of it). The read and the
// build happen in a child process with a deadline, so that a lattice that never
// ends, fills the memory or ends with a fatal message harms nothing; the child
// needs the start-up's tables (species, component types). On failure *why (if not
// null) holds the reason, the lattice's own message where it gave one. Used before
// a downloaded lattice replaces the local copy, and for the lattices the client
// chooses itself.
bool latticebuilds(const char* path, const char* name, std::string* why);
// For a lattice the client chose itself: true when "lattices/<name>.txt" builds
// (checked once for each version of the file in a run); otherwise the message
// naming it and the reason is shown and the lattice is skipped by randomlattice
// until its file changes.
bool latticeusable(const char* name);
// The number of lattices skipped for this run so far.
int skippedlattices();
// The first command-line word after the program path that does not begin with '-',
// in the letter case of its lattice file when one exists; "" when there is none.
std::string cmdlinelattice(const char* cmdline);
// Appends every file of the current folder whose name contains "$thread$" (case
// ignored) to the file named by the text before it, then deletes it. A file whose
// first line is the target's first line (a header every worker wrote) is appended
// without it, so the target holds one header.
void mergethreadfiles();
