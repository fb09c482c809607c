// The "RF" row of the component-type table: the gap's run-time data, the kick
// at the gap plane and the box of the gap disk.
#include "tracking/components/rf.h"

#include "tracking/components/solenoid.h"
#include "tracking/kinematics.h"
#include "tracking/particle.h"
#include "tracking/species.h"

#include "tracking/integrator.h"

#include <algorithm>
#include <cmath>

// Treats the gap as an unbounded plane that changes a particle's U at the moment of crossing. The
// placement frame and attributes are first stored as run-time data, which the box and the tracking
// both read, so readcell has to come before initrtd. During tracking, intercept finds the crossing
// within a sub-step, kicks the particle found there and hands it out with its time.
void RF_read(RFRTD* rf, const Cell* cell)
{
    const Frame& f = cell->rt.place;
    const Vec u = Vec_unit(Mat_col(f.m, 2));
    rf->centre[0] = f.pos.x;
    rf->centre[1] = f.pos.y;
    rf->centre[2] = f.pos.z;
    rf->unit[0] = u.x;
    rf->unit[1] = u.y;
    rf->unit[2] = u.z;
    rf->voltage = Cell_getnum(cell, "Voltage");
    rf->omega = 2 * M_PI * Cell_getnum(cell, "Frequency");
    rf->phase = Cell_getnum(cell, "Phase");
    double r = Cell_getnum(cell, "Bore") + Cell_getnum(cell, "Radius");
    // This radius only sizes the box; the kick applies at any distance from the axis.
    rf->drawradius = r != 0 ? r : 0.3;
}

void RF_kick(const RFRTD* rf, Particle* X, double tc)
{
    constexpr double half_invc2 = 5.5632502802680925e-18; // 1/(2 c^2)
    const double ux = rf->unit[0], uy = rf->unit[1], uz = rf->unit[2];
    const double Ux = X->Ux, Uy = X->Uy, Uz = X->Uz;
    const double gamma = gamma_fromU(Ux, Uy, Uz);
    const double Ua = ux * Ux + uy * Uy + uz * Uz;
    const double va = Ua / gamma;
    // Also guards the division by va below.
    if (va == 0) { // no axial motion to kick: the particle cannot pass the gap
        X->state = PARTICLE_STOPPED;
        return;
    }
    // K takes the sign of va, so to first order the energy gain is q V cos psi in either direction
    // of travel. At psi = 0 the kick is purely axial; at pi/2 only the transverse term remains.
    const double K = rf->voltage * species_charge(X->species) / (va * species_mass(X->species));
    const double psi = rf->omega * tc + rf->phase;
    const double dx = X->x - rf->centre[0], dy = X->y - rf->centre[1], dz = X->z - rf->centre[2];
    // Only the offset across the axis survives in w, so a particle on the axis gets no transverse
    // kick. With u = (0, 0, 1), d = (0.01, 0, 0) and U along z, w is (0, -0.01, 0) and Ux gains
    // 0.01 b Uz.
    const double wx = dy * uz - dz * uy, wy = dz * ux - dx * uz, wz = dx * uy - dy * ux; // d x u
    const double a = K * std::cos(psi), b = half_invc2 * rf->omega * (K / gamma) * std::sin(psi);
    const double nx = Ux + a * ux + b * (Uy * wz - Uz * wy);
    const double ny = Uy + a * uy + b * (Uz * wx - Ux * wz);
    const double nz = Uz + a * uz + b * (Ux * wy - Uy * wx);
    // Compares the axial direction before and after: Ua = 1e8 with a = -1.5e8 leaves -0.5e8, so
    // the particle stops. Returning before the assignments keeps its old U.
    if (va * (ux * nx + uy * ny + uz * nz) <= 0) {
        X->state = PARTICLE_STOPPED;
        return;
    }
    X->Ux = nx;
    X->Uy = ny;
    X->Uz = nz;
}

namespace {

const RFRTD* rtdof(const void* rtd) { return static_cast<const RFRTD*>(rtd); }

// Signed distance from the gap plane; its zero is the crossing that intercept searches for.
double gapplane(const void* ctx, const Particle* p)
{
    const RFRTD* rf = static_cast<const RFRTD*>(ctx);
    return rf->unit[0] * (p->x - rf->centre[0]) + rf->unit[1] * (p->y - rf->centre[1]) +
           rf->unit[2] * (p->z - rf->centre[2]);
}

bool intercept(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int, const ScatterTable* scatter,
               Simulation*, Particle* out, double* tout)
{
    const RFRTD* rf = rtdof(rtd);
    Particle x{};
    double tc;
    if (!crossingtime(p0, t0, p1, t1, gapplane, rf, scatter, &x, &tc))
        return false;
    // The phase depends on tc, so the kick must follow the search and use the crossing time, not
    // t0 or t1.
    RF_kick(rf, &x, tc);
    Particle_copystate(out, &x);
    *tout = tc;
    return true;
}

void drawcomponent(const void*, DrawState*) {}

void initrtd(void* rtd, Cell* cell)
{
    const RFRTD* rf = rtdof(rtd);
    double e1[3], e2[3];
    Solenoid_perpbasis(rf->unit, e1, e2);
    // Sixteen rim points, 22.5 degrees apart, extend the box without dropping what it already
    // covers.
    for (int i = 0; i < 16; i++) {
        double th = 2 * M_PI - 1e-6 - i * (M_PI / 8);
        double c = std::cos(th), s = std::sin(th);
        for (int k = 0; k < 3; k++) {
            double p = rf->centre[k] + rf->drawradius * (c * e1[k] + s * e2[k]);
            cell->rt.boxmin[k] = std::min(cell->rt.boxmin[k], p);
            cell->rt.boxmax[k] = std::max(cell->rt.boxmax[k], p);
        }
    }
}

void readcell(Cell* cell, Simulation*) { RF_read(reinterpret_cast<RFRTD*>(cell->rt.rtd), cell); }

} // namespace

const ComponentType rf_type = {
    "RF",
    RF_RTD_BYTES,
    nullptr,
    intercept,
    nullptr,
    drawcomponent,
    initrtd,
    readcell,
    nullptr,
    LANEFIELD_NONE,
    false,
    true,
};
