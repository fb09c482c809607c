// The "bmagnet" row of the component-type table: the process-wide field maps,
// the rotated-grid lookup, the field of one magnet and its box.
#include "tracking/components/bmagnet.h"

#include "core/messages.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Static storage starts at zero, so a lookup before the load gives no field. BMagnet_loadfieldmaps
// alone writes it.
BMagnetMaps maps_;
bool loaded_ = false;

const double planey[BMAP_PLANES] = {0, BMAP_Y1, BMAP_Y2, BMAP_Y3}; // m

// twin: bmagnet map plane
// Bilinear value of one plane at grid coordinates A..C (u1) and Bi..D (u2).
inline void planevalue(const double (*n)[BMAP_NODES][3], int A, int C, int Bi, int D, double e, double f, double v[3])
{
    for (int k = 0; k < 3; k++)
        v[k] = e * (f * n[C][D][k] + (1 - f) * n[C][Bi][k]) + (1 - e) * (f * n[A][D][k] + (1 - f) * n[A][Bi][k]);
}

} // namespace

// ---- map lookup ----

// twin: bmagnet map lookup
void BMagnet_maplookup(const BMagnetMaps* maps, double x, double y, double z, double B[3])
{
    // Cleared first, so that each early return below leaves a zero field.
    B[0] = B[1] = B[2] = 0;
    const double h = std::fabs(y);
    if (!(h < BMAP_TOP))
        return;
    // Grid coordinates along the two diagonals: at the local origin both are 2.45 / 0.1, about
    // 24.5, midway between nodes 24 and 25.
    const double u1 = (x + z + BMAP_CORNER) / BMAP_SPACING, u2 = (x - z + BMAP_CORNER) / BMAP_SPACING;
    // With ceil rather than floor + 1, a point exactly on node 45 keeps both indices at 45 and
    // stays inside the array.
    const double fA = std::floor(u1), fC = std::ceil(u1), fB = std::floor(u2), fD = std::ceil(u2);
    if (!(fA >= 0 && fB >= 0 && fC <= BMAP_NODES - 1 && fD <= BMAP_NODES - 1))
        return; // outside the grid (or not a number)
    const int A = (int)fA, C = (int)fC, Bi = (int)fB, D = (int)fD;
    const double e = u1 - fA, f = u2 - fB;
    int lower; // the plane below h; w is the weight of that plane
    double w;
    // Linear weight of the lower plane: h = 0.04 gives (0.05 - 0.04) / 0.05 = 0.2, so the
    // mid-plane counts 20% and plane 1 counts 80%.
    if (h < BMAP_Y1) {
        lower = 0;
        w = (BMAP_Y1 - h) / BMAP_BAND12;
    } else if (h < BMAP_Y2) {
        lower = 1;
        w = (BMAP_Y2 - h) / BMAP_BAND12;
    } else if (h < BMAP_Y3) {
        lower = 2;
        w = (BMAP_Y3 - h) / BMAP_BAND3;
    } else {
        // Between the top plane and BMAP_TOP there is nothing to blend with, so plane 3 is used
        // unchanged.
        lower = 3;
        w = 1;
    }
    double v[3];
    planevalue(maps->node[lower], A, C, Bi, D, e, f, v);
    for (int k = 0; k < 3; k++)
        B[k] = w * v[k];
    // A height exactly on a plane has w = 1 and needs no second plane; the first test keeps lower
    // + 1 within the array.
    if (lower < BMAP_PLANES - 1 && w < 1) {
        planevalue(maps->node[lower + 1], A, C, Bi, D, e, f, v);
        for (int k = 0; k < 3; k++)
            B[k] += (1 - w) * v[k];
    }
    if (y < 0) { // mid-plane symmetry
        B[0] = -B[0];
        B[2] = -B[2];
    }
}

// twin: bmagnet field
void BMagnet_fieldat(const BMagnetRTD* m, const BMagnetMaps* maps, double x, double y, double z, double field[6])
{
    // The offset is turned into the magnet's frame for the lookup, and the field is turned back by
    // the inverse rotation below. Both use the same cosa and sina, and must be changed together.
    const double dx = x - m->x0, dz = z - m->z0;
    const double lx = m->cosa * dx + m->sina * dz, lz = m->cosa * dz - m->sina * dx;
    double B[3];
    BMagnet_maplookup(maps, lx, y, lz, B);
    field[3] += m->k * (m->cosa * B[0] - m->sina * B[2]);
    field[4] += m->k * B[1];
    field[5] += m->k * (m->cosa * B[2] + m->sina * B[0]);
}

// ---- map files ----

