// The rod source: the target rod's run-time data, the beam from the production
// file (copies in time and about the axis, ids, rotation onto the rod's axis)
// and the rod as an obstacle for particles that come back to it.
#include "tracking/components/rodsource.h"

#include "core/messages.h"
#include "tracking/components/bounds.h"
#include "tracking/components/sourcefile.h"
#include "tracking/datafile.h"
#include "tracking/hashrand.h"
#include "tracking/integrator.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"
#include "tracking/store.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr double ROD_RADIUS = 0.01; // m
constexpr double ROD_LENGTH = 0.2;  // m

RodSourceRTD* rtdof(void* rtd) { return static_cast<RodSourceRTD*>(rtd); }
const RodSourceRTD* rtdof(const void* rtd) { return static_cast<const RodSourceRTD*>(rtd); }

// Coordinate along the rod's axis from its centre.
double axial(const RodSourceRTD* r, double x, double, double z) { return (z - r->z) * r->cosangle + x * r->sinangle; }

// Squared distance from the rod's axis.
double axis2(const RodSourceRTD* r, double x, double y, double z)
{
    double dz = z - r->z;
    double a = dz * r->cosangle + x * r->sinangle;
    return x * x + y * y + dz * dz - a * a;
}

// The rod is tested slightly shrunk, so that particles born on its surface are
// not caught at once.
double shrunkradius2(const RodSourceRTD* r) { return 0.99 * r->radius * r->radius; }
double shrunkhalf(const RodSourceRTD* r) { return 0.495 * r->length; }

struct RodSurface {
    const RodSourceRTD* r;
    int which; // 0 wall, 1 end at +half, 2 end at -half
};

double rodsurface(const void* ctx, const Particle* p)
{
    const RodSurface* s = static_cast<const RodSurface*>(ctx);
    if (s->which == 0)
        return axis2(s->r, p->x, p->y, p->z) - shrunkradius2(s->r);
    double a = axial(s->r, p->x, p->y, p->z);
    return s->which == 1 ? a - shrunkhalf(s->r) : a + shrunkhalf(s->r);
}

bool inmaterial(const void* rtd, double x, double y, double z, double);

// The earliest crossing of the rod's surface as tested (the wall within the ends,
// the ends within the wall, bounds included) within the sub-step, the particle
// just past it into *out; 9e99 when there is none.
double earliestonrod(const RodSourceRTD* r, const Particle* p0, const Particle* p1, double t0, double t1,
                     const ScatterTable* scatter, Particle* out)
{
    double best = 9e99;
    Particle X;
    for (int which = 0; which < 3; which++) {
        RodSurface s{r, which};
        double tc;
        if (!crossingtime(p0, t0, p1, t1, rodsurface, &s, scatter, &X, &tc) || !(tc < best))
            continue;
        bool hit = which == 0 ? std::fabs(axial(r, X.x, X.y, X.z)) <= shrunkhalf(r)
                              : axis2(r, X.x, X.y, X.z) <= shrunkradius2(r);
        if (hit) {
            Particle_copystate(out, &X);
            best = tc;
        }
    }
    return best;
}

bool intercept(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int,
               const ScatterTable* scatter, Simulation*, Particle* out, double* tout)
{
    const RodSourceRTD* r = rtdof(rtd);
    // Only a re-entry counts: a particle that starts inside the rod (the source
    // file may place production points there) leaves it freely.
    if (inmaterial(rtd, p0->x, p0->y, p0->z, t0))
        return false;
    // The common case near the rod, settled without the crossing searches on the
    // walls' and ends' infinite surfaces. With a scattering table the path is the
    // table's to make, and they all run.
    if (!scatter && RodSource_outofreach(rtd, p0, t0, t1))
        return false;
    const double best = earliestonrod(r, p0, p1, t0, t1, scatter, out);
    if (!(best < 9e99))
        return false;
    out->state = PARTICLE_REIMPACT;
    *tout = best;
    return true;
}

} // namespace

