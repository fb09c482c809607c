// Cells: the nodes of a lattice, and the frame geometry that places them.
//
// A Cell is an element (kind 1: a drift, magnet, cavity, aperture, source,
// parameter ... with named number and string attributes) or a composite (kind 2:
// an ordered list of child cells). The lattice reader builds cell trees, the
// beamline builder places every element with Cell_place/Cell_advance and fills
// the run-time area, the auto-save writes trees with Cell_save/Cell_load.
//
// Ownership: a composite owns its children. One cell may stand several times in
// the same tree (a line that repeats an element); Cell_free frees it once and
// Cell_copy turns each occurrence into its own copy. A cell must not be held by
// two separate trees. Cell_insert refuses to put a composite inside itself.
//
// Names of cells and attributes are compared ignoring ASCII case. Attribute
// lookups scan from the last record to the first, so a later record of the same
// name hides an earlier one.
#pragma once
#include "core/bytes.h"
#include "lattice/vec.h"

#include <memory>
#include <string>
#include <vector>

struct ComponentType; // a row of the tracker's component-type table
struct Cell;

enum { CELL_INERT = 0, CELL_ELEMENT = 1, CELL_COMPOSITE = 2 };
enum { ATTR_NONE = 0, ATTR_NUM = 1, ATTR_STR = 2 };
// Largest run-time data block of any component type, in bytes.
enum { RTD_SIZE = 376 };

// A position and an orientation whose columns are the local x, y and z (beam)
// axes in global coordinates. Local to global: pos + m*l; global to local:
// transpose(m)*(p - pos). Twelve doubles: x, y, z, then the matrix row by row.
struct Frame {
    Vec pos; // m
    Mat m;
};
static_assert(sizeof(Frame) == 96, "a frame is twelve packed doubles");

// The origin with the identity orientation.
constexpr Frame Frame_identity() { return Frame{Vec{0, 0, 0}, Mat_identity()}; }
constexpr Vec Frame_toglobal(const Frame& f, Vec local) { return f.pos + f.m * local; }
constexpr Vec Frame_tolocal(const Frame& f, Vec global) { return Mat_tmulv(f.m, global - f.pos); }

// One attribute: a number (type 1) or a string (type 2); type 0 is the empty record.
struct CellAttr {
    std::string name;
    int type = ATTR_NONE;
    double num = 0; // type 1
    std::string str; // type 2
};

// Fields written by the beamline builder and the tracker; all zero in a newly read
// lattice. Cell_copy copies the area as it is; Cell_free calls release(rtd) when set.
struct CellRuntime {
    double s = 0;                   // arc position of the cell's start, m (saved)
    Frame entry{};                  // running beamline frame at the cell's start (saved)
    double boxmin[3] = {0, 0, 0};   // bounding box, global m (saved, after entry)
    double boxmax[3] = {0, 0, 0};
    Frame place{};                  // the element's own frame: entry after flips, rotations, offsets
    const ComponentType* ctype = nullptr; // bound component type, or none
    const void* scatter = nullptr;  // scattering table (cached elsewhere, not owned), or none
    void (*release)(void* rtd) = nullptr; // frees what rtd owns; called by Cell_free
    double losses[4] = {0, 0, 0, 0}; // loss tallies, filled during tracking (not saved)
    alignas(16) unsigned char rtd[RTD_SIZE] = {}; // component run-time data, laid out by its type
};

struct Cell {
    std::string name;
    int kind = CELL_INERT;          // CELL_ELEMENT, CELL_COMPOSITE, or CELL_INERT once consumed
    std::string type;               // element: type name ("Solenoid", "Drift", "Parameter" ...)
    std::vector<Cell*> children;    // composite: owned children in beam order
    void* submap = nullptr;         // composite: proximity index, built by the tracker (Cell_hooks)
    std::vector<CellAttr> attrs;    // element: attributes in the order written
    CellRuntime rt;
    int mark = 0;                   // scratch for list building
    int line = 0;                   // line of the lattice statement that made it (0: unknown; not saved)
};

// Services of the tracking library that cells need; all null until it sets them.
struct CellHooks {
    // Length in bytes (0..RTD_SIZE) of the run-time data of an element's component
    // type, 0 when it has none. Cell_save and Cell_load write and read that many bytes.
    int (*rtdlength)(const Cell* element);
    // Binds an element read by Cell_load to its component type, right after its attributes.
    void (*bind)(Cell* element);
    // Rebuilds a loaded composite's proximity index (its children are complete).
    void (*submapbuild)(Cell* composite);
    // Deep copy and release of a proximity index.
    void* (*submapcopy)(const void* submap);
    void (*submapfree)(void* submap);
};
extern CellHooks Cell_hooks;

