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
// Times a file was read and parsed by SourceFile_numbers since the start.
uint64_t SourceFile_parses();

// Copies of every line: max(1, timespread) * max(1, axial).
int64_t source_copies(int timespread, int axial);
// 1000000000 divided by 10 while it is at least 10 * copies.
uint32_t source_idmultiplier(int64_t copies);
// Index of the cell among the machine's top-level cells (0 when it is not one).
uint32_t source_cellindex(const Simulation* sim, const Cell* cell);

// Reads a number at *p as strtod does, after leading white space, then skips one
// separator character when it is `sep`. False (nothing moved) when no finite
// number starts there.
bool source_readdouble(const char** p, double* v, char sep);
// The same for a decimal integer within the int range.
bool source_readint(const char** p, int* v);
