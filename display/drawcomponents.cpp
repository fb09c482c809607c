// Component drawing of the 3D view: a display-side table of draw functions by
// component-type name, so the tracking library stays free of graphics. Each draws
// through viewline inside the caller's line batch, in global coordinates, from the
// cell's placement, attributes and (where its layout is public) run-time data.
#include "display/camera.h"
#include "display/simdisplay.h"

#include "core/strings.h"
#include "lattice/cell.h"
#include "tracking/componenttype.h"
#include "tracking/components/blockage.h"
#include "tracking/components/solenoid.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// Hands the segment to the current hook, so the drawing code here need not know whether stereo is
// on.
void line(Vec a, Vec b, int colour)
{
    double p[3] = {a.x, a.y, a.z}, q[3] = {b.x, b.y, b.z};
    viewline(p, q, colour);
}

Vec vec3(const double v[3]) { return Vec{v[0], v[1], v[2]}; }

// The perpendicular basis of a unit axis (as the solenoid's box uses it).
void perpbasis(Vec u, Vec* e1, Vec* e2)
{
    double uu[3] = {u.x, u.y, u.z}, a[3], b[3];
    Solenoid_perpbasis(uu, a, b);
    *e1 = vec3(a);
    *e2 = vec3(b);
}

// The angle runs from e1 toward e2; the ring is a true circle only if both are unit vectors at
// right angles.
Vec ringpoint(Vec c, Vec e1, Vec e2, double r, double angle)
{
    return c + (r * std::cos(angle)) * e1 + (r * std::sin(angle)) * e2;
}

// A cylinder from start along axis (length included) in n segments: one line along
// the wall and one arc segment at each end per segment.
void cylinder(Vec start, Vec axis, double r, int n, int colour)
{
    double len = Vec_length(axis);
    // Written as negated comparisons so that NaN sizes are rejected along with zero ones, before
    // the division by len.
    if (!(len > 0) || !(r > 0))
        return;
    Vec u = axis * (1 / len), e1, e2;
    perpbasis(u, &e1, &e2);
    double step = 2 * M_PI / n;
    // Each segment works out both of its end points, so the last one closes the ring without a
    // stored first point. Twenty segments make 60 lines.
    for (int i = 0; i < n; i++) {
        Vec p0 = ringpoint(start, e1, e2, r, i * step), p1 = ringpoint(start, e1, e2, r, (i + 1) * step);
        line(p0, p0 + axis, colour);
        line(p0, p1, colour);
        line(p0 + axis, p1 + axis, colour);
    }
}

// An ellipse of semi-axes (a, b) in the local plane z = zl of a frame, n segments.
void localellipse(const Frame& f, double cx, double cy, double a, double b, double zl, int n, int colour)
{
    double step = 2 * M_PI / n;
    for (int i = 0; i < n; i++) {
        // Points are computed in the local frame and converted one at a time, so the ellipse
        // follows any placement and tilt of the cell.
        Vec p = Frame_toglobal(f, Vec{cx + a * std::cos(i * step), cy + b * std::sin(i * step), zl});
        Vec q = Frame_toglobal(f, Vec{cx + a * std::cos((i + 1) * step), cy + b * std::sin((i + 1) * step), zl});
        line(p, q, colour);
    }
}

void localline(const Frame& f, Vec a, Vec b, int colour) { line(Frame_toglobal(f, a), Frame_toglobal(f, b), colour); }

void localrect(const Frame& f, double x1, double y1, double x2, double y2, int colour)
{
    localline(f, Vec{x1, y1, 0}, Vec{x2, y1, 0}, colour);
    localline(f, Vec{x2, y1, 0}, Vec{x2, y2, 0}, colour);
    localline(f, Vec{x2, y2, 0}, Vec{x1, y2, 0}, colour);
    localline(f, Vec{x1, y2, 0}, Vec{x1, y1, 0}, colour);
}

