// Blockages: shape from the type name or the "Type" attribute, strict inside
// tests, the crossings of every surface of the shape, and exponential absorption.
#include "tracking/components/blockage.h"

#include "core/messages.h"
#include "core/strings.h"
#include "tracking/components/bounds.h"
#include "tracking/integrator.h"
#include "tracking/kinematics.h"
#include "tracking/particle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

BlockageRTD* rtdof(void* rtd) { return static_cast<BlockageRTD*>(rtd); }
const BlockageRTD* rtdof(const void* rtd) { return static_cast<const BlockageRTD*>(rtd); }

double sq(double v) { return v * v; }

// Toroid: the product (s+ - 1)(s- - 1), negative inside the tube; 1 beyond z = +-Z.
double toroidvalue(const BlockageRTD* b, double x, double y, double z)
{
    // w falls from 1 at z = 0 to 0 at z = +-Z, so the tube half-width a = r sqrt(w) shrinks
    // towards both ends. Past them w is negative, and the early return keeps it out of sqrt.
    double w = 1 - sq(z / b->Z);
    if (w < 0)
        return 1;
    double a = b->r * std::sqrt(w);
    double sp = sq(x / (b->X + a)) + sq(y / (b->Y + a));
    double sm = sq(x / (b->X - a)) + sq(y / (b->Y - a));
    // Between the two ellipses the factors have opposite signs. With X = Y = 0.1, r = 0.02 and z =
    // 0, the point x = 0.1, y = 0 gives (0.694 - 1)(1.5625 - 1) = -0.17, inside; the centre gives
    // (-1)(-1) = 1, outside.
    return (sp - 1) * (sm - 1);
}

// One ratio scales both outer semi-axes: X = 0.1, Y = 0.05 and r = 0.04 give k = 0.4 and a hole of
// 0.04 by 0.02.
double annulusk(const BlockageRTD* b) { return b->r / std::max(b->X, b->Y); }

// One surface of a shape, as the crossing-time finder sees it.
enum Surface {
    PLANE_X0, PLANE_XX, PLANE_Y0, PLANE_YY, PLANE_Z0, PLANE_ZZ, // planes of the cuboid; z planes of the others
    WALL,       // cylinder wall, annulus outer wall
    INNER_WALL, // annulus inner wall
    SPHEROID,
    TOROID,
};

struct SurfaceCtx {
    const BlockageRTD* b;
    Surface s;
};

Vec localof(const BlockageRTD* b, const Particle* p) { return Frame_tolocal(b->place, Vec{p->x, p->y, p->z}); }

// Callback for crossingtime: the value is zero on the surface and changes sign across it. Planes
// and walls are unbounded here, so intercept must check a found point with onface.
double surfacevalue(const void* ctx, const Particle* p)
{
    const SurfaceCtx* c = static_cast<const SurfaceCtx*>(ctx);
    const BlockageRTD* b = c->b;
    Vec l = localof(b, p);
    switch (c->s) {
    case PLANE_X0: return l.x;
    case PLANE_XX: return l.x - b->X;
    case PLANE_Y0: return l.y;
    case PLANE_YY: return l.y - b->Y;
    case PLANE_Z0: return l.z;
    case PLANE_ZZ: return l.z - b->Z;
    case WALL: return sq(l.x / b->X) + sq(l.y / b->Y) - 1;
    case INNER_WALL: {
        double k = annulusk(b);
        return sq(l.x / (k * b->X)) + sq(l.y / (k * b->Y)) - 1;
    }
    case SPHEROID: return sq(l.x / b->X) + sq(l.y / b->Y) + sq(l.z / b->Z) - 1;
    case TOROID: return toroidvalue(b, l.x, l.y, l.z);
    }
    return 1;
}

// Both ends count, unlike in blockage_insidelocal, so a crossing exactly on an edge of a face is
// kept.
bool within(double v, double hi) { return 0 <= v && v <= hi; }

// The face condition of a crossing point of that surface.
bool onface(const BlockageRTD* b, Surface s, Vec l)
{
    double e = sq(l.x / b->X) + sq(l.y / b->Y);
    switch (b->shape) {
    case BLOCKAGE_CUBOID:
        if (s == PLANE_X0 || s == PLANE_XX)
            return within(l.y, b->Y) && within(l.z, b->Z);
        if (s == PLANE_Y0 || s == PLANE_YY)
            return within(l.x, b->X) && within(l.z, b->Z);
        return within(l.x, b->X) && within(l.y, b->Y);
    case BLOCKAGE_CYLINDER:
        return s == WALL ? within(l.z, b->Z) : e <= 1;
    case BLOCKAGE_ANNULUS:
        if (s == WALL || s == INNER_WALL)
            return within(l.z, b->Z);
        // e is 1 on the outer wall and k squared on the inner one, so the end faces are rings;
        // with k = 0.4 they span e = 0.16 to 1.
        return sq(annulusk(b)) <= e && e <= 1;
    default:
        return true;
    }
}

