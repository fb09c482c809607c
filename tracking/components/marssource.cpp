// The MARS source: beam from a MARS-format particle file, with copies in time and
// about the axis, only of the species that the run tracks.
#include "tracking/components/marssource.h"

#include "core/messages.h"
#include "tracking/components/bounds.h"
#include "tracking/components/sourcefile.h"
#include "tracking/datafile.h"
#include "tracking/hashrand.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"
#include "tracking/store.h"

#include <cmath>
#include <cstdio>

namespace {

// Brings the file's kinetic energy to the unit of the rest energy it is divided by.
constexpr double JOULES_PER_GEV = 1.602176462e-10;

// Creates the cell's particles while the cell is read: it gets the parsed file, sets the number of
// particles and copies, then makes each copy in the local frame and places it.
void loadbeam(Cell* cell, Simulation* sim)
{
    const char* attr = Cell_getstr(cell, "file");
    if (!attr)
        fatal("MARSsource component lacking 'file' attribute");
    std::string path;
    bool inside = datafilepath(attr, &path);
    if (!inside) {
        printmessagef("MARS source '%s': data file name '%s' leads outside the datafiles folder",
                      cell->name.c_str(), attr);
        // This path serves only the messages: with inside false the file is not read, and the load
        // ends in the fatal error below.
        path = "datafiles/" + std::string(attr);
    }
    // Truncation means that a value such as 0.9 becomes 0 and switches that spread off.
    const int tn = truncint(Cell_getnum(cell, "timespread"));
    const int an = truncint(Cell_getnum(cell, "axial"));
    const double sigma = Cell_getnum(cell, "sigma");
    // Counter of the random draws, started at a place that depends on the cell. Both spreads
    // advance it, so the order of the draws below decides which numbers a particle gets.
    uint32_t c = source_cellindex(sim, cell) * 1234567u;

    printmessagef("Loading '%s' particle data...", path.c_str());
    std::shared_ptr<const MarsNumbers> numbers = inside ? marssource_numbers(path.c_str()) : nullptr;
    if (!numbers) {
        printmessagef("CSV read of '%s' failed, generating error box", path.c_str());
        fatalf("ERROR: Failed to load particle data from file '%s'", attr);
    }
    const MarsNumbers& file = *numbers;
    const int64_t total = (int64_t)file.lines.size();
    char status[1200];
    // The lines are already parsed; this loop only reports progress.
    for (int64_t i = 1000; i <= total; i += 1000) {
        snprintf(status, sizeof status, "Counting particles in '%s'... %lld", path.c_str(), (long long)i);
        printstatus(status);
    }
    snprintf(status, sizeof status, "Counting particles in '%s'... %lld", path.c_str(), (long long)total);
    printstatus(status);
    // Whole division: 2505 lines with a divisor of 10 give 250 particles per copy.
    const int64_t N = total / (sim->particledivisor > 0 ? sim->particledivisor : 1);
    const int64_t copies = source_copies(tn, an);
    const uint32_t D = source_idmultiplier(copies);
    if (!source_withinbound(sim, cell, "MARS source", N, copies))
        return;
    const Frame& f = cell->rt.place;

    for (int64_t k = 1; N > 0 && k <= copies; k++) {
        for (int64_t i = 0; i < N; i++) {
            if (i % 1000 == 0) {
                snprintf(status, sizeof status, "Reading particle file '%s'... %lld / %lld", path.c_str(),
                         (long long)(i + (k - 1) * N), (long long)(N * copies));
                printstatus(status);
            }
            const size_t line = (size_t)source_line(sim, cell, i);
            // A skipped line uses no random draw and leaves its particle number unused.
            if (!file.whole[line])
                continue;
            const MarsLine& m = file.lines[line];
            int species = species_bymars(m.code);
            if (species < 0 || !Simulation_allowed(sim, species))
                continue;
            // The id follows from i and k alone, so skipped lines do not shift the others: with D
            // = 10, i = 2 and k = 3 it is 32.
            Particle* p =
                Simulation_createparticle(sim, species, (uint32_t)((uint32_t)(i + 1) * D + (uint32_t)(k - 1)));
            double x = m.x * 0.01, y = m.y * 0.01, z = m.z * 0.01;
            // tau is kinetic over rest energy, that is gamma - 1, and U = c sqrt(tau (tau + 2)) is
            // gamma times the speed: tau = 1 gives about 1.732 c.
            double tau = m.T * JOULES_PER_GEV / species_restenergy(species);
            double U = SPEED_OF_LIGHT * std::sqrt(tau * (tau + 2));
            double ux = U * m.dx, uy = U * m.dy, uz = U * m.dz;
            if (an != 0) {
                // Position and momentum turn by the same random angle about the local z axis,
                // which keeps their relation; this must come before the placement.
                double phi = 2 * M_PI * hashrand(sim->runseed, c++);
                double cp = std::cos(phi), sp = std::sin(phi);
                double x2 = cp * x + sp * y, y2 = cp * y - sp * x;
                double ux2 = cp * ux + sp * uy, uy2 = cp * uy - sp * ux;
                x = x2, y = y2, ux = ux2, uy = uy2;
            }
            Vec pos = Frame_toglobal(f, Vec{x, y, z});
            // Momentum is only rotated, whereas the position is also shifted by the frame's
            // origin.
            Vec Ug = f.m * Vec{ux, uy, uz};
            p->x = pos.x, p->y = pos.y, p->z = pos.z;
            p->Ux = Ug.x, p->Uy = Ug.y, p->Uz = Ug.z;
            // The copies share the weight, so that together they carry the file's value: weight 1
            // over 10 copies is 0.1 each.
            p->weight = m.weight / (double)copies;
            p->releasetime = m.t;
            if (tn != 0)
                p->releasetime += sigma * hashnormal(sim->runseed, c++);
        }
    }
    printmessagef("'%s' particle data loaded.", path.c_str());
}

// Parses the whole file once for the cache. Unreadable lines keep their slot and are marked 0 in
// whole, so indices still match the file's lines.
std::shared_ptr<const void> parsefile(const char* path)
{
    SourceFile file;
    if (!SourceFile_read(path, &file))
        return nullptr;
    auto n = std::make_shared<MarsNumbers>();
    n->header = std::move(file.header);
    n->lines.assign(file.lines.size(), MarsLine{});
    n->whole.assign(file.lines.size(), 0);
    for (size_t i = 0; i < file.lines.size(); i++)
        n->whole[i] = marssource_parseline(file.lines[i].c_str(), &n->lines[i]) ? 1 : 0;
    return n;
}

void readcell(Cell* cell, Simulation* sim)
{
    // Without a simulation no beam is made, but the cell still becomes inert.
    if (sim)
        loadbeam(cell, sim);
    cell->kind = CELL_INERT;
}

} // namespace

// Reads two integers, the first of them dropped, and nine numbers. On failure the code may already
// be set, but the other fields are untouched.
bool marssource_parseline(const char* line, MarsLine* out)
{
    const char* p = line;
    int ignored;
    double v[9];
    if (!source_readint(&p, &ignored) || !source_readint(&p, &out->code))
        return false;
    for (double& d : v)
        if (!source_readdouble(&p, &d, 0))
            return false;
    out->T = v[0], out->weight = v[1];
    out->x = v[2], out->y = v[3], out->z = v[4];
    out->dx = v[5], out->dy = v[6], out->dz = v[7];
    out->t = v[8];
    return true;
}

std::shared_ptr<const MarsNumbers> marssource_numbers(const char* path)
{
    // The cast is valid because parsefile creates a MarsNumbers; a null result stays null.
    return std::static_pointer_cast<const MarsNumbers>(SourceFile_cached(path, parsefile));
}

// Only readcell is given: the source does all its work while the lattice is read.
const ComponentType marssource_type = {
    "marssource", RTD_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, readcell, nullptr,
    LANEFIELD_NONE, false, false,
};
