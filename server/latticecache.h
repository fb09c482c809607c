// The server's lattices and the digests their results are signed with, kept
// between uploads: the listing of "lattices/" and, per lattice, the digests of its
// file and of the data files it names, each with the state (device, inode, size,
// modification and change times) of every file and folder it was computed from.
// A lookup compares those states with the files as they are now and computes the
// digests afresh only when one changed, so an edited lattice or data file takes
// effect at the next upload while unchanged ones are never re-read.
//
// Lookups from any number of threads run side by side; only a refresh, which uses
// the client's lattice reader and its process-wide file caches, is serialised.
#pragma once
#include "results/resultchecksum.h"

#include <string>
#include <vector>

struct ServerLattice {
    std::string name;        // as its file has it ("lattices/" + name + ".txt")
    LatticeDigests digests;  // what a record of it is signed with
};

// The lattice a name from outside means (ASCII case ignored), with its digests as
// its files are now. False when the server has no such lattice.
bool serverlatticedigests(const std::string& name, ServerLattice* out);
// The lattices of "lattices/" (names as their files have them, listing order).
std::vector<std::string> cachedlattices();
// Forgets everything kept (after the working folder changed).
void freeserverlattices();