// The surfaces of a shape in the order they are tried.
int surfacesof(int shape, Surface out[6])
{
    switch (shape) {
    case BLOCKAGE_CUBOID:
        out[0] = PLANE_ZZ, out[1] = PLANE_Z0, out[2] = PLANE_YY, out[3] = PLANE_Y0, out[4] = PLANE_XX,
        out[5] = PLANE_X0;
        return 6;
    case BLOCKAGE_CYLINDER:
        out[0] = PLANE_ZZ, out[1] = PLANE_Z0, out[2] = WALL;
        return 3;
    case BLOCKAGE_SPHEROID:
        out[0] = SPHEROID;
        return 1;
    case BLOCKAGE_ANNULUS:
        out[0] = PLANE_ZZ, out[1] = PLANE_Z0, out[2] = INNER_WALL, out[3] = WALL;
        return 4;
    case BLOCKAGE_TOROID:
        out[0] = TOROID;
        return 1;
    }
    return 0;
}

// The earliest crossing of a face of the shape within the sub-step (the
// particle just past it into *out); 9e99 when there is none.
double earliestface(const BlockageRTD* b, const Particle* p0, const Particle* p1, double t0, double t1,
                    const ScatterTable* scatter, Particle* out)
{
    double best = 9e99;
    Surface surfaces[6];
    int n = surfacesof(b->shape, surfaces);
    Particle X;
    for (int i = 0; i < n; i++) {
        SurfaceCtx ctx{b, surfaces[i]};
        double tc;
        if (crossingtime(p0, t0, p1, t1, surfacevalue, &ctx, scatter, &X, &tc) && tc < best &&
            onface(b, surfaces[i], localof(b, &X))) {
            Particle_copystate(out, &X);
            best = tc;
        }
    }
    return best;
}

bool intercept(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int,
               const ScatterTable* scatter, Simulation*, Particle* out, double* tout)
{
    const BlockageRTD* b = rtdof(rtd);
    if (b->lambda < 0)
        return false;
    double best = earliestface(b, p0, p1, t0, t1, scatter, out);
    // Absorption: tested at the middle of the step up to the crossing (or its end);
    // the shape does not move, so the mid-time does not enter the test.
    const Particle* end = best < 9e99 ? out : p1;
    Vec mid = Frame_tolocal(b->place, Vec{(p0->x + end->x) / 2, (p0->y + end->y) / 2, (p0->z + end->z) / 2});
    if (!blockage_insidelocal(b, mid.x, mid.y, mid.z)) {
        *tout = best;
        return best < 9e99;
    }
    // One draw of the particle's stream, at the first place the step has not used
    // (scattering over the step may have drawn already).
    const uint32_t draw = end->sequence;
    double u = hashrand(p0->seed, draw);
    double L = -b->lambda * std::log(std::max(1e-20, u));
    double v = speed_fromUvector(p0->Ux, p0->Uy, p0->Uz);
    double ta = t0 + L / v;
    if (ta < std::min(best, t1)) {
        Particle_copystate(out, p0);
        out->sequence = draw + 1;
        Particle_advance(out, Particle_nearbylist(p0), t0, ta - t0, scatter);
        out->state = PARTICLE_STOPPED;
        *tout = ta;
        return true;
    }
    // Not absorbed within this step: the particle goes on and draws afresh in the
    // next one (the exponential law has no memory). The draw is used up, so the
    // step ends here (at the crossing or at t1) with the stream moved on.
    if (best >= 9e99) {
        Particle_copystate(out, p1);
        best = t1;
    }
    out->sequence = draw + 1;
    *tout = best;
    return true;
}

// Does not look at lambda, so a blockage without absorption still counts as material.
bool inmaterial(const void* rtd, double x, double y, double z, double)
{
    const BlockageRTD* b = rtdof(rtd);
    Vec l = Frame_tolocal(b->place, Vec{x, y, z});
    return blockage_insidelocal(b, l.x, l.y, l.z);
}

void drawcomponent(const void*, DrawState*) {}

void initrtd(void* rtd, Cell* cell)
{
    const BlockageRTD* b = rtdof(rtd);
    double lo[3], hi[3];
    switch (b->shape) {
    case BLOCKAGE_CUBOID:
        lo[0] = 0, lo[1] = 0, lo[2] = 0, hi[0] = b->X, hi[1] = b->Y, hi[2] = b->Z;
        break;
    case BLOCKAGE_CYLINDER:
    case BLOCKAGE_ANNULUS:
        lo[0] = -b->X, lo[1] = -b->Y, lo[2] = 0, hi[0] = b->X, hi[1] = b->Y, hi[2] = b->Z;
        break;
    case BLOCKAGE_SPHEROID:
        lo[0] = -b->X, lo[1] = -b->Y, lo[2] = -b->Z, hi[0] = b->X, hi[1] = b->Y, hi[2] = b->Z;
        break;
    case BLOCKAGE_TOROID:
        lo[0] = -b->X - b->r, lo[1] = -b->Y - b->r, lo[2] = -b->Z;
        hi[0] = b->X + b->r, hi[1] = b->Y + b->r, hi[2] = b->Z;
        break;
    default:
        return;
    }
    // The placement may be rotated, so two opposite corners would not bound the solid. The bits of
    // i pick the corner: i = 5 takes the high x, low y and high z.
    for (int i = 0; i < 8; i++)
        Cell_growbox(cell, Frame_toglobal(b->place, Vec{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1],
                                                        i & 4 ? hi[2] : lo[2]}));
}

