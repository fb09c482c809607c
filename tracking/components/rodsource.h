// The "rodsource" component type: a tantalum target rod. While the beamline is
// placed it fills the beam from a pion-production file (CSV, eight or nine
// columns); during tracking the rod is a target that particles can hit again
// (state Reimpact). The rod is a cylinder in global coordinates whose axis passes
// through (0, 0, z) along (sin theta, 0, cos theta); the placement frame is not used.
#pragma once
#include "tracking/componenttype.h"

#include <string>

// Bytes of run-time data of this type.
constexpr int RODSOURCE_RTD_BYTES = 48;

struct RodSourceRTD {
    double radius;   // m, 0.01
    double length;   // m, 0.2
    double z;        // m, axis point (0, 0, z)
    double angle;    // rad, rod angle theta about the y axis
    double cosangle; // cos theta
    double sinangle; // sin theta
};
static_assert(sizeof(RodSourceRTD) == RODSOURCE_RTD_BYTES, "rod source run-time data layout");

extern const ComponentType rodsource_type;

struct Particle;
// True when a particle starting at p0 cannot hit the rod in a sub-step from t0
// to t1 without scattering: every point of such a sub-step lies within
// c (t1 - t0) of p0, and p0 is farther than that from the rod as tested.
bool RodSource_outofreach(const void* rtd, const Particle* p0, double t0, double t1);
// The earliest crossing of the rod's surface (as tested, slightly shrunk) by a
// particle that starts inside it, within the sub-step from p0 at t0 to p1 at t1
// (advanced with the scattering table): true with the particle just outside in
// *out (state unchanged) at *tout, so that the sub-step ends where it leaves the
// rod's material. With all set (intercepts do not run) a re-entry too.
bool RodSource_materialfaces(const void* rtd, const Particle* p0, const Particle* p1, double t0, double t1,
                             const ScatterTable* scatter, bool all, Particle* out, double* tout);
// The same for a start point (x, y, z).
bool RodSource_outofreachat(const void* rtd, double x, double y, double z, double t0, double t1);

// The file name with its extension (text after the last '.' of the last path
// part) replaced by "csv"; a name without one gets ".csv".
std::string rodsource_csvname(const char* name);
