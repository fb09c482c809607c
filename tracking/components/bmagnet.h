// The "bmagnet" component type: a bending magnet whose field comes from four
// measured field-map planes shared by every bending magnet of the process. Each
// plane is a 46 x 46 grid of field vectors, 0.1 m apart along the diagonals of
// the magnet's local x-z plane (the grid is turned 45 degrees to the local axes);
// between planes the field is blended by height, and below the mid-plane it is
// mirrored (By even, Bx and Bz odd in y).
//
// The maps are loaded once, on the main thread during the first build that
// holds a bending magnet, and only read afterwards.
#pragma once
#include "tracking/componenttype.h"

#include <string>

// Run-time data (all doubles; the auto-save writes it as it is).
struct BMagnetRTD {
    double x0, z0;   // m, the placement frame's x and z (its y is not used)
    double alpha;    // rad, atan2(m6, m8) + pi of the placement matrix; + pi more for a "~" name
    double k;        // field scale, "field" (default 1); negated for a "~" name
    double reserved; // 0
    double cosa, sina;
};

// Bytes of run-time data of this type.
constexpr int BMAGNET_RTD_BYTES = 56;
static_assert(sizeof(BMagnetRTD) == BMAGNET_RTD_BYTES, "bmagnet run-time data is seven doubles");

enum { BMAP_PLANES = 4, BMAP_NODES = 46 };

// The maps' geometry (m), shared by the scalar lookup and the lane kernel, which
// must use the same values in the same operations. Node (i, j) lies at
// x + z = i BMAP_SPACING - BMAP_CORNER, x - z = j BMAP_SPACING - BMAP_CORNER of
// the magnet's local frame; there is no field at |y| >= BMAP_TOP.
constexpr double BMAP_CORNER = 2.45;
constexpr double BMAP_SPACING = 0.1;
constexpr double BMAP_TOP = 0.15;
// The heights of planes 1..3 (plane 0 is the mid-plane) and the widths of the
// bands below them: BMAP_Y1 - 0 and BMAP_Y2 - BMAP_Y1 are BMAP_BAND12, BMAP_Y3 -
// BMAP_Y2 is BMAP_BAND3 (written out, not computed, so that each is the nearest
// double to its value).
constexpr double BMAP_Y1 = 0.05, BMAP_Y2 = 0.10, BMAP_Y3 = 0.13;
constexpr double BMAP_BAND12 = 0.05, BMAP_BAND3 = 0.03;

// The four planes, at y = 0, BMAP_Y1, BMAP_Y2 and BMAP_Y3: node[plane][i][j] = (Bx, By, Bz) in tesla.
struct BMagnetMaps {
    double node[BMAP_PLANES][BMAP_NODES][BMAP_NODES][3];
};

extern const ComponentType bmagnet_type;

// The field of the maps at a point in the magnet's local frame (m): bilinear
// within a plane, blended by |y| between planes, zero outside the grid or above
// BMAP_TOP. B = (Bx, By, Bz) in tesla.
void BMagnet_maplookup(const BMagnetMaps* maps, double x, double y, double z, double B[3]);

// Adds the magnet's field at a global point to field[3..5] (T).
void BMagnet_fieldat(const BMagnetRTD* m, const BMagnetMaps* maps, double x, double y, double z, double field[6]);

// Reads one plane file: 8 header lines, then for j = 0..45, i = 0..45 one line
// of six numbers, of which the fourth is By, the fifth Bz and the sixth Bx of
// node [i][j] in gauss. 0 on success, -1 when the file cannot be opened, else
// the number (from 1) of the first line that is missing or not six numbers.
int BMagnet_readplane(const char* path, double plane[BMAP_NODES][BMAP_NODES][3]);

// The file name of a "File%d" attribute inside "datafiles/", or "" when the
// name is empty, absolute, or would leave that folder.
std::string BMagnet_datafile(const char* name);

// Loads the process-wide maps from the files the cell's "File1".."File4"
// attributes name in "datafiles/"; does nothing once loaded. A file that cannot
// be read is fatal. readcell calls it, so a run restored without a build must
// call it for its first bending magnet.
void BMagnet_loadfieldmaps(const Cell* cell);
// The process-wide maps (all zero until loaded).
const BMagnetMaps* BMagnet_maps();
bool BMagnet_mapsloaded();