// ---- the component types ----

void drawsolenoid(const Cell* cell, double t, uint32_t flags)
{
    if (!(flags & VIEW_SOLENOIDS))
        return;
    // The cast relies on the table: this function is reached through the "solenoid" row, whose
    // cells carry this layout.
    const SolenoidRTD* s = reinterpret_cast<const SolenoidRTD*>(cell->rt.rtd);
    // Lighter grey while the solenoid is on at time t, darker while it is off.
    cylinder(vec3(s->start), vec3(s->axis), s->radius, 20, Solenoid_ison(s, t) ? 0x666666 : 0x333333);
}

void drawbmagnet(const Cell* cell, double t, uint32_t flags)
{
    const ComponentType* ct = cell->rt.ctype;
    // Without a field function there is nothing to sample, so the magnet stays undrawn.
    if (!(flags & VIEW_BMAGNETS) || !ct || !ct->fieldat)
        return;
    const Frame& f = cell->rt.place;
    // Covers local x from -2.6 to 2.2 and z from -2.4 to 2.4 in 24 by 24 squares. The extra 0.001
    // in the limits keeps rounding in the repeated additions from losing the last row or column.
    for (double x = -2.6; x + 0.2 < 2.201; x += 0.2)
        for (double z = -2.4; z + 0.2 < 2.401; z += 0.2) {
            double field[6] = {0, 0, 0, 0, 0, 0};
            // The field is sampled once per square, at its centre in the local plane y = 0.
            Vec c = Frame_toglobal(f, Vec{x + 0.1, 0, z + 0.1});
            ct->fieldat(cell->rt.rtd, c.x, c.y, c.z, t, field);
            // A frame with its origin at zero only rotates, as a field vector needs; the cell's
            // position must not be added to it. The component kept is the one along local y.
            double m = Frame_tolocal(Frame{Vec{0, 0, 0}, f.m}, Vec{field[3], field[4], field[5]}).y;
            // Skips weak squares, and NaN values too, because the comparison is negated.
            if (!(std::fabs(m) >= 0.1))
                continue;
            // One level per doubling from 0.1 upward, capped at 5 from 1.6 on; 0.5 gives log2(10)
            // = 3.3, so level 3.
            int level = (int)std::fmin(5, std::floor(std::log2(std::fabs(m) / 0.05)));
            // The sign chooses the hue: level 3 is 0x990099 for positive and 0x009999 for
            // negative. Level 5 gives 0xFF, so no byte carries into the next.
            int colour = m > 0 ? level * 0x33 + level * 0x330000 : level * 0x33 + level * 0x3300;
            Vec k[4] = {Frame_toglobal(f, Vec{x, 0, z}), Frame_toglobal(f, Vec{x + 0.2, 0, z}),
                        Frame_toglobal(f, Vec{x + 0.2, 0, z + 0.2}), Frame_toglobal(f, Vec{x, 0, z + 0.2})};
            // Flattens the square onto the global plane y = 0, whatever the height or tilt of the
            // magnet.
            for (Vec& v : k)
                v.y = 0;
            for (int i = 0; i < 4; i++)
                line(k[i], k[(i + 1) % 4], colour);
        }
}

// RF run-time data as laid out by the cavity: gap centre, unit axis, voltage,
// angular frequency, phase (after synchronisation) and drawing radius.
struct RFView {
    // Filled by a raw copy from the run-time data, so the order and types of these ten doubles
    // must stay equal to what the cavity stores.
    double centre[3], axis[3], voltage, omega, phase, radius;
};

