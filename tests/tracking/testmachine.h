// Machines built in code for the tracker's tests and benchmarks: a straight
// channel of equal cells along z, each a drift or a uniform magnetic field (the
// "testfield" type below), placed, boxed and gridded like a built beamline; a
// channel of solenoids with gaps between them, and the beams that fill them.
#pragma once
#include "lattice/cell.h"
#include "tracking/beamline.h"
#include "tracking/componenttype.h"
#include "tracking/components/solenoid.h"
#include "tracking/decay.h"
#include "tracking/grid.h"
#include "tracking/kinematics.h"
#include "tracking/simulation.h"
#include "tracking/species.h"
#include "tracking/store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Run-time data of the test field: a uniform B (T) inside the cell's box.
struct TestField {
    double B[3];
    double min[3], max[3];
};

inline void testfield_fieldat(const void* rtd, double x, double y, double z, double, double field[6])
{
    const TestField* f = (const TestField*)rtd;
    if (x < f->min[0] || x > f->max[0] || y < f->min[1] || y > f->max[1] || z < f->min[2] || z > f->max[2])
        return;
    field[3] += f->B[0];
    field[4] += f->B[1];
    field[5] += f->B[2];
}

inline const ComponentType testfield_type = {"testfield", (int)sizeof(TestField), testfield_fieldat, nullptr,
                                             nullptr,     nullptr,                nullptr,           nullptr,
                                             nullptr,     LANEFIELD_NONE,         false,             false};

// Gives a placed cell a uniform field By (T) over its box.
inline void testmachine_setfield(Cell* c, double Bx, double By, double Bz)
{
    TestField f{{Bx, By, Bz}, {c->rt.boxmin[0], c->rt.boxmin[1], c->rt.boxmin[2]},
                {c->rt.boxmax[0], c->rt.boxmax[1], c->rt.boxmax[2]}};
    std::memcpy(c->rt.rtd, &f, sizeof f);
    c->rt.ctype = &testfield_type;
}

// A machine of n cells of that length and half-width along z with "Bore" bore
// (0: none); the caller owns it through the returned handle and sim->machine.
inline CellPtr testmachine_channel(Simulation* sim, int n, double length, double halfwidth, double bore)
{
    species_build();
    CellPtr m(Cell_new(CELL_COMPOSITE, "machine"));
    Frame F = Frame_identity();
    double s = 0;
    const double pad = SPEED_OF_LIGHT * sim->dt * sim->boundsloop;
    for (int i = 0; i < n; i++) {
        Cell* c = Cell_new(CELL_ELEMENT, "d");
        c->type = "Drift";
        Cell_setnum(c, "length", length);
        if (bore != 0)
            Cell_setnum(c, "Bore", bore);
        c->rt.entry = F;
        c->rt.place = F;
        c->rt.s = s;
        c->rt.boxmin[0] = -halfwidth - pad;
        c->rt.boxmin[1] = -halfwidth - pad;
        c->rt.boxmin[2] = s - pad;
        c->rt.boxmax[0] = halfwidth + pad;
        c->rt.boxmax[1] = halfwidth + pad;
        c->rt.boxmax[2] = s + length + pad;
        F = Cell_advance(F, c);
        s += length;
        Cell_insert(m.get(), c, -1);
    }
    for (int a = 0; a < 3; a++) {
        m->rt.boxmin[a] = m->children[0]->rt.boxmin[a];
        m->rt.boxmax[a] = m->children.back()->rt.boxmax[a];
    }
    sim->machine = m.get();
    ProximityGrid_build(m.get(), sim->gridresolution, false);
    return m;
}

