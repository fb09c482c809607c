// The "marssource" component type: while the beamline is placed it fills the beam
// from a particle file in the MARS format (a header line, then lines of eleven
// values: an ignored integer, the MARS code, kinetic energy in GeV, weight,
// position in cm, direction, time in s) in the cell's placement frame; the cell
// then becomes inert.
#pragma once
#include "tracking/componenttype.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern const ComponentType marssource_type;

// One line of a MARS file. False when it does not give all eleven values.
struct MarsLine {
    int code;
    double T;          // GeV
    double weight;
    double x, y, z;    // cm
    double dx, dy, dz; // direction
    double t;          // s
};
bool marssource_parseline(const char* line, MarsLine* out);

// A MARS file's lines, parsed once per process and shared by every build (of runs
// side by side too) while the file keeps its size and last-write time.
struct MarsNumbers {
    std::string header;
    std::vector<MarsLine> lines; // every line after the header of at least 2 characters
    std::vector<uint8_t> whole;  // per line: 1 when it gave all eleven values
};
// Null when the file cannot be read.
std::shared_ptr<const MarsNumbers> marssource_numbers(const char* path);
