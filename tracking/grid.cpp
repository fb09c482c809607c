// The proximity grid, the nearby lists it gives and the create-particle form
// that fills a new particle's list at once.
#include "tracking/grid.h"

#include "core/messages.h"
#include "tracking/simulation.h"
#include "tracking/store.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Takes back the ownership that ProximityGrid_build released into submap. The cast restores the
// real type, which the deletion needs to destroy the grid's vectors.
void freegrid(void* g) { std::unique_ptr<ProximityGrid> owned((ProximityGrid*)g); }

void* copygrid(const void* g)
{
    // A copied machine holds other cells: its grid is rebuilt from them instead.
    (void)g;
    return nullptr;
}

// The rebuild hook receives only the cell, so the resolution of the latest build is remembered
// here. One value serves all machines.
int gridresolution_lastused = 50;

void rebuildgrid(Cell* composite) { ProximityGrid_build(composite, gridresolution_lastused, false); }

bool validbox(const Cell* c) { return c->rt.boxmin[0] <= c->rt.boxmax[0]; }

// The counts and scale factors of a grid of cell size h over the machine's box.
void griddims(const Cell* machine, double h, int counts[3], double scale[3])
{
    for (int a = 0; a < 3; a++) {
        const double ext = machine->rt.boxmax[a] - machine->rt.boxmin[a];
        double c = h > 0 ? std::floor(ext / h + 0.5) : 1;
        counts[a] = c >= 1 && c < 1e6 ? (int)c : 1;
        scale[a] = ext > 0 ? counts[a] / ext : 0;
    }
}

// The range of grid indexes along axis a that cell c's box reaches.
void gridrange(const Cell* machine, const Cell* c, const int counts[3], const double scale[3], int a, int* lo, int* hi)
{
    double l = std::floor((c->rt.boxmin[a] - machine->rt.boxmin[a]) * scale[a]);
    double u = std::ceil((c->rt.boxmax[a] - machine->rt.boxmin[a]) * scale[a]);
    if (std::isnan(l) || std::isnan(u)) // inf * 0 from a degenerate box: the whole axis
        l = 0, u = counts[a] - 1;
    *lo = (int)std::clamp(l, 0.0, (double)(counts[a] - 1));
    *hi = (int)std::clamp(u, 0.0, (double)(counts[a] - 1));
}

// What a lookup in a grid of cell size h scans: the mean number of references
// in the grid cell of a point taken in a box at random (the sum of the squared
// counts over their sum); 0 when the grid and its references would pass bound.
double gridscan(const Cell* machine, double h, double bound, std::vector<uint32_t>* count)
{
    int counts[3];
    double scale[3];
    griddims(machine, h, counts, scale);
    double cells = (double)counts[0] * counts[1] * counts[2], refs = 0;
    int ranges[6];
    for (const Cell* c : machine->children) {
        if (!validbox(c))
            continue;
        for (int a = 0; a < 3; a++)
            gridrange(machine, c, counts, scale, a, &ranges[2 * a], &ranges[2 * a + 1]);
        refs += (double)(ranges[1] - ranges[0] + 1) * (ranges[3] - ranges[2] + 1) * (ranges[5] - ranges[4] + 1);
    }
    if (cells + refs > bound)
        return 0;
    count->assign((size_t)cells, 0);
    for (const Cell* c : machine->children) {
        if (!validbox(c))
            continue;
        for (int a = 0; a < 3; a++)
            gridrange(machine, c, counts, scale, a, &ranges[2 * a], &ranges[2 * a + 1]);
        for (int k = ranges[4]; k <= ranges[5]; k++)
            for (int j = ranges[2]; j <= ranges[3]; j++)
                for (int i = ranges[0]; i <= ranges[1]; i++)
                    (*count)[((size_t)k * counts[1] + j) * counts[0] + i]++;
    }
    double sum2 = 0;
    for (uint32_t n : *count)
        sum2 += (double)n * n;
    return refs > 0 ? sum2 / refs : 0;
}

// The grid's cell size: at most h, and smaller while that makes a lookup scan
// markedly fewer components (a lattice of many components along its length gets
// grid cells that hold a few of them, not a fiftieth of the lattice), within a
// bound on the grid's cells and references together.
double finer(const Cell* machine, double h)
{
    if (!(h > 0) || !std::isfinite(h))
        return h;
    constexpr double BOUND = 1 << 22, GAIN = 0.9, SHRINK = 0.8;
    std::vector<uint32_t> count;
    double scan = gridscan(machine, h, HUGE_VAL, &count);
    for (int round = 0; round < 60 && scan > 1; round++) {
        const double next = gridscan(machine, SHRINK * h, BOUND, &count);
        if (!(next > 0) || next > GAIN * scan)
            break;
        h *= SHRINK;
        scan = next;
    }
    return h;
}

} // namespace