// ---- life cycle ----

// A new zero-filled cell of that kind with a copy of the name (null counts as "").
Cell* Cell_new(int kind, const char* name);
// Deep copy: every field, each child occurrence copied on its own, the proximity
// index through Cell_hooks.submapcopy (none without the hook). Null gives null.
Cell* Cell_copy(const Cell* cell);
// Frees the cell: an element's run-time data through its release function, a
// composite's proximity index, and (unless shallow) every cell of its tree once.
void Cell_free(Cell* cell, bool shallow);

struct CellDeleter {
    void operator()(Cell* c) const { Cell_free(c, false); }
};
// An owning handle for the root of a tree.
using CellPtr = std::unique_ptr<Cell, CellDeleter>;

// ---- composites ----

// Number of children (0 for an element).
int Cell_count(const Cell* cell);
// Inserts child at position 0..count; a negative position counts from the end
// (-1 appends); positions beyond either end are clamped. The composite takes
// ownership. False (nothing done) for an element or null, or when child is the
// composite or contains it.
bool Cell_insert(Cell* composite, Cell* child, int position);
// Takes out the child at the position (negative counts from the end) and hands it
// to the caller, who frees it; out of range or an element: nothing, null.
Cell* Cell_removeat(Cell* composite, int position);
// An element: itself when its name matches, else null. A composite: its first child of that name.
Cell* Cell_child(const Cell* cell, const char* name);
// Cell_child if it finds one; else an element itself; else (composite, non-empty
// text) the first child whose name starts with text, then the first that contains
// it (ignoring case); else null.
Cell* Cell_findchild(const Cell* cell, const char* text);
// Index of that exact child, or -1.
int Cell_indexof(const Cell* composite, const Cell* child);
// An element's "length" attribute; a composite's sum over its children (m).
double Cell_length(const Cell* cell);

// ---- attributes ----

double Cell_getnum(const Cell* cell, const char* name);      // 0 when absent or a string
const char* Cell_getstr(const Cell* cell, const char* name); // null when absent or a number; valid until the attribute changes
bool Cell_has(const Cell* cell, const char* name);
int Cell_attrtype(const Cell* cell, const char* name);        // ATTR_NUM, ATTR_STR or 0 when absent
CellAttr Cell_getattr(const Cell* cell, const char* name);    // a copy, or the empty record
// Replace the value and type of the attribute (its name stays as first written),
// or append a new one.
void Cell_setnum(Cell* cell, const char* name, double value);
void Cell_setstr(Cell* cell, const char* name, const char* text);
// Removes the attribute; the last record moves into its place.
void Cell_delattr(Cell* cell, const char* name);
// Multiplies a numeric attribute by -1; nothing for a string or a missing one.
void Cell_negate(Cell* cell, const char* name);

// ---- frame geometry ----

// The element's own frame from the running frame: "Xflip"/"Yflip"/"Zflip" mirror
// the local axes, then the rotations "rotXY", "rotYZ", "rotZX" (radians) turn
// them, then the position moves by ("X","Y","Z") (global) minus the orientation
// applied to ("Xhere","Yhere","Zhere"). A composite gives the frame unchanged.
Frame Cell_place(const Frame& frame, const Cell* element);
// The running frame behind the cell. An element is an arc of "length" L bending by
// "angle" theta toward local -x after rolling the axes by "twist" tau about the beam
// (the roll stays for the cells behind); the axes are re-orthonormalised. A
// composite advances through its children in order.
Frame Cell_advance(const Frame& frame, const Cell* cell);

// ---- binary form ----

// Appends the tree: name, kind byte; an element's type, attribute count (int32)
// and attributes last to first (name, type byte, double or string); a composite's
// child count and children last to first; then every cell's arc position, entry
// frame, bounding box and run-time data of Cell_hooks.rtdlength bytes.
void Cell_save(const Cell* cell, std::string& out);
// Reads one tree at r->pos: children come back in their saved order, attributes in
// reverse order; elements are bound (Cell_hooks.bind) after their attributes and
// composites get their proximity index rebuilt. Null when the data end too early
// (r->overrun set) or hold an unknown kind or attribute type, or nest deeper
// than CELL_MAXDEPTH.
Cell* Cell_load(ByteReader* r);
enum { CELL_MAXDEPTH = 1000 };
