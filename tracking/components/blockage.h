// The "blockage" component type: a solid of one of five shapes in its placement
// frame that absorbs particles with an exponential law of absorption length
// lambda (negative: it only scatters, through its scattering table).
//
// Local shapes: cuboid [0, X] x [0, Y] x [0, Z] (a corner at the origin);
// cylinder of semi-axes X, Y over 0 < z < Z; spheroid of semi-axes X, Y, Z about
// the origin; annulus (cylinder with an elliptic hole of semi-axes kX, kY,
// k = r / max(X, Y)); toroid of major semi-axes X, Y and minor radius r, whose
// tube narrows to nothing at z = +-Z.
#pragma once
#include "tracking/componenttype.h"
#include "tracking/particle.h"

#include <cstddef>
#include <cstdint>

// Bytes of run-time data of this type.
constexpr int BLOCKAGE_RTD_BYTES = 140;

enum {
    BLOCKAGE_CUBOID = 1,
    BLOCKAGE_CYLINDER = 2,
    BLOCKAGE_SPHEROID = 3,
    BLOCKAGE_ANNULUS = 4,
    BLOCKAGE_TOROID = 5,
};

struct BlockageRTD {
    Frame place;    // placement frame
    double X, Y, Z; // m, sizes
    double r;       // m, inner radius (annulus) or minor radius (toroid)
    double lambda;  // m, absorption length; negative: no absorption
    int32_t shape;  // BLOCKAGE_*
};
static_assert(offsetof(BlockageRTD, shape) + sizeof(int32_t) == BLOCKAGE_RTD_BYTES, "blockage run-time data layout");

extern const ComponentType blockage_type;

// The earliest crossing of the shape's faces within the sub-step from p0 at t0
// to p1 at t1 (advanced with the scattering table): true with the particle just
// past the face in *out (state unchanged) at *tout. For a blockage with
// scattering data, so that the sub-step ends where the particle enters or leaves
// it. An absorbing blockage's intercept cuts there already: it is left to that
// unless all is set (when intercepts do not run).
bool Blockage_materialfaces(const void* rtd, const Particle* p0, const Particle* p1, double t0, double t1,
                            const ScatterTable* scatter, bool all, Particle* out, double* tout);

// Inside test (strict) at a local point.
bool blockage_insidelocal(const BlockageRTD* b, double x, double y, double z);
