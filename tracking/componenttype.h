// Component types: the fixed table of nine rows, each with a type name, the size
// of its run-time data and seven operations (any may be absent). A cell is bound
// to a row by its type name; the row's operations then work on the cell's
// run-time data block (at most RTD_SIZE bytes, inside the cell).
#pragma once
#include "lattice/cell.h"

struct Particle;
struct Simulation;
struct ScatterTable; // a material's scattering table
struct DrawState;    // the 3D view's drawing state

enum { RTD_NONE = -1 };            // a row that uses no run-time data
enum { COMPONENT_TYPE_COUNT = 9 };
// The lane kernel that sums a type's field (tracking/lanes.cpp), if any.
enum { LANEFIELD_NONE = 0, LANEFIELD_SOLENOID = 1, LANEFIELD_BMAGNET = 2 };

struct ComponentType {
    const char* name;
    int rtdsize; // bytes of run-time data, or RTD_NONE
    // Adds the component's field at a point (m) and time (s) to field:
    // Ex, Ey, Ez (V/m), Bx, By, Bz (T).
    void (*fieldat)(const void* rtd, double x, double y, double z, double t, double field[6]);
    // The earliest interaction inside the step from p0 at t0 to p1 at t1: true
    // with the particle at that interaction in *out and its time in *tout.
    bool (*intercept)(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int worker,
                      const ScatterTable* scatter, Simulation* sim, Particle* out, double* tout);
    // Is the point at that time inside the component's scattering material?
    bool (*inmaterial)(const void* rtd, double x, double y, double z, double t);
    // Draws the component in the 3D view (graphics mode only).
    void (*drawcomponent)(const void* rtd, DrawState* display);
    // Finishes the run-time data once the cell is placed and sets its bounding box.
    void (*initrtd)(void* rtd, Cell* cell);
    // Reads the cell's attributes into its run-time data; sources add particles.
    void (*readcell)(Cell* cell, Simulation* sim);
    // Releases what the run-time data owns.
    void (*freertd)(void* rtd);
    // What the tracker's fast paths may do beside it, so that they name no type.
    // The lane kernel that sums its field; with LANEFIELD_NONE a nearby list that
    // holds it with a field stays on the scalar path.
    int8_t lanefield;
    // Its intercept finds nothing in a step that the lane kernel's reach
    // pre-test found cannot reach it (its bit of far in the sub-step's end).
    bool reachpretest;
    // In a synchronisation step the RF synchronisation's intercept stands in for
    // its own (the other types intercept nothing then).
    bool rfsync;
};

// The nine rows in table order.
extern const ComponentType* const componenttypes[COMPONENT_TYPE_COUNT];

// Binding rule: a whole-name match ignoring ASCII case, rows from the last to
// the first; failing that, the last row whose name occurs in the type name.
// Null when no row matches.
const ComponentType* ComponentType_match(const char* type);
// The placement rule for readcell: the substring rule alone.
const ComponentType* ComponentType_matchsubstring(const char* type);

// Run-time data size of a cell by the binding rule: 0 when none.
int ComponentType_rtdsize(const Cell* cell);
// Binds the cell's operations to its type by the binding rule (none when none).
void ComponentType_bind(Cell* cell);

// The fatal message for one row whose run-time data exceeds RTD_SIZE; nothing otherwise.
void ComponentType_checksize(const ComponentType* t);
// Start-up check: a row larger than RTD_SIZE is fatal. Also installs the cell
// library's hooks for run-time data length and binding.
void ComponentType_checksizes();