void drawrf(const Cell* cell, double t, uint32_t)
{
    const Frame& f = cell->rt.place;
    Vec c = f.pos, u = Vec_unit(Mat_col(f.m, 2));
    double r = Cell_getnum(cell, "Bore") + Cell_getnum(cell, "Radius");
    // Gives a cavity without bore and radius a visible size.
    if (r == 0)
        r = 0.3;
    double omega = 2 * M_PI * Cell_getnum(cell, "Frequency"), phase = Cell_getnum(cell, "Phase");
    // The synchronised phase lives in the run-time data once it has been filled.
    RFView v;
    memcpy(&v, cell->rt.rtd, sizeof v);
    // The copied data counts as filled only if its centre equals the placement exactly, its radius
    // is positive and its phase and frequency are finite. Otherwise the values from the attributes
    // stand.
    if (v.centre[0] == c.x && v.centre[1] == c.y && v.centre[2] == c.z && v.radius > 0 && std::isfinite(v.phase) &&
        std::isfinite(v.omega)) {
        omega = v.omega;
        phase = v.phase;
        r = v.radius;
    }
    // Gives 0..5 over one RF period. The factor 2.99 instead of 3 keeps the peak at 5.98, so k
    // never reaches 6.
    int k = (int)std::floor(2.99 + 2.99 * std::cos(omega * t + phase));
    // Each step adds 0x33 to red and takes 0x33 from blue, running from 0x0066FF at k = 0 through
    // 0x3366CC to 0xFF6600 at k = 5.
    int colour = k * 0x32FFCD + 0x0066FF;
    Vec e1, e2;
    perpbasis(u, &e1, &e2);
    double step = 2 * M_PI / 20;
    for (int i = 0; i < 20; i++) {
        // Two crossing lines per step weave a band between 0.9 r and r, 40 lines in all.
        line(ringpoint(c, e1, e2, 0.9 * r, i * step), ringpoint(c, e1, e2, r, (i + 1) * step), colour);
        line(ringpoint(c, e1, e2, r, i * step), ringpoint(c, e1, e2, 0.9 * r, (i + 1) * step), colour);
    }
}

void drawrod(const Cell* cell, double, uint32_t)
{
    double z = Cell_getnum(cell, "z"), th = Cell_getnum(cell, "rodangle");
    const double radius = 0.01, length = 0.2;
    // The rod lies in the global x-z plane, turned by rodangle in radians from the z axis. It is
    // centred on the axis at z, and the cell's placement is not used.
    Vec u{std::sin(th), 0, std::cos(th)};
    cylinder(Vec{0, 0, z} - (0.5 * length) * u, length * u, radius, 10, 0x990000);
}

void drawaperture(const Cell* cell, double, uint32_t flags)
{
    if (!(flags & VIEW_APERTURES))
        return;
    const Frame& f = cell->rt.place;
    // All aperture shapes share the "-aperture" row, so the shape has to come from the cell's own
    // type.
    const char* type = cell->type.c_str();
    if (!strcasecmp(type, "rectangular-aperture")) {
        double x1 = Cell_getnum(cell, "x1"), y1 = Cell_getnum(cell, "y1");
        double x2 = Cell_getnum(cell, "x2"), y2 = Cell_getnum(cell, "y2");
        localrect(f, x1, y1, x2, y2, 0x669966);
        // A dark outline one unit further out on each side marks the plane around the bright
        // opening.
        localrect(f, x1 - 1, y1 - 1, x2 + 1, y2 + 1, 0x003300);
        return;
    }
    double cx = 0, cy = 0, r;
    if (!strcasecmp(type, "circular-aperture")) {
        cx = Cell_getnum(cell, "centrex");
        cy = Cell_getnum(cell, "centrey");
        r = Cell_getnum(cell, "radius");
    } else if (!strcasecmp(type, "moments-aperture")) {
        // A missing radius counts as 1 for this type only.
        r = Cell_has(cell, "radius") ? Cell_getnum(cell, "radius") : 1;
    } else if (!strcasecmp(type, "output-aperture") || !strcasecmp(type, "finish-aperture")) {
        r = Cell_getnum(cell, "radius");
    } else {
        // Must return here, since r has no value for these types.
        return; // edge apertures and unknown shapes
    }
    localellipse(f, cx, cy, r, r, 0, 16, 0x669966);
    localellipse(f, cx, cy, r + 1, r + 1, 0, 16, 0x003300);
}

