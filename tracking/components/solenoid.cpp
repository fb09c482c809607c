// The "solenoid" row of the component-type table: the analytic field, the coil
// as an obstacle (faces and walls) and as scattering material, and the box that
// covers the coil and 13 inner radii of fringe field beyond each end.
#include "tracking/components/solenoid.h"

#include "tracking/integrator.h"

#include <algorithm>
#include <cmath>

// ---- field ----

// twin: solenoid field
void Solenoid_fieldat(const SolenoidRTD* s, double x, double y, double z, double t, double field[6])
{
    const double a = s->radius, B0 = s->field;
    if (B0 == 0 || !(a > 0) || !Solenoid_ison(s, t))
        return;
    if (x < s->reachmin[0] || x > s->reachmax[0] || y < s->reachmin[1] || y > s->reachmax[1] ||
        z < s->reachmin[2] || z > s->reachmax[2])
        return;
    const double ux = s->unit[0], uy = s->unit[1], uz = s->unit[2];
    const double dx = x - s->start[0], dy = y - s->start[1], dz = z - s->start[2];
    const double ta = dx * ux + dy * uy + dz * uz; // axial coordinate
    const double rx = dx - ta * ux, ry = dy - ta * uy, rz = dz - ta * uz;
    const double rho2 = rx * rx + ry * ry + rz * rz;
    if (rho2 > SOLENOID_CUTOFF2 * a * a) // s = rho/a > 1.2
        return;
    // One division for 1/a, 1/R1 and 1/R2 (R_k = a sqrt(1 + r_k^2)), two square roots.
    const double tb = s->length - ta;
    const double R1 = std::sqrt(a * a + ta * ta), R2 = std::sqrt(a * a + tb * tb);
    const double D = 1.0 / (a * R1 * R2);
    const double inva = R1 * R2 * D;
    const double s2 = rho2 * inva * inva;
    const double r1 = ta * inva, r2 = tb * inva;
    const double aa = a * a;
    const double q1 = aa * R2 * D, q2 = aa * R1 * D; // A^0.5 = a/R
    const double A1 = q1 * q1, A2 = q2 * q2;     // A = 1/(1 + r^2)
    const double P1 = r1 * q1, P2 = r2 * q2;
    const double A1sq = A1 * A1, A2sq = A2 * A2;
    const double A1h3 = A1 * q1, A2h3 = A2 * q2;              // A^1.5
    const double A1h7 = A1sq * A1 * q1, A2h7 = A2sq * A2 * q2; // A^3.5
    const double Fz = 0.5 * (P1 + P2 + 0.75 * s2 * (P1 * A1sq + P2 * A2sq));
    // F_r times rho-hat equals this factor times the radial vector (F_r carries s = rho/a).
    const double Frv = 0.25 * inva *
                       ((A2h3 - A1h3) + 0.375 * s2 * ((4 * r1 * r1 - 1) * A1h7 - (4 * r2 * r2 - 1) * A2h7));
    const double bz = B0 * Fz, br = B0 * Frv;
    field[3] += bz * ux + br * rx;
    field[4] += bz * uy + br * ry;
    field[5] += bz * uz + br * rz;
}

