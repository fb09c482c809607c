// Particle files of the two sources: whole-file reading into lines, the count of
// data lines, the copies and the id multiplier.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Cell;
struct Simulation;

struct SourceFile {
    std::string header;             // the first line
    std::vector<std::string> lines; // the lines after it of at least 2 characters
};

// Reads the file; "\n", "\r\n", "\r" and NUL end lines. False when it cannot be opened.
bool SourceFile_read(const char* path, SourceFile* file);

// The numbers of a particle file's lines, read once per process and shared by
// every build (of runs side by side too) while the file keeps its size and
// last-write time: each line's first SOURCE_VALUES comma-separated numbers, as
// far as they could be read.
constexpr int SOURCE_VALUES = 9;
struct SourceNumbers {
    std::string header;         // the first line
    std::vector<double> values; // SOURCE_VALUES per line; those not read are 0
    std::vector<uint8_t> read;  // per line: the values read before one could not be
    size_t lines() const { return read.size(); }
};
// The numbers of the file at path, from the process's cache when the file is
// unchanged since they were read; null when it cannot be read.
std::shared_ptr<const SourceNumbers> SourceFile_numbers(const char* path);
// Times a file was read and parsed by SourceFile_cached since the start.
uint64_t SourceFile_parses();

// The cache behind SourceFile_numbers, for any parsing of a whole file: what
// parse(path) made of the file at path, kept per path and parse function (at
// most 8 files, the least recently used dropped) while the file keeps its size
// and last-write time; null when parse gives null. parse must be a plain
// function whose result depends on the file alone.
using SourceParse = std::shared_ptr<const void> (*)(const char* path);
std::shared_ptr<const void> SourceFile_cached(const char* path, SourceParse parse);

// Copies of every line: max(1, timespread) * max(1, axial).
int64_t source_copies(int timespread, int axial);
// 1000000000 divided by 10 while it is at least 10 * copies.
uint32_t source_idmultiplier(int64_t copies);
// With a particle divisor D (the switch "-/D") a run reads every D-th line of the
// file, from a first line in 0..D-1 that the run seed draws: each run, and so each
// rerun of a quarantined design, takes another share of the file, so that a design
// cannot fit one fixed share. The number of lines read, total / D, and the id of the
// i-th line read stay as with the first total / D lines.
int64_t source_line(const Simulation* sim, const Cell* cell, int64_t i);
// Most particles the sources of one beamline may make together (lines times
// copies): about 140 times the shipped pion source, well under a gigabyte of
// particle records. A source asked for more ends the program with a fatal message
// instead of reading billions of particles until the memory runs out.
constexpr int64_t SOURCE_MAXPARTICLES = 1 << 22;
// True when lines x copies more particles keep the beamline's store within
// SOURCE_MAXPARTICLES; else a fatal message naming the source (kind is "MARS
// source" or "Rod source"), the lattice and the line of the source's statement.
bool source_withinbound(const Simulation* sim, const Cell* cell, const char* kind, int64_t lines, int64_t copies);
// Index of the cell among the machine's top-level cells (0 when it is not one).
uint32_t source_cellindex(const Simulation* sim, const Cell* cell);

// Reads a number at *p as strtod does, after leading white space, then skips one
// separator character when it is `sep`. False (nothing moved) when no finite
// number starts there.
bool source_readdouble(const char** p, double* v, char sep);
// The same for a decimal integer within the int range.
bool source_readint(const char** p, int* v);