void drawblockage(const Cell* cell, double, uint32_t flags)
{
    if (!(flags & VIEW_BLOCKAGES))
        return;
    const Frame& f = cell->rt.place;
    const int col = 0x663300;
    // The shape and sizes as the blockage's attribute reader settled them.
    const BlockageRTD& b = *reinterpret_cast<const BlockageRTD*>(cell->rt.rtd);
    switch (b.shape) {
    case BLOCKAGE_CUBOID: {
        // The twelve edges of [0, X] x [0, Y] x [0, Z].
        for (int e = 0; e < 12; e++) {
            // Four edges run along each axis, and the two bits of i choose the side on the other
            // two axes. Edge 6 runs along Y (axis 1, i = 2) at z = 0 and x = X.
            int axis = e / 4, i = e % 4;
            double lo[3], hi[3], size[3] = {b.X, b.Y, b.Z};
            int o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
            lo[axis] = 0;
            hi[axis] = size[axis];
            lo[o1] = hi[o1] = (i & 1) ? size[o1] : 0;
            lo[o2] = hi[o2] = (i & 2) ? size[o2] : 0;
            localline(f, vec3(lo), vec3(hi), col);
        }
        break;
    }
    case BLOCKAGE_CYLINDER:
    case BLOCKAGE_ANNULUS: {
        // Scale of the inner wall relative to the outer one. X = 0.04, Y = 0.02 and r = 0.01 give
        // 0.25, so the inner ellipse measures 0.01 by 0.005. A plain cylinder gets 0, which the
        // loop skips; the test on the larger size also guards the division.
        double k = b.shape == BLOCKAGE_ANNULUS && std::fmax(b.X, b.Y) > 0 ? b.r / std::fmax(b.X, b.Y) : 0;
        for (double s : {1.0, k}) {
            if (s <= 0)
                continue;
            localellipse(f, 0, 0, s * b.X, s * b.Y, 0, 20, col);
            localellipse(f, 0, 0, s * b.X, s * b.Y, b.Z, 20, col);
            for (int i = 0; i < 20; i++) {
                double a = i * 2 * M_PI / 20;
                Vec p{s * b.X * std::cos(a), s * b.Y * std::sin(a), 0};
                localline(f, p, Vec{p.x, p.y, b.Z}, col);
            }
        }
        break;
    }
    case BLOCKAGE_SPHEROID: {
        // Parallels and meridians in 10 segments.
        const int n = 10;
        // Starts at 1 and stops before n because the parallels at both poles shrink to a point.
        for (int j = 1; j < n; j++) {
            double th = M_PI * j / n, zl = b.Z * std::cos(th), s = std::sin(th);
            localellipse(f, 0, 0, s * b.X, s * b.Y, zl, n, col);
        }
        for (int i = 0; i < n; i++) {
            double ph = 2 * M_PI * i / n;
            // Each meridian runs from +Z to -Z as half an ellipse. With the nine parallels this
            // makes 190 lines.
            for (int j = 0; j < n; j++) {
                double t0 = M_PI * j / n, t1 = M_PI * (j + 1) / n;
                Vec p{b.X * std::sin(t0) * std::cos(ph), b.Y * std::sin(t0) * std::sin(ph), b.Z * std::cos(t0)};
                Vec q{b.X * std::sin(t1) * std::cos(ph), b.Y * std::sin(t1) * std::sin(ph), b.Z * std::cos(t1)};
                localline(f, p, q, col);
            }
        }
        break;
    }
    case BLOCKAGE_TOROID: {
        // Rings at the inner and outer equator and at the top and bottom, and the
        // tube's cross-section at 20 angles around the axis.
        const int n = 20;
        // X and Y reach the middle of the tube, r is its half-width and Z its half-height: X = 0.1
        // and r = 0.02 put the equators at 0.12 and 0.08.
        localellipse(f, 0, 0, b.X + b.r, b.Y + b.r, 0, n, col);
        localellipse(f, 0, 0, b.X - b.r, b.Y - b.r, 0, n, col);
        localellipse(f, 0, 0, b.X, b.Y, b.Z, n, col);
        localellipse(f, 0, 0, b.X, b.Y, -b.Z, n, col);
        for (int i = 0; i < n; i++) {
            double ph = 2 * M_PI * i / n, c = std::cos(ph), s = std::sin(ph);
            for (int j = 0; j < n; j++) {
                double a0 = 2 * M_PI * j / n, a1 = 2 * M_PI * (j + 1) / n;
                // The tube angle a0 moves the point in and out by r and up and down by Z, while ph
                // carries it around the axis.
                Vec p{(b.X + b.r * std::cos(a0)) * c, (b.Y + b.r * std::cos(a0)) * s, b.Z * std::sin(a0)};
                Vec q{(b.X + b.r * std::cos(a1)) * c, (b.Y + b.r * std::cos(a1)) * s, b.Z * std::sin(a1)};
                localline(f, p, q, col);
            }
        }
        break;
    }
    default: break;
    }
}

