// Particle cells: one particle of the initial beam each, or the description of
// the synchronous particle that the RF phases are set by.
#include "tracking/components/particle.h"

#include "core/messages.h"
#include "core/strings.h"
#include "platform/files.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"
#include "tracking/store.h"

#include <cstdio>
#include <cstring>

// Turns a cell into either a beam particle or a completed synchronous description, and leaves it
// inert in both cases. The species is settled first, because both branches need its rest energy;
// the prefix of the type name then picks the branch. The synchronous branch writes its results
// back into the cell's attributes, while the other fills a new particle in the simulation.
bool rfsync = false;

namespace {

bool startsi(const std::string& text, const char* prefix)
{
    size_t n = strlen(prefix);
    if (text.size() < n)
        return false;
    // The length test above keeps text[i] in range here; letter case is ignored.
    for (size_t i = 0; i < n; i++)
        if (lc(text[i]) != lc(prefix[i]))
            return false;
    return true;
}

void synchronous(Cell* cell, int species)
{
    Cell_setnum(cell, "SpeciesOrd", species);
    // Zero counts as no energy given, so it is derived from the velocity: gamma 1.5 gives half the
    // rest energy.
    if (Cell_getnum(cell, "Energy") == 0) {
        double gamma = gamma_fromvelocity(Cell_getnum(cell, "vx"), Cell_getnum(cell, "vy"), Cell_getnum(cell, "vz"));
        Cell_setnum(cell, "Energy", (gamma - 1) * species_restenergy(species));
    }
    if (rfsync) {
        double energy = Cell_getnum(cell, "Energy");
        char line[256];
        int n = snprintf(line, sizeof line, "conparticle - SpeciesOrd=%d(%s), Energy=%lgJ(%lgeV)\n", species,
                         species_name(species), energy, energy / ELEMENTARY_CHARGE);
        platform_appendfile("rfsync.log", line, (size_t)n);
    }
}

void beamparticle(Cell* cell, Simulation* sim, int species)
{
    Particle* p = Simulation_createparticle(sim, species, (uint32_t)Cell_getnum(cell, "id"));
    const Frame& f = cell->rt.place;
    // Positions are rotated and shifted into the global frame; directions are only rotated.
    Vec pos = Frame_toglobal(f, Vec{Cell_getnum(cell, "x"), Cell_getnum(cell, "y"), Cell_getnum(cell, "z")});
    Vec U = f.m * Vec{Cell_getnum(cell, "Vx"), Cell_getnum(cell, "Vy"), Cell_getnum(cell, "Vz")};
    double energy = Cell_getnum(cell, "Energy");
    if (energy != 0) {
        // Without a direction of its own the particle goes along the beam (local z).
        Vec dir = Vec_length2(U) > 0 ? Vec_unit(U) : Vec_unit(f.m * Vec{0, 0, 1});
        // A nonzero energy alone sets the size of U, so (0, 0, 1) and (0, 0, 5) give the same
        // result.
        U = dir * U_fromkinetic(energy, species_restenergy(species));
    }
    p->x = pos.x;
    p->y = pos.y;
    p->z = pos.z;
    p->Ux = U.x;
    p->Uy = U.y;
    p->Uz = U.z;
    p->releasetime = Cell_getnum(cell, "t_start");
}

} // namespace

void particle_readcell(Cell* cell, Simulation* sim)
{
    bool named = Cell_has(cell, "species");
    int species = named ? species_byname(Cell_getstr(cell, "species")) : -1;
    // An unknown species attribute is not fatal yet: the cell's name gets a second chance.
    if (species < 0)
        species = species_bysubstring(cell->name.c_str());
    if (species < 0)
        fatal(named ? "Unrecognised particle species name in lattice file"
                    : "Particle species not specified in lattice file");
    // Synchronous cells are completed even when sim is null; a beam cell then creates nothing.
    if (startsi(cell->type, "Synchronous-"))
        synchronous(cell, species);
    else if (sim)
        beamparticle(cell, sim, species);
    cell->kind = CELL_INERT;
}

const ComponentType particle_type = {
    "particle", RTD_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, particle_readcell, nullptr,
    LANEFIELD_NONE, false, false,
};
