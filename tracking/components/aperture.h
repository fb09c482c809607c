// The "-aperture" component type: a plane across the beam (the placement frame's
// local z = 0) with a plate around its opening that stops particles, an energy
// window, the states it gives to particles inside and outside the window, and an
// optional log file of the particles that pass.
//
// Shapes by whole type name: "rectangular-aperture" (x1, y1, x2, y2),
// "circular-aperture", "moments-aperture" (radius default 1), "output-aperture"
// and "finish-aperture" (action -1) are circles about the local axis; the
// "edge-aperture" and any other "-aperture" have no plate and no box.
#pragma once
#include "tracking/componenttype.h"

#include <cstdint>

// Bytes of run-time data of this type.
constexpr int APERTURE_RTD_BYTES = 376;

enum { APERTURE_NONE = 0, APERTURE_RECTANGLE = 1, APERTURE_CIRCLE = 2, APERTURE_EDGE = 3 };
enum { APERTURE_MAXFILENAME = 219 };

struct ApertureRTD {
    Frame place;        // placement frame: the plane is its local z = 0
    int32_t action;     // state given inside the window (0: none)
    int32_t altaction;  // state given outside the window (0: none)
    double minenergy;   // J, 0 = no lower bound
    double maxenergy;   // J, 0 = no upper bound
    double param[4];    // rectangle x1, y1, x2, y2; circle centrex, centrey, radius;
                        // edge distance, normalx, normaly
    // Log file of the particles that pass inside the window, empty for none. Kept
    // inside the run-time data (no pointer), so a saved run restores it as it is.
    char outputfile[APERTURE_MAXFILENAME + 1];
    int32_t shape;      // APERTURE_*
};
static_assert(sizeof(ApertureRTD) == APERTURE_RTD_BYTES, "aperture run-time data layout");

extern const ComponentType aperture_type;

// The log file name a worker writes to: where the run's thread setting (workers,
// Simulation_threadsetting) allows more than one worker, each has its own, named
// with "$thread$" and its index.
void aperture_logname(const ApertureRTD* a, int worker, int workers, char* out, int size);

// Writes out the log lines that still wait in memory. Called at the end of a run
// (before the workers' files are merged), before an auto-save and when a beamline
// is freed; a log file is complete only after it.
void aperture_flushlogs();