namespace {

const SolenoidRTD* rtdof(const void* rtd) { return static_cast<const SolenoidRTD*>(rtd); }

void fieldat(const void* rtd, double x, double y, double z, double t, double field[6])
{
    Solenoid_fieldat(rtdof(rtd), x, y, z, t, field);
}

// ---- coil surfaces ----


// A plane through p0 with unit normal n, or a cylinder of radius^2 r2 about the
// line through p0 along the unit vector n.
struct Surface {
    double p0[3];
    double n[3];
    double r2;
};

double planefn(const void* ctx, const Particle* p)
{
    const Surface* s = static_cast<const Surface*>(ctx);
    return s->n[0] * (p->x - s->p0[0]) + s->n[1] * (p->y - s->p0[1]) + s->n[2] * (p->z - s->p0[2]);
}

double cylinderfn(const void* ctx, const Particle* p)
{
    const Surface* s = static_cast<const Surface*>(ctx);
    double dx = p->x - s->p0[0], dy = p->y - s->p0[1], dz = p->z - s->p0[2];
    double ta = dx * s->n[0] + dy * s->n[1] + dz * s->n[2];
    dx -= ta * s->n[0];
    dy -= ta * s->n[1];
    dz -= ta * s->n[2];
    return dx * dx + dy * dy + dz * dz - s->r2;
}

double dist2(const Particle* p, const double c[3])
{
    double dx = p->x - c[0], dy = p->y - c[1], dz = p->z - c[2];
    return dx * dx + dy * dy + dz * dz;
}

double axial(const SolenoidRTD* s, const Particle* p)
{
    return s->unit[0] * (p->x - s->start[0]) + s->unit[1] * (p->y - s->start[1]) + s->unit[2] * (p->z - s->start[2]);
}

bool intercept(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int, const ScatterTable* scatter,
               Simulation*, Particle* out, double* tout)
{
    const SolenoidRTD* s = rtdof(rtd);
    if (!Solenoid_ison(s, t0))
        return false;
    const double a2 = s->radius * s->radius, b2 = s->outer * s->outer;
    // Every point of the sub-step, and every probe of the crossing finder, lies
    // within c (t1 - t0) of p0 (each RK4 stage moves slower than light). A start
    // point that far inside the bore, beyond the coil's outer radius or beyond
    // either face cannot meet the coil: the common case, settled without the
    // surface tests. With a scattering table the path is the table's to make,
    // and the full tests run.
    if (!scatter) {
        const double m = 1.001 * SPEED_OF_LIGHT * (t1 - t0) + 1e-9;
        double dx = p0->x - s->start[0], dy = p0->y - s->start[1], dz = p0->z - s->start[2];
        const double ta = dx * s->unit[0] + dy * s->unit[1] + dz * s->unit[2];
        dx -= ta * s->unit[0];
        dy -= ta * s->unit[1];
        dz -= ta * s->unit[2];
        const double rho2 = dx * dx + dy * dy + dz * dz;
        const double inner = s->radius - m, outer = s->outer + m;
        if (ta < -m || ta > s->length + m || (inner > 0 && rho2 < inner * inner) || rho2 > outer * outer)
            return false;
    }
    const double end[3] = {s->start[0] + s->axis[0], s->start[1] + s->axis[1], s->start[2] + s->axis[2]};
    const Surface faces[2] = {
        {{s->start[0], s->start[1], s->start[2]}, {s->unit[0], s->unit[1], s->unit[2]}, 0},
        {{end[0], end[1], end[2]}, {s->unit[0], s->unit[1], s->unit[2]}, 0},
    };
    const Surface walls[2] = {
        {{s->start[0], s->start[1], s->start[2]}, {s->unit[0], s->unit[1], s->unit[2]}, a2},
        {{s->start[0], s->start[1], s->start[2]}, {s->unit[0], s->unit[1], s->unit[2]}, b2},
    };
    double best = 9e99;
    bool hit = false;
    Particle x{};
    double tx;
    for (int k = 0; k < 4; k++) {
        bool face = k < 2;
        const Surface* surf = face ? &faces[k] : &walls[k - 2];
        // Both ends on one side: no crossing (the finder's own first test, done
        // here without the call and its copy of the end point).
        const SurfaceFn fn = face ? planefn : cylinderfn;
        if (fn(surf, p0) * fn(surf, p1) > 0)
            continue;
        if (!crossingtime(p0, t0, p1, t1, face ? planefn : cylinderfn, surf, scatter, &x, &tx) || !(tx < best))
            continue;
        bool oncoil;
        if (face) {
            double r2 = dist2(&x, surf->p0);
            oncoil = a2 <= r2 && r2 <= b2;
        } else {
            double ta = axial(s, &x);
            oncoil = 0 <= ta && ta <= s->length;
        }
        if (!oncoil)
            continue;
        best = tx;
        hit = true;
        Particle_copystate(out, &x);
        out->state = PARTICLE_STOPPED;
        *tout = tx;
    }
    return hit;
}

bool inmaterial(const void* rtd, double x, double y, double z, double t)
{
    const SolenoidRTD* s = rtdof(rtd);
    if (!Solenoid_ison(s, t))
        return false;
    double dx = x - s->start[0], dy = y - s->start[1], dz = z - s->start[2];
    double ta = dx * s->unit[0] + dy * s->unit[1] + dz * s->unit[2];
    if (!(0 < ta && ta < s->length))
        return false;
    dx -= ta * s->unit[0];
    dy -= ta * s->unit[1];
    dz -= ta * s->unit[2];
    double rho2 = dx * dx + dy * dy + dz * dz;
    return s->radius * s->radius < rho2 && rho2 < s->outer * s->outer;
}

void drawcomponent(const void*, DrawState*) {}

// ---- box ----

void grow(Cell* cell, const float p[3])
{
    for (int k = 0; k < 3; k++) {
        cell->rt.boxmin[k] = std::min(cell->rt.boxmin[k], (double)p[k]);
        cell->rt.boxmax[k] = std::max(cell->rt.boxmax[k], (double)p[k]);
    }
}

void initrtd(void* rtd, Cell* cell)
{
    const SolenoidRTD* s = rtdof(rtd);
    double e1[3], e2[3];
    Solenoid_perpbasis(s->unit, e1, e2);
    const float b = (float)s->outer, fringe = (float)(13 * s->radius);
    for (int i = 0; 0.1 * i < 2 * M_PI; i++) {
        float c = (float)std::cos(0.1 * i), sn = (float)std::sin(0.1 * i);
        float lo[3], hi[3];
        for (int k = 0; k < 3; k++) {
            float ck = (float)s->start[k] + b * (c * (float)e1[k] + sn * (float)e2[k]);
            lo[k] = ck - fringe * (float)s->unit[k];
            hi[k] = ck + (float)s->axis[k] + fringe * (float)s->unit[k];
        }
        grow(cell, lo);
        grow(cell, hi);
    }
}

void readcell(Cell* cell, Simulation*) { Solenoid_read(reinterpret_cast<SolenoidRTD*>(cell->rt.rtd), cell); }

} // namespace

