// The proximity grid of a machine: a regular grid over the machine's bounding
// box whose every grid cell lists the top-level cells whose boxes reach into it,
// so a particle's nearby components are found by one lookup and a few box tests.
// The grid also keeps, per top-level cell, the geometry the tracker locates
// particles with (entry frame, arc position, length, angle, bore), so the inner
// loop reads no attributes. It is owned by the machine cell (Cell::submap).
#pragma once
#include "lattice/cell.h"

#include <cstdint>
#include <vector>

struct Particle;
struct Simulation;

// A top-level cell as the tracker sees it.
struct Segment {
    Frame entry;     // running frame at the cell's start
    double s;        // arc position of the cell's start, m
    double length;   // "length", m
    double angle;    // "angle", rad
    double rho;      // length / angle when angle is not 0
    double bore;     // "Bore", m; 0 = none
    double bore2;    // m^2, Segment_borelimit(bore): r > bore exactly when r^2 >= bore2
    Cell* cell;
};

struct ProximityGrid {
    int nx = 0, ny = 0, nz = 0;
    double min[3] = {0, 0, 0};   // machine box, m
    double scale[3] = {0, 0, 0}; // grid cells per metre along each axis
    std::vector<uint32_t> first; // grid cell g lists refs[first[g] .. first[g + 1])
    std::vector<Cell*> refs;     // top-level cells, in the order they were appended
    std::vector<Segment> segments; // one per top-level cell, in machine order
};

// The geometry of one top-level cell read from its attributes and entry frame.
Segment Segment_of(Cell* cell);

// Local arc coordinate s along the segment and the square r2 of the distance from
// its reference path, before its square root is taken.
inline void Segment_localsquare(const Segment& g, double x, double y, double z, double* s, double* r2)
{
    Vec l = Frame_tolocal(g.entry, Vec{x, y, z});
    if (g.angle == 0) {
        *s = l.z;
        *r2 = l.x * l.x + l.y * l.y;
        return;
    }
    double arho = std::fabs(g.rho);
    double xp = l.x + g.rho;
    *s = g.rho > 0 ? arho * std::atan2(l.z, xp) : arho * std::atan2(l.z, -xp);
    double d = std::sqrt(xp * xp + l.z * l.z) - arho;
    *r2 = d * d + l.y * l.y;
}

// Local arc coordinate s along the segment and distance r from its reference path.
inline void Segment_local(const Segment& g, double x, double y, double z, double* s, double* r)
{
    double r2;
    Segment_localsquare(g, x, y, z, s, &r2);
    *r = std::sqrt(r2);
}

// The smallest q whose rounded square root exceeds the bore: since the rounded
// root is monotone, bore < sqrt(q) exactly when q >= this, for every q that is
// not NaN (NaN when no q qualifies: an infinite or NaN bore).
double Segment_borelimit(double bore);

// Builds the grid over the machine's top-level cells with at least that many grid
// cells along the longest extent, and more in a lattice of many components (a
// few grid cells per component), replacing any grid the machine had; with
// announce the progress lines are shown. Nothing for a non-composite.
void ProximityGrid_build(Cell* machine, int resolution, bool announce);
// The machine's grid, or null.
inline const ProximityGrid* ProximityGrid_of(const Cell* machine)
{
    return machine ? (const ProximityGrid*)machine->submap : nullptr;
}
// Installs the cell hooks that free, copy and rebuild grids.
void ProximityGrid_installhooks();

// Replaces the nearby list of one particle from its beamline's grid (components
// whose box holds the point, bounds included, from the grid cell's last entry to
// its first); empty outside the grid. Without a beamline: the warning, list kept.
void Particle_nearbythings(Particle* p);
// The same lookup with a known grid; the worker's form (no message, never null).
// True when the list changed.
bool Particle_nearbyfrom(Particle* p, const ProximityGrid* grid);
// The range form over records [first, last) of the store.
void Particle_seg_nearbythings(Particle* first, Particle* last);
// Every particle of the store.
void Simulation_fillnearby(Simulation* sim);

// A new particle at the active end (see Simulation_createparticle) whose nearby
// list is filled at once; its position must be set by the caller first, so this
// form takes it.
Particle* Simulation_createparticlenear(Simulation* sim, int species, uint32_t id, double x, double y, double z);