int BMagnet_readplane(const char* path, double plane[BMAP_NODES][BMAP_NODES][3])
{
    std::string text;
    if (!platform_isfile(path) || !platform_readwhole(path, text))
        return -1;
    size_t at = 0;
    int line = 0;
    // The next line: ends at "\n", "\r\n", "\r" or NUL; false at the end of the text.
    auto nextline = [&](std::string& out) {
        // After the last line, at is at or past the end, so a final line break does not yield an
        // extra empty line.
        if (at >= text.size())
            return false;
        size_t end = at;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '\0')
            end++;
        out.assign(text, at, end - at);
        // "\r\n" is taken as one line end; otherwise the line count and the node order would slip.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            end++;
        at = end + 1;
        line++;
        return true;
    };
    std::string l;
    for (int k = 0; k < 8; k++)
        if (!nextline(l))
            return line + 1;
    for (int j = 0; j < BMAP_NODES; j++)
        for (int i = 0; i < BMAP_NODES; i++) {
            if (!nextline(l))
                return line + 1;
            double v[6];
            // The first three numbers are required but not used: a node's place follows from its
            // line alone.
            if (sscanf(l.c_str(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
                return line;
            plane[i][j][0] = v[5] * 1e-4; // Bx
            plane[i][j][1] = v[3] * 1e-4; // By
            plane[i][j][2] = v[4] * 1e-4; // Bz
        }
    return 0;
}

std::string BMagnet_datafile(const char* name)
{
    if (!name || !*name)
        return "";
    std::string n = platform_path(name);
    if (n[0] == '/')
        return "";
    // No ".." component: the file stays inside "datafiles/".
    for (size_t from = 0; from <= n.size();) {
        // Whole components are compared, so "a/../b" is refused while "a..b" passes.
        size_t to = n.find('/', from);
        if (to == std::string::npos)
            to = n.size();
        if (n.compare(from, to - from, "..") == 0)
            return "";
        from = to + 1;
    }
    return "datafiles/" + n;
}

void BMagnet_loadfieldmaps(const Cell* cell)
{
    // The first magnet to get here decides the maps; the File attributes of later ones are not
    // looked at.
    if (loaded_)
        return;
    printmessage("Loading bending magnet fields...");
    static const int ycm[BMAP_PLANES] = {0, 5, 10, 13};
    for (int n = 0; n < BMAP_PLANES; n++) {
        printstatus(("Loading bending magnet fields... y=" + std::to_string(ycm[n]) + "cm").c_str());
        char attr[16];
        snprintf(attr, sizeof attr, "File%d", n + 1);
        const char* name = Cell_getstr(cell, attr);
        std::string path = BMagnet_datafile(name);
        // A refused name counts as an unreadable file (-1); a positive result is the number of the
        // bad line.
        int r = path.empty() ? -1 : BMagnet_readplane(path.c_str(), maps_.node[n]);
        if (r < 0)
            fatalf("Could not load B-field file %s",
                   path.empty() ? ("datafiles/" + std::string(name ? name : "")).c_str() : path.c_str());
        if (r > 0)
            fatalf("B-field file %s: line %d is not six numbers", path.c_str(), r);
    }
    // Set only after all four planes are read.
    loaded_ = true;
    printstatus("Loading bending magnet fields... Done");
}

const BMagnetMaps* BMagnet_maps() { return &maps_; }
bool BMagnet_mapsloaded() { return loaded_; }

// ---- the table row ----

namespace {

void fieldat(const void* rtd, double x, double y, double z, double, double field[6])
{
    BMagnet_fieldat(static_cast<const BMagnetRTD*>(rtd), &maps_, x, y, z, field);
}

void drawcomponent(const void*, DrawState*) {}

// Grows the box by the grid's four corners at both height limits. It needs the position and
// rotation that readcell stored.
void initrtd(void* rtd, Cell* cell)
{
    const BMagnetRTD* m = static_cast<const BMagnetRTD*>(rtd);
    for (int i : {0, BMAP_NODES - 1})
        for (int j : {0, BMAP_NODES - 1})
            for (double y : {-BMAP_TOP, BMAP_TOP}) {
                // Solves the node equations for x and z: node (0, 0) is at x = -2.45, z = 0 and
                // node (45, 0) at x = -0.2, z = 2.25.
                double lx = 0.5 * BMAP_SPACING * (i + j) - BMAP_CORNER, lz = 0.5 * BMAP_SPACING * (i - j);
                double p[3] = {m->x0 + m->cosa * lx - m->sina * lz, y, m->z0 + m->sina * lx + m->cosa * lz};
                for (int k = 0; k < 3; k++) {
                    cell->rt.boxmin[k] = std::min(cell->rt.boxmin[k], p[k]);
                    cell->rt.boxmax[k] = std::max(cell->rt.boxmax[k], p[k]);
                }
            }
}

void readcell(Cell* cell, Simulation*)
{
    BMagnetRTD* m = reinterpret_cast<BMagnetRTD*>(cell->rt.rtd);
    const Frame& f = cell->rt.place;
    m->x0 = f.pos.x;
    m->z0 = f.pos.z;
    m->alpha = std::atan2(f.m.m[6], f.m.m[8]) + M_PI;
    m->k = Cell_has(cell, "field") ? Cell_getnum(cell, "field") : 1;
    m->reserved = 0;
    if (!cell->name.empty() && cell->name[0] == '~') {
        // The half turn and the negated scale together reverse By but keep the signs of the
        // horizontal components, all taken from the map point opposite the local origin.
        m->k = -m->k;
        m->alpha += M_PI;
    }
    // Computed after the last change of alpha, because the field and the box use these two and not
    // alpha itself.
    m->cosa = std::cos(m->alpha);
    m->sina = std::sin(m->alpha);
    BMagnet_loadfieldmaps(cell);
}

} // namespace

// The entries are positional. The two nulls after fieldat are the intercept and the material test:
// a magnet only adds field.
const ComponentType bmagnet_type = {
    "bmagnet",
    BMAGNET_RTD_BYTES,
    fieldat,
    nullptr,
    nullptr,
    drawcomponent,
    initrtd,
    readcell,
    nullptr,
    LANEFIELD_BMAGNET,
    false,
    false,
};