// A muon beam of n particles along z with momentum p (MeV/c), spread over the
// first cell's aperture in a fixed pattern, its nearby lists filled.
inline void testmachine_beam(Simulation* sim, int n, double pMeV, double spread)
{
    const double E0 = species_restenergy(MUPLUS);
    const double p = pMeV * JOULES_PER_MEV / SPEED_OF_LIGHT;
    const double m = species_mass(MUPLUS);
    for (int i = 0; i < n; i++) {
        double fx = ((i * 37) % 101) / 100.0 - 0.5, fy = ((i * 61) % 103) / 102.0 - 0.5;
        Particle* q = Simulation_createparticlenear(sim, MUPLUS, (uint32_t)i, spread * fx, spread * fy, 0.0);
        q->Ux = 0.01 * fx * p / m;
        q->Uy = 0.01 * fy * p / m;
        q->Uz = p / m;
        q->weight = 1.0 / n;
        (void)E0;
    }
}

// A channel of n solenoids (radius 0.3 m, length 0.5 m, 0.5 m gaps) with boxes
// widened at their neighbours, as a built beamline has them; the field tapers
// linearly from first to last (T).
inline CellPtr testmachine_solenoids(Simulation* sim, int n, double first, double last, double bore = 0)
{
    CellPtr m = testmachine_channel(sim, 2 * n, 0.5, 1.5, bore);
    const double pad = SPEED_OF_LIGHT * sim->dt * sim->boundsloop;
    for (int i = 1; i < 2 * n; i += 2) {
        Cell* c = m->children[(size_t)i];
        c->type = "solenoid";
        Cell_setnum(c, "length", 0.5);
        Cell_setnum(c, "radius", 0.3);
        Cell_setnum(c, "field", first + (last - first) * (i / 2) / std::max(1, n - 1));
        c->rt.ctype = &solenoid_type;
        solenoid_type.readcell(c, sim);
        for (int a = 0; a < 3; a++) {
            c->rt.boxmin[a] = 1e20;
            c->rt.boxmax[a] = -1e20;
        }
        solenoid_type.initrtd(c->rt.rtd, c);
    }
    // Clipped and widened, then padded, as the build does.
    Simulation_widensolenoidboxes(m.get());
    for (int i = 1; i < 2 * n; i += 2) {
        Cell* c = m->children[(size_t)i];
        for (int a = 0; a < 3; a++) {
            c->rt.boxmin[a] -= pad;
            c->rt.boxmax[a] += pad;
        }
    }
    Simulation_setreach(m.get(), pad);
    for (int a = 0; a < 3; a++) {
        m->rt.boxmin[a] = 1e20;
        m->rt.boxmax[a] = -1e20;
        for (Cell* c : m->children) {
            m->rt.boxmin[a] = std::min(m->rt.boxmin[a], c->rt.boxmin[a]);
            m->rt.boxmax[a] = std::max(m->rt.boxmax[a], c->rt.boxmax[a]);
        }
    }
    ProximityGrid_build(m.get(), sim->gridresolution, false);
    return m;
}

// Pions from a target at the channel's entrance: momenta 100-300 MeV/c, angles
// up to 0.5 rad, spread over 0.2 m, in a fixed pattern; each decays once.
inline void testmachine_capturebeam(Simulation* sim, int n)
{
    const double m = species_mass(PIPLUS);
    for (int i = 0; i < n; i++) {
        double fx = ((i * 37) % 101) / 100.0 - 0.5, fy = ((i * 61) % 103) / 102.0 - 0.5;
        double fp = ((i * 17) % 97) / 96.0, phi = 2 * M_PI * ((i * 29) % 89) / 89.0, theta = 0.5 * ((i * 13) % 83) / 82.0;
        double p = (100 + 200 * fp) * JOULES_PER_MEV / SPEED_OF_LIGHT;
        Particle* q = Simulation_createparticlenear(sim, PIPLUS, (uint32_t)i, 0.2 * fx, 0.2 * fy, 0.0);
        q->Ux = p / m * std::sin(theta) * std::cos(phi);
        q->Uy = p / m * std::sin(theta) * std::sin(phi);
        q->Uz = p / m * std::cos(theta);
        q->weight = 1.0 / n;
        Particle_initdecays(q, 1);
    }
}