void drawbox(const Cell* cell)
{
    const double* lo = cell->rt.boxmin;
    const double* hi = cell->rt.boxmax;
    // Equal corners mean the box has no extent. One that is flat in only some directions is still
    // drawn.
    if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2])
        return;
    for (int e = 0; e < 12; e++) {
        int axis = e / 4, i = e % 4, o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
        double a[3], b[3];
        a[axis] = lo[axis];
        b[axis] = hi[axis];
        // The same edge numbering as the cuboid blockage, but the corners go to the hook without a
        // frame, as global coordinates.
        a[o1] = b[o1] = (i & 1) ? hi[o1] : lo[o1];
        a[o2] = b[o2] = (i & 2) ? hi[o2] : lo[o2];
        viewline(a, b, 0x333333);
    }
}

struct DrawRow {
    const char* type;
    ComponentDrawFn draw;
};
// Matched against the component type's name, not the cell's type. A new drawable component needs a
// row here; one without a row shows at most its box.
const DrawRow drawtable[] = {
    {"rodsource", drawrod}, {"blockage", drawblockage}, {"solenoid", drawsolenoid},
    {"bmagnet", drawbmagnet}, {"-aperture", drawaperture}, {"RF", drawrf},
};

void drawtree(const Cell* cell, double t, uint32_t flags)
{
    // Composites draw nothing themselves and only pass on to their children. Cells that are
    // neither composite nor element are ignored.
    if (cell->kind == CELL_COMPOSITE) {
        for (const Cell* c : cell->children)
            drawtree(c, t, flags);
        return;
    }
    if (cell->kind != CELL_ELEMENT)
        return;
    // Comes before the look-up, so elements without a component type or drawer still show their
    // box.
    if (flags & VIEW_BOXES)
        drawbox(cell);
    if (cell->rt.ctype)
        if (ComponentDrawFn fn = componentdrawer(cell->rt.ctype->name))
            fn(cell, t, flags);
}

} // namespace

ComponentDrawFn componentdrawer(const char* name)
{
    if (!name)
        return nullptr;
    // Ignores case and stops at the first match; a name not in the table gives null, which
    // drawtree takes as nothing to draw.
    for (const DrawRow& r : drawtable)
        if (!strcasecmp(r.type, name))
            return r.draw;
    return nullptr;
}

// Call it between beginbatch and endbatch: the lines are only gathered here, and a later
// beginbatch would discard them. A null machine draws nothing.
void drawmachine(const Cell* machine, double t, uint32_t flags)
{
    if (machine)
        drawtree(machine, t, flags);
}
