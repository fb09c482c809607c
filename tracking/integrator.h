// The equation of motion: fourth-order Runge-Kutta in (x, U = gamma v) in the
// summed fields of a particle's nearby components, each evaluated through its
// type's fieldat entry. Pure functions of the particle's position, U and time, so
// the inner loop allocates nothing and keeps no hidden state.
#pragma once
#include "core/hooks.h"
#include "lattice/cell.h"
#include "tracking/componenttype.h"
#include "tracking/kinematics.h"
#include "tracking/particle.h"
#include "tracking/species.h"

// The components that act on a particle during one sub-step: the particle's
// nearby list as it was at the start of the step. Copies of a particle made
// inside a step (the end point, crossing brackets) share the original's list.
struct Nearby {
    Cell* const* cells;
    int count;
};

inline Nearby Particle_nearbylist(const Particle* p) { return Nearby{p->nearby.data(), p->nearbycount}; }

// The field at a point and time: the sum of fieldat over the list, last to first.
// field = Ex, Ey, Ez (V/m), Bx, By, Bz (T).
inline void Nearby_fieldat(Nearby nb, double x, double y, double z, double t, double field[6])
{
    field[0] = field[1] = field[2] = field[3] = field[4] = field[5] = 0;
    for (int i = nb.count - 1; i >= 0; i--) {
        const Cell* c = nb.cells[i];
        const ComponentType* type = c->rt.ctype;
        if (type && type->fieldat)
            type->fieldat(c->rt.rtd, x, y, z, t, field);
    }
}

// Charge over mass of a species, C/kg, from a table built once.
double species_chargepermass(int species);

// twin: rk4 step
// One RK4 step of length h from time t: position and U advance, proper time grows
// by h/gamma with gamma at the start of the step.
inline void Particle_rk4(Particle* p, Nearby nb, double t, double h)
{
    constexpr double invc2 = 1.0 / SPEED_OF_LIGHT2;
    const double k = species_chargepermass(p->species) * h;
    double x0 = p->x, y0 = p->y, z0 = p->z, u0 = p->Ux, v0 = p->Uy, w0 = p->Uz;
    double F[6];
    // f(y, tau) = (h U/gamma, k (E + U/gamma x B)) at the state (x, U).
    auto f = [&](double x, double y, double z, double ux, double uy, double uz, double tau, double out[6]) {
        Nearby_fieldat(nb, x, y, z, tau, F);
        double ig = 1.0 / std::sqrt(1.0 + (ux * ux + uy * uy + uz * uz) * invc2);
        double vx = ux * ig, vy = uy * ig, vz = uz * ig;
        out[0] = h * vx;
        out[1] = h * vy;
        out[2] = h * vz;
        out[3] = k * (F[0] + vy * F[5] - vz * F[4]);
        out[4] = k * (F[1] + vz * F[3] - vx * F[5]);
        out[5] = k * (F[2] + vx * F[4] - vy * F[3]);
    };
    double k1[6], k2[6], k3[6], k4[6];
    f(x0, y0, z0, u0, v0, w0, t, k1);
    f(x0 + 0.5 * k1[0], y0 + 0.5 * k1[1], z0 + 0.5 * k1[2], u0 + 0.5 * k1[3], v0 + 0.5 * k1[4], w0 + 0.5 * k1[5],
      t + 0.5 * h, k2);
    f(x0 + 0.5 * k2[0], y0 + 0.5 * k2[1], z0 + 0.5 * k2[2], u0 + 0.5 * k2[3], v0 + 0.5 * k2[4], w0 + 0.5 * k2[5],
      t + 0.5 * h, k3);
    f(x0 + k3[0], y0 + k3[1], z0 + k3[2], u0 + k3[3], v0 + k3[4], w0 + k3[5], t + h, k4);
    constexpr double sixth = 1.0 / 6.0;
    p->x = x0 + (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0]) * sixth;
    p->y = y0 + (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1]) * sixth;
    p->z = z0 + (k1[2] + 2 * k2[2] + 2 * k3[2] + k4[2]) * sixth;
    p->Ux = u0 + (k1[3] + 2 * k2[3] + 2 * k3[3] + k4[3]) * sixth;
    p->Uy = v0 + (k1[4] + 2 * k2[4] + 2 * k3[4] + k4[4]) * sixth;
    p->Uz = w0 + (k1[5] + 2 * k2[5] + 2 * k3[5] + k4[5]) * sixth;
    p->propertime += h / std::sqrt(1.0 + (u0 * u0 + v0 * v0 + w0 * w0) * invc2);
}

// ---- material scattering hook ----

// The advance through a material is scatteradvance of core/hooks.h; it must use
// the integrator above between its events.
// Set for a whole time step, in each thread that advances it: scattering applies
// its mean momentum loss only.
extern thread_local bool scatterdeterministic;

// The particle advanced over [t, t + h] through the table, or by the integrator
// alone when there is none (or no scattering unit is installed).
inline void Particle_advance(Particle* p, Nearby nb, double t, double h, const ScatterTable* table)
{
    if (table && scatteradvance)
        scatteradvance(p, nb, t, h, table);
    else
        Particle_rk4(p, nb, t, h);
}

// ---- crossing-time finder ----

// A signed surface function of a particle's position (ctx is the caller's data).
using SurfaceFn = double (*)(const void* ctx, const Particle* p);

// The time within [t0, t1] at which the particle crosses the surface f = 0, by
// secant, second-order and bisection rounds on a bracket that is advanced with the
// nearby list of p0 and the scattering table. True when found; *out is then the
// particle just past the surface and *tout its time. Not found: *out is p1 at t1.
// Only the scalar fields of *out are written; its nearby list is left alone.
bool crossingtime(const Particle* p0, double t0, const Particle* p1, double t1, SurfaceFn f, const void* ctx,
                  const ScatterTable* table, Particle* out, double* tout);

// The scalar fields of src into dst: everything but the nearby list and its count.
inline void Particle_copystate(Particle* dst, const Particle* src)
{
    dst->x = src->x;
    dst->y = src->y;
    dst->z = src->z;
    dst->Ux = src->Ux;
    dst->Uy = src->Uy;
    dst->Uz = src->Uz;
    dst->weight = src->weight;
    dst->propertime = src->propertime;
    dst->decaytime = src->decaytime;
    dst->releasetime = src->releasetime;
    dst->decaysleft = src->decaysleft;
    dst->id = src->id;
    dst->seed = src->seed;
    dst->sequence = src->sequence;
    dst->species = src->species;
    dst->state = src->state;
    dst->beamline = src->beamline;
    dst->cellindex = src->cellindex;
}