void ProximityGrid_installhooks()
{
    Cell_hooks.submapfree = freegrid;
    Cell_hooks.submapcopy = copygrid;
    Cell_hooks.submapbuild = rebuildgrid;
}

// Reads the entry frame and arc position from the cell's placement, so the cell must be placed
// first. A straight cell gets rho 0 to avoid dividing by its zero angle.
Segment Segment_of(Cell* cell)
{
    Segment g{};
    g.entry = cell->rt.entry;
    g.s = cell->rt.s;
    g.length = Cell_getnum(cell, "length");
    g.angle = Cell_getnum(cell, "angle");
    g.rho = g.angle != 0 ? g.length / g.angle : 0;
    g.bore = Cell_getnum(cell, "Bore");
    g.bore2 = Segment_borelimit(g.bore);
    g.cell = cell;
    return g;
}

double Segment_borelimit(double bore)
{
    // Written as a negated test so that NaN is caught along with infinity. The NaN result makes
    // every later r2 >= bore2 test false, so no distance counts as beyond such a bore.
    if (!(bore < HUGE_VAL))
        return NAN;
    if (!(bore >= 0))
        return 0; // every root of a square is at least 0
    // The rounded square can land on either side of the limit, so the search steps down first and
    // then up, one double at a time. A bore of 1 ends at about 1 + 4.4e-16, because the root of 1
    // + 2.2e-16 still rounds to 1. A bore of 0 ends at the smallest positive double, so only the
    // axis itself is within it.
    double q = bore * bore;
    while (q > 0 && std::sqrt(std::nextafter(q, 0.0)) > bore)
        q = std::nextafter(q, 0.0);
    while (!(std::sqrt(q) > bore))
        q = std::nextafter(q, HUGE_VAL);
    return q;
}

void ProximityGrid_build(Cell* machine, int resolution, bool announce)
{
    if (!machine || machine->kind != CELL_COMPOSITE)
        return;
    ProximityGrid_installhooks();
    gridresolution_lastused = resolution;
    if (machine->submap) {
        freegrid(machine->submap);
        machine->submap = nullptr;
    }
    if (announce)
        printmessage("Building proximity grid...");
    auto grid = std::make_unique<ProximityGrid>();
    const double* bmin = machine->rt.boxmin;
    const double* bmax = machine->rt.boxmax;
    int n = resolution < 1 ? 1 : resolution;
    double e = std::max({bmax[0] - bmin[0], bmax[1] - bmin[1], bmax[2] - bmin[2]});
    double h = finer(machine, e / n);
    int counts[3];
    griddims(machine, h, counts, grid->scale);
    for (int a = 0; a < 3; a++)
        grid->min[a] = bmin[a];
    grid->nx = counts[0];
    grid->ny = counts[1];
    grid->nz = counts[2];
    int total = grid->nx * grid->ny * grid->nz;
    if (announce)
        printmessagef("Building proximity grid %dx%dx%d (%d cells)...", grid->nx, grid->ny, grid->nz, total);

    // Two passes: count the entries of every grid cell, then fill them.
    auto range = [&](const Cell* c, int a, int* lo, int* hi) { gridrange(machine, c, counts, grid->scale, a, lo, hi); };
    std::vector<uint32_t> count((size_t)total + 1, 0);
    for (int pass = 0; pass < 2; pass++) {
        for (int ci = Cell_count(machine) - 1; ci >= 0; ci--) {
            Cell* c = machine->children[(size_t)ci];
            if (!(c->rt.boxmin[0] <= c->rt.boxmax[0]))
                continue;
            int lo[3], hi[3];
            for (int a = 0; a < 3; a++)
                range(c, a, &lo[a], &hi[a]);
            for (int k = lo[2]; k <= hi[2]; k++)
                for (int j = lo[1]; j <= hi[1]; j++)
                    for (int i = lo[0]; i <= hi[0]; i++) {
                        size_t g = ((size_t)k * grid->ny + j) * grid->nx + i;
                        if (pass == 0)
                            count[g]++;
                        else
                            grid->refs[count[g]++] = c;
                    }
        }
        if (pass == 0) {
            grid->first.assign((size_t)total + 1, 0);
            for (int g = 0; g < total; g++)
                grid->first[(size_t)g + 1] = grid->first[(size_t)g] + count[(size_t)g];
            grid->refs.assign(grid->first[(size_t)total], nullptr);
            for (int g = 0; g < total; g++)
                count[(size_t)g] = grid->first[(size_t)g];
        }
    }
    grid->segments.reserve(machine->children.size());
    for (Cell* c : machine->children)
        grid->segments.push_back(Segment_of(c));
    machine->submap = grid.release();
    if (announce)
        printmessagef("Building proximity grid %dx%dx%d (%d cells)... Done", counts[0], counts[1], counts[2], total);
}