void readcell(Cell* cell, Simulation*)
{
    BlockageRTD* b = rtdof(cell->rt.rtd);
    memset(b, 0, sizeof *b);
    size_t dash = cell->type.find('-');
    if (dash != std::string::npos)
        Cell_setstr(cell, "Type", cell->type.substr(0, dash).c_str());
    b->X = Cell_getnum(cell, "Xsize");
    b->Y = Cell_getnum(cell, "Ysize");
    b->Z = Cell_getnum(cell, "Zsize");
    double radius = Cell_getnum(cell, "radius");
    const char* type = Cell_getstr(cell, "Type");
    if (!type)
        type = "";
    if (strsamei(type, "cuboid")) {
        b->shape = BLOCKAGE_CUBOID;
        if (radius != 0)
            b->X = b->Y = b->Z = 2 * radius;
        if (b->Z == 0)
            b->Z = Cell_getnum(cell, "Length");
    } else if (strsamei(type, "cylinder")) {
        b->shape = BLOCKAGE_CYLINDER;
        if (radius != 0)
            b->X = b->Y = radius;
        if (b->Z == 0)
            b->Z = Cell_getnum(cell, "Length");
    } else if (strsamei(type, "spheroid")) {
        b->shape = BLOCKAGE_SPHEROID;
        if (radius != 0)
            b->X = b->Y = b->Z = radius;
    } else if (strsamei(type, "annulus")) {
        b->shape = BLOCKAGE_ANNULUS;
        if (radius == 0)
            radius = Cell_getnum(cell, "OuterRadius");
        if (radius != 0)
            b->X = b->Y = radius;
        b->r = Cell_getnum(cell, "InnerRadius");
        if (b->Z == 0)
            b->Z = Cell_getnum(cell, "Length");
    } else if (strsamei(type, "toroid")) {
        b->shape = BLOCKAGE_TOROID;
        if (radius == 0)
            radius = Cell_getnum(cell, "MajorRadius");
        if (radius != 0)
            b->X = b->Y = radius;
        b->r = Cell_getnum(cell, "MinorRadius");
        if (b->Z == 0)
            b->Z = b->r;
    } else {
        fatalf("Blockage '%s' of type '%s' has no shape: its Type must be cuboid, cylinder, "
               "spheroid, annulus or toroid",
               cell->name.c_str(), cell->type.c_str());
    }
    b->lambda = Cell_has(cell, "AbsorptionLength") ? Cell_getnum(cell, "AbsorptionLength") : -1;
    b->place = cell->rt.place;
}

} // namespace

bool Blockage_materialfaces(const void* rtd, const Particle* p0, const Particle* p1, double t0, double t1,
                            const ScatterTable* scatter, bool all, Particle* out, double* tout)
{
    const BlockageRTD* b = rtdof(rtd);
    if (b->lambda >= 0 && !all)
        return false;
    const double best = earliestface(b, p0, p1, t0, t1, scatter, out);
    *tout = best;
    return best < 9e99;
}

// Points on the surface count as outside. For the cylinder, spheroid and annulus a zero semi-axis
// gives infinity or NaN, and the comparisons are then false.
bool blockage_insidelocal(const BlockageRTD* b, double x, double y, double z)
{
    switch (b->shape) {
    case BLOCKAGE_CUBOID:
        return 0 < x && x < b->X && 0 < y && y < b->Y && 0 < z && z < b->Z;
    case BLOCKAGE_CYLINDER:
        return sq(x / b->X) + sq(y / b->Y) < 1 && 0 < z && z < b->Z;
    case BLOCKAGE_SPHEROID:
        return sq(x / b->X) + sq(y / b->Y) + sq(z / b->Z) < 1;
    case BLOCKAGE_ANNULUS: {
        double e = sq(x / b->X) + sq(y / b->Y);
        return sq(annulusk(b)) < e && e < 1 && 0 < z && z < b->Z;
    }
    case BLOCKAGE_TOROID:
        return toroidvalue(b, x, y, z) < 0;
    }
    return false;
}

const ComponentType blockage_type = {
    "blockage", BLOCKAGE_RTD_BYTES, nullptr, intercept, inmaterial, drawcomponent, initrtd, readcell, nullptr,
    LANEFIELD_NONE, false, false,
};
