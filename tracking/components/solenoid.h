// The "solenoid" component type: a current-sheet solenoid whose field is the
// exact on-axis field of a finite sheet, B0/2 (cos theta1 + cos theta2), carried
// off axis to third order in the distance from the axis, and whose coil (inner
// radius a, outer radius b, length L) stops particles on its faces and walls and
// is the scattering material. The field is cut off beyond 1.2a from the axis.
//
// The run-time data is written by readcell (attributes and placement) and only
// read afterwards; every operation is a pure function of it, safe for
// concurrent workers and free of allocation.
#pragma once
#include "tracking/componenttype.h"

#include <cstddef>

// Run-time data, laid out field by field (all doubles). The auto-save writes the
// first SOLENOID_RTD_BYTES as they are; the reach that follows is derived from the
// cell's box by Simulation_setreach, at the build and at a restore alike.
struct SolenoidRTD {
    double start[3];  // m, the placement frame's origin (centre of the start face)
    double axis[3];   // m, "length" times the placement frame's local z axis
    double radius;    // m, inner (coil) radius a, "radius"
    double length;    // m, L = |axis|
    double field;     // T, B0, "field": the central field of the infinitely long solenoid
    double outer;     // m, outer radius b, "outerradius" (default 5a)
    double unit[3];   // axis / L
    double offtime;   // s, "OffTime" (default 1e20)
    double ontime;    // s, "OnTime" (default -1e20)
    // Where the field reaches (global m, bounds included): the box clipped at the
    // neighbouring coils, before the padding that lets the nearby lists go
    // unrefreshed. Beyond it the field is zero, so the field a particle feels does
    // not depend on when its list was last refreshed. Infinite until set.
    double reachmin[3];
    double reachmax[3];
};

// Bytes of run-time data of this type that the auto-save keeps.
constexpr int SOLENOID_RTD_BYTES = 120;
static_assert(offsetof(SolenoidRTD, reachmin) == SOLENOID_RTD_BYTES, "the saved part is fifteen doubles");

// The field ends beyond 1.2 a from the axis: rho^2 > SOLENOID_CUTOFF2 a^2.
constexpr double SOLENOID_CUTOFF2 = 1.44;

extern const ComponentType solenoid_type;

// On at time t when the count of (t > off), (t > on), (on < off) is even: with
// on < off, on for on < t <= off; otherwise off for off < t <= on.
inline bool Solenoid_ison(const SolenoidRTD* s, double t)
{
    int n = (t > s->offtime) + (t > s->ontime) + (s->ontime < s->offtime);
    return (n & 1) == 0;
}

// Adds the solenoid's magnetic field at (x, y, z) and time t to field[3..5] (T);
// nothing when off, when B0 or a is 0, beyond 1.2a from the axis or outside its reach.
void Solenoid_fieldat(const SolenoidRTD* s, double x, double y, double z, double t, double field[6]);

// Fills the run-time data from the cell's attributes and placement frame.
void Solenoid_read(SolenoidRTD* s, const Cell* cell);

// Two unit vectors perpendicular to the unit vector u and to each other: e1 =
// (M, -M ux/uy, 0) with M = 1/sqrt(1 + (ux/uy)^2), or (0, 1, 0) when uy = 0;
// e2 = u x e1. Used for the boxes of solenoids and RF gaps.
void Solenoid_perpbasis(const double u[3], double e1[3], double e2[3]);