void Solenoid_read(SolenoidRTD* s, const Cell* cell)
{
    const Frame& f = cell->rt.place;
    const Vec z = Mat_col(f.m, 2);
    const double length = Cell_getnum(cell, "length");
    const Vec axis = length * z;
    s->start[0] = f.pos.x;
    s->start[1] = f.pos.y;
    s->start[2] = f.pos.z;
    s->axis[0] = axis.x;
    s->axis[1] = axis.y;
    s->axis[2] = axis.z;
    s->radius = Cell_getnum(cell, "radius");
    s->length = Vec_length(axis);
    s->field = Cell_getnum(cell, "field");
    s->outer = Cell_has(cell, "outerradius") ? Cell_getnum(cell, "outerradius") : 5 * s->radius;
    // A zero-length solenoid keeps the frame's axis, so that its coordinates stay finite.
    const Vec u = s->length > 0 ? axis * (1.0 / s->length) : z;
    s->unit[0] = u.x;
    s->unit[1] = u.y;
    s->unit[2] = u.z;
    s->offtime = Cell_has(cell, "OffTime") ? Cell_getnum(cell, "OffTime") : 1e20;
    s->ontime = Cell_has(cell, "OnTime") ? Cell_getnum(cell, "OnTime") : -1e20;
    for (int k = 0; k < 3; k++) {
        s->reachmin[k] = -HUGE_VAL;
        s->reachmax[k] = HUGE_VAL;
    }
}

void Solenoid_perpbasis(const double u[3], double e1[3], double e2[3])
{
    if (u[1] == 0) {
        e1[0] = 0;
        e1[1] = 1;
        e1[2] = 0;
    } else {
        double r = u[0] / u[1];
        double M = 1.0 / std::sqrt(1.0 + r * r);
        e1[0] = M;
        e1[1] = -M * r;
        e1[2] = 0;
    }
    e2[0] = u[1] * e1[2] - u[2] * e1[1];
    e2[1] = u[2] * e1[0] - u[0] * e1[2];
    e2[2] = u[0] * e1[1] - u[1] * e1[0];
}

const ComponentType solenoid_type = {
    "solenoid",
    SOLENOID_RTD_BYTES,
    fieldat,
    intercept,
    inmaterial,
    drawcomponent,
    initrtd,
    readcell,
    nullptr,
    LANEFIELD_SOLENOID,
    true,
    false,
};