bool RodSource_materialfaces(const void* rtd, const Particle* p0, const Particle* p1, double t0, double t1,
                             const ScatterTable* scatter, bool all, Particle* out, double* tout)
{
    const RodSourceRTD* r = rtdof(rtd);
    // A re-entry is the intercept's, unless intercepts do not run.
    const bool inside = inmaterial(rtd, p0->x, p0->y, p0->z, t0);
    if (!inside && !all)
        return false;
    if (!inside && !scatter && RodSource_outofreach(rtd, p0, t0, t1))
        return false;
    const double best = earliestonrod(r, p0, p1, t0, t1, scatter, out);
    *tout = best;
    return best < 9e99;
}

// Every probe of the crossing finder lies within c (t1 - t0) of p0 too (each RK4
// stage moves slower than light), and a hit lies on the rod as tested: a start
// point farther than that from it, along the axis or across it, cannot hit it.
bool RodSource_outofreach(const void* rtd, const Particle* p0, double t0, double t1)
{
    return RodSource_outofreachat(rtd, p0->x, p0->y, p0->z, t0, t1);
}

bool RodSource_outofreachat(const void* rtd, double x, double y, double z, double t0, double t1)
{
    const RodSourceRTD* r = rtdof(rtd);
    const double m = 1.001 * SPEED_OF_LIGHT * (t1 - t0) + 1e-9;
    const double across = std::sqrt(shrunkradius2(r)) + m;
    return std::fabs(axial(r, x, y, z)) > shrunkhalf(r) + m || axis2(r, x, y, z) > across * across;
}