bool Particle_nearbyfrom(Particle* p, const ProximityGrid* grid)
{
    double fi = std::floor((p->x - grid->min[0]) * grid->scale[0]);
    double fj = std::floor((p->y - grid->min[1]) * grid->scale[1]);
    double fk = std::floor((p->z - grid->min[2]) * grid->scale[2]);
    // The indices stay doubles until they are known to be in range, because converting an
    // out-of-range double to an integer is undefined. The negated form also sends NaN positions
    // here.
    if (!(fi >= 0 && fi < grid->nx && fj >= 0 && fj < grid->ny && fk >= 0 && fk < grid->nz)) {
        const bool changed = p->nearbycount != 0;
        p->nearbycount = 0;
        return changed;
    }
    size_t g = ((size_t)fk * grid->ny + (size_t)fj) * grid->nx + (size_t)fi;
    uint32_t b = grid->first[g], e = grid->first[g + 1];
    // The vector only grows here; nearbycount, not its size, tells how many entries are valid.
    if (p->nearby.size() < e - b)
        p->nearby.resize(e - b);
    int n = 0;
    bool changed = false;
    // The decrement sits inside the test, so the unsigned index never wraps when b is 0.
    for (uint32_t q = e; q-- > b;) {
        Cell* c = grid->refs[q];
        const CellRuntime& rt = c->rt;
        if (rt.boxmin[0] <= p->x && p->x <= rt.boxmax[0] && rt.boxmin[1] <= p->y && p->y <= rt.boxmax[1] &&
            rt.boxmin[2] <= p->z && p->z <= rt.boxmax[2]) {
            // Written only where it changed: the lists of many records share
            // cache lines of the heap, and a refresh that rewrites an unchanged
            // list would take those lines from the cores using the others.
            if (p->nearby[(size_t)n] != c) {
                p->nearby[(size_t)n] = c;
                changed = true;
            }
            n++;
        }
    }
    // A list that shrinks from two entries to its first one rewrites nothing, so the count must be
    // compared as well.
    changed = changed || p->nearbycount != n;
    p->nearbycount = n;
    return changed;
}

void Particle_nearbythings(Particle* p)
{
    if (!p->beamline) {
        printmessage("[WARNING] bl is NULL in Particle_nearbythings");
        return;
    }
    const ProximityGrid* grid = ProximityGrid_of(p->beamline);
    if (grid)
        Particle_nearbyfrom(p, grid);
    else
        p->nearbycount = 0;
}

void Particle_seg_nearbythings(Particle* first, Particle* last)
{
    for (Particle* p = first; p < last; p++) {
        if (!p->beamline) {
            printmessage("[WARNING] bl is NULL in Particle_seg_nearbythings");
            continue;
        }
        // The grid is looked up per particle, since each record carries its own beamline pointer.
        const ProximityGrid* grid = ProximityGrid_of(p->beamline);
        if (grid)
            Particle_nearbyfrom(p, grid);
        else
            p->nearbycount = 0;
    }
}

void Simulation_fillnearby(Simulation* sim)
{
    std::vector<Particle>& r = sim->particles.records;
    if (!r.empty())
        Particle_seg_nearbythings(r.data(), r.data() + r.size());
}

Particle* Simulation_createparticlenear(Simulation* sim, int species, uint32_t id, double x, double y, double z)
{
    // The position must be stored before the lookup, which reads it. Without a beamline the lookup
    // is skipped, and so is its warning.
    Particle* p = Simulation_createparticle(sim, species, id);
    p->x = x;
    p->y = y;
    p->z = z;
    if (p->beamline)
        Particle_nearbythings(p);
    return p;
}
