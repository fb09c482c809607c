// Lattice checksums: a checksum of one file's significant characters, of a lattice
// by name, and of a lattice together with the data files it names. Two caches
// avoid re-reading files while a batch of result signatures is verified; they
// are used only while caching is switched on.
//
// A checksum is a little-endian number of width bytes (4 or 12), held as a string
// of exactly width bytes.
#pragma once
#include <string>
#include <vector>

// Turns both caches on or off. While caching is off each use empties the cache first.
void checksum_setcaching(bool on);
bool checksum_caching();

// Checksum of the bytes 33..127 of a file: c := c * multiplier + byte for each, in
// width-byte arithmetic with wrap-around. A file that cannot be opened is replaced
// by the first file of its folder named path + "." + anything; without one,
// "[WARNING] File %s not found for filechecksum" and zero (not cached).
std::string filechecksum(const char* path, int width);
// filechecksum of "lattices/" + name + ".txt"; a null name gives zero, an empty
// one zero plus the empty-name constant of the result signature.
std::string latticechecksum(const char* name, int width);
// latticechecksum combined by exclusive-or with the filechecksum of each data file
// the lattice names ("file..." attributes of its top-level cells). eachonce lists a
// path only once (case ignored); otherwise every occurrence counts. Zero when the
// lattice file does not exist or cannot be read.
std::string latticedatasum(const char* name, int width, bool eachonce);

// The path of a data file named by a lattice attribute: "datafiles/" + value, with
// '\' read as '/'. False when the value is empty, absolute, or has a ".." or empty
// component, so that no value can name a file outside "datafiles/"; also false
// for a null value or one longer than DATAFILE_MAXNAME. *path is empty on failure.
enum { DATAFILE_MAXNAME = 1000 };
bool datafilepath(const char* value, std::string* path);

// The lattice reader's service for latticedatasum: the string values of every
// attribute whose name begins with "file" (case ignored) of every top-level child
// of the lattice read against an empty genome, in order. False when the lattice
// cannot be read. The lattice reader's by default; tests put their own in its place.
using LatticeFileAttrsFn = bool (*)(const char* name, std::vector<std::string>* values);
extern LatticeFileAttrsFn latticefileattrs;
// Set when a stop request cut the lattice read of a checksum short: that checksum
// is not the lattice's, and no verdict should rest on it. Cleared by the caller.
extern bool checksumcut;