namespace {

bool inmaterial(const void* rtd, double x, double y, double z, double)
{
    const RodSourceRTD* r = rtdof(rtd);
    return axis2(r, x, y, z) < shrunkradius2(r) && std::fabs(axial(r, x, y, z)) < shrunkhalf(r);
}

void drawcomponent(const void*, DrawState*) {}

void initrtd(void* rtd, Cell* cell)
{
    const RodSourceRTD* r = rtdof(rtd);
    double h = std::sqrt(r->length * r->length / 4 + r->radius * r->radius);
    Cell_growbox(cell, Vec{-h, -h, r->z - h});
    Cell_growbox(cell, Vec{h, h, r->z + h});
}

// Values of one line into the reading variables, left to right; a value that
// could not be read ends the line, and it and the values after it keep what the
// previous line gave them.
void readvalues(const SourceNumbers& file, size_t line, double* v, int count)
{
    const double* read = &file.values[line * SOURCE_VALUES];
    const int n = std::min<int>(count, file.read[line]);
    for (int i = 0; i < n; i++)
        v[i] = read[i];
}

void loadbeam(Cell* cell, Simulation* sim, const RodSourceRTD* r)
{
    const char* attr = Cell_getstr(cell, "file");
    if (!attr)
        attr = "";
    std::string given, path;
    bool inside = datafilepath(attr, &given);
    if (inside)
        path = rodsource_csvname(given.c_str());
    else if (*attr)
        printmessagef("Rod source '%s': data file name '%s' leads outside the datafiles folder", cell->name.c_str(),
                      attr);
    int species = PIPLUS;
    if (const char* name = Cell_getstr(cell, "species")) {
        int s = species_byname(name);
        if (s >= 0)
            species = s;
    }
    const int tn = truncint(Cell_getnum(cell, "timespread"));
    const int an = truncint(Cell_getnum(cell, "axial"));
    uint32_t c = source_cellindex(sim, cell) * 7654321u;

    printmessage("Loading tantalum rod source data...");
    std::shared_ptr<const SourceNumbers> numbers = inside ? SourceFile_numbers(path.c_str()) : nullptr;
    if (!numbers) {
        printmessagef("CSV read of %s failed, generating error box", inside ? given.c_str() : ("datafiles/" + std::string(attr)).c_str());
        fatalf("ERROR: Failed to load pion data from file '%s'", attr);
    }
    const SourceNumbers& file = *numbers;
    const bool nine = !file.header.empty() && file.header[0] == 'k';
    const int64_t total = (int64_t)file.lines();
    char status[128];
    for (int64_t i = 1000; i <= total; i += 1000) {
        snprintf(status, sizeof status, "Counting particles... %lld", (long long)i);
        printstatus(status);
    }
    snprintf(status, sizeof status, "Counting particles... %lld", (long long)total);
    printstatus(status);
    const int64_t N = total / (sim->particledivisor > 0 ? sim->particledivisor : 1);
    const int64_t copies = source_copies(tn, an);
    const uint32_t D = source_idmultiplier(copies);
    if (!source_withinbound(sim, cell, "Rod source", N, copies))
        return;
    const double E0 = species_restenergy(species);

    double v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; // the reading variables, kept from line to line
    for (int64_t k = 1; N > 0 && k <= copies; k++) {
        for (int64_t i = 0; i < N; i++) {
            if (i % 1000 == 0) {
                snprintf(status, sizeof status, "Reading CSV file... %lld / %lld", (long long)(i + (k - 1) * N),
                         (long long)(N * copies));
                printstatus(status);
            }
            Particle* p = Simulation_createparticle(sim, species, (uint32_t)((uint32_t)(i + 1) * D + (uint32_t)(k - 1)));
            readvalues(file, (size_t)source_line(sim, cell, i), v, nine ? 9 : 8);
            double T = v[0], w = v[1], x, y, z, dx, dy, dz, t = 0;
            if (nine) {
                x = v[2], y = v[3], z = v[4], dx = v[5], dy = v[6], dz = v[7], t = v[8];
            } else {
                dx = v[2], dy = v[3], dz = v[4], x = v[5] * 0.01, y = v[6] * 0.01, z = v[7] * 0.01;
            }
            if (an != 0) {
                double phi = 2 * M_PI * hashrand(sim->runseed, c++);
                double cp = std::cos(phi), sp = std::sin(phi);
                double x2 = cp * x + sp * y, y2 = cp * y - sp * x;
                double dx2 = cp * dx + sp * dy, dy2 = cp * dy - sp * dx;
                x = x2, y = y2, dx = dx2, dy = dy2;
            }
            z -= 0.1; // half the rod's length: the file's rod starts at z = 0
            p->x = r->cosangle * x + r->sinangle * z;
            p->y = y;
            p->z = r->cosangle * z - r->sinangle * x + r->z;
            double tau = T * JOULES_PER_MEV / E0;
            double U = SPEED_OF_LIGHT * std::sqrt(tau * (tau + 2));
            p->Ux = U * (r->cosangle * dx + r->sinangle * dz);
            p->Uy = U * dy;
            p->Uz = U * (r->cosangle * dz - r->sinangle * dx);
            p->weight = w / (double)copies;
            if (tn != 0)
                p->releasetime = 1e-9 * hashnormal(sim->runseed, c++) + 5e-9;
            else
                p->releasetime = nine ? t + 5e-9 : 0;
        }
    }
    printmessage("Tantalum rod source data loaded.");
}

void readcell(Cell* cell, Simulation* sim)
{
    RodSourceRTD* r = rtdof(cell->rt.rtd);
    r->radius = ROD_RADIUS;
    r->length = ROD_LENGTH;
    r->z = Cell_getnum(cell, "z");
    r->angle = Cell_getnum(cell, "rodangle");
    r->cosangle = std::cos(r->angle);
    r->sinangle = std::sin(r->angle);
    if (sim)
        loadbeam(cell, sim, r);
}

} // namespace

std::string rodsource_csvname(const char* name)
{
    std::string s(name);
    size_t slash = s.find_last_of("/\\");
    size_t dot = s.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return s + ".csv";
    return s.substr(0, dot + 1) + "csv";
}

const ComponentType rodsource_type = {
    "rodsource", RODSOURCE_RTD_BYTES, nullptr, intercept, inmaterial, drawcomponent, initrtd, readcell, nullptr,
    LANEFIELD_NONE, false, false,
};
