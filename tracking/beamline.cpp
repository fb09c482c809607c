// Beamline construction. Sections: command-line settings; simulation settings
// and seeds; lattice adjustments; moments apertures; placement (BLfromcell);
// the build after loading.
#include "tracking/beamline.h"

#include "core/messages.h"
#include "core/strings.h"
#include "platform/clock.h"
#include "tracking/components/aperture.h"
#include "tracking/componenttype.h"
#include "tracking/components/solenoid.h"
#include "tracking/grid.h"
#include "tracking/kinematics.h"
#include "tracking/rfsync.h"
#include "tracking/scatter.h"
#include "tracking/species.h"
#include "tracking/textmatch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An empty prefix matches, and a text shorter than the prefix fails at its terminator, so nothing
// past its end is read. After a match the caller may skip the prefix by its length, as
// Simulation_readsettings does with "allow_" and 6.
bool startsi(const char* text, const char* prefix)
{
    for (; *prefix; text++, prefix++)
        if (!*text || lc(*text) != lc(*prefix))
            return false;
    return true;
}

// First occurrence of needle in text at or after from, ASCII case ignored; npos when none.
size_t findi(const std::string& text, const char* needle, size_t from)
{
    size_t n = strlen(needle);
    // Written as i + n <= size because size - n would wrap around for a text shorter than the
    // needle.
    for (size_t i = from; i + n <= text.size(); i++)
        if (startsi(text.c_str() + i, needle))
            return i;
    return std::string::npos;
}

// Depth first, the first cell of that name (ASCII case ignored).
Cell* findcell(Cell* cell, const char* name)
{
    if (!cell)
        return nullptr;
    // The cell itself is tested before its children, so the machine's own name can be addressed
    // too, and of several cells with one name the first in beam order is found.
    if (strsamei(cell->name.c_str(), name))
        return cell;
    for (Cell* c : cell->children)
        if (Cell* f = findcell(c, name))
            return f;
    return nullptr;
}

bool isdrift(const Cell* c) { return c->kind != CELL_COMPOSITE && strsamei(c->type.c_str(), "Drift"); }

} // namespace

// ---- command-line settings ----

int Simulation_applyparams(Cell* machine, Cell* settings, const char* cmdline)
{
    if (!cmdline)
        return 0;
    const std::string line = cmdline;
    int count = 0;
    // The search resumes one character after the last match, and the count rises before the
    // setting is parsed, so an occurrence without '=' or with an unknown cell name still counts in
    // the result.
    for (size_t at = findi(line, "-param:", 0); at != std::string::npos; at = findi(line, "-param:", at + 1)) {
        count++;
        size_t from = at + 7, to = from;
        // A setting ends at the first white space, quoted or not, so a text value cannot contain
        // blanks.
        while (to < line.size() && !isspace((unsigned char)line[to]))
            to++;
        std::string setting = line.substr(from, to - from);
        size_t eq = setting.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = setting.substr(0, eq), value = setting.substr(eq + 1);
        // The dot is looked for in the part before '=' alone, so the decimal point of a value does
        // not matter: "Sol1.radius=0.3" sets radius of cell Sol1, while "dt=0.5" goes to the
        // settings cell.
        size_t dot = name.find('.');
        if (dot != std::string::npos) {
            Cell* cell = findcell(machine, name.substr(0, dot).c_str());
            if (!cell)
                continue;
            std::string attr = name.substr(dot + 1);
            // A leading quote makes the value text, and its first and last characters are dropped;
            // a lone quote gives an empty text.
            if (!value.empty() && (value[0] == '\'' || value[0] == '"'))
                Cell_setstr(cell, attr.c_str(), value.size() >= 2 ? value.substr(1, value.size() - 2).c_str() : "");
            else
                Cell_setnum(cell, attr.c_str(), strtod(value.c_str(), nullptr));
        } else if (settings) {
            Cell_setnum(settings, name.c_str(), strtod(value.c_str(), nullptr));
        }
    }
    return count;
}

// ---- simulation settings and seeds ----

void Simulation_readsettings(Simulation* sim, const Cell* settings)
{
    if (!settings)
        return;
    auto has = [&](const char* n) { return Cell_has(settings, n); };
    auto num = [&](const char* n) { return Cell_getnum(settings, n); };
    // An attribute the cell lacks leaves the value already in sim, which is how the platform seed
    // set by Simulation_buildfrom survives when no seed is given.
    if (has("t_max")) sim->t_max = num("t_max");
    if (has("dt")) sim->dt = num("dt");
    if (has("errrate")) sim->errrate = num("errrate");
    if (has("n_decays")) sim->n_decays = (int32_t)num("n_decays");
    if (has("decays_off")) sim->decays_off = num("decays_off") != 0;
    if (has("scattering_off")) sim->scattering_off = num("scattering_off") != 0;
    // The step through int64_t lets a negative number wrap modulo 2^32, so -1 becomes 4294967295;
    // a negative double converted straight to uint32_t would be undefined.
    if (has("seed")) sim->seed = (uint32_t)(int64_t)num("seed");
    if (has("seedpitch")) sim->seedpitch = (int32_t)(int64_t)num("seedpitch");
    if (has("twiss_interval")) sim->twiss_interval = num("twiss_interval");
    // Runs from the last attribute to the first, so where two name the same species the earlier
    // one is applied last and decides. A name not in the species table is ignored, and a value is
    // cut to an integer first, so 0.5 counts as 0.
    for (size_t i = settings->attrs.size(); i-- > 0;) {
        const CellAttr& a = settings->attrs[i];
        if (!startsi(a.name.c_str(), "allow_"))
            continue;
        int species = species_byname(a.name.c_str() + 6);
        if (species >= 0)
            Simulation_setallowed(sim, species, (long long)a.num != 0);
    }
}

void Simulation_setrunseed(Simulation* sim, bool queueactive, int queuecount)
{
    if (sim->seedpitch != 0 && queueactive) {
        // Unsigned arithmetic modulo 2^32, so a negative pitch counts down: seed 100 with pitch 7
        // and queuecount 3 gives 121, with pitch -7 it gives 79.
        sim->runseed = sim->seed + (uint32_t)sim->seedpitch * (uint32_t)queuecount;
        printmessagef("Using seed %u+%u*%u = %d", sim->seed, (unsigned)sim->seedpitch, (unsigned)queuecount,
                      (int)sim->runseed);
    } else {
        sim->runseed = sim->seed;
        printmessagef("Using seed %u", sim->runseed);
    }
}

// ---- lattice adjustments ----

void Simulation_latticeadjust(Simulation* sim, const char* name)
{
    // Runs after the settings are read, so an end time chosen here replaces one from the settings
    // cell or the command line. Drifts inside nested composites are not touched, since the loop
    // covers the machine's direct children.
    Cell* m = sim->machine;
    if (!m || !name)
        return;
    bool solenoidsonly = strsamei(name, "solenoidsonly") || strsamei(name, "solenoidsto15cm");
    bool linacb = startsi(name, "chicanelinacb");
    for (Cell* c : m->children) {
        if (!isdrift(c))
            continue;
        if (solenoidsonly)
            Cell_setnum(c, "Bore", 0.5);
        else if (linacb && !Cell_has(c, "Bore"))
            Cell_setnum(c, "Bore", 1);
    }
    if (solenoidsonly)
        sim->t_max = 2e-7;
    else if (linacb)
        sim->t_max = 1.2e-6;
    else if (startsi(name, "chicanelattice2"))
        sim->t_max = 3e-7;
    else if (startsi(name, "v4.2best") && !containsi(name, "linac"))
        sim->t_max = 3e-7;
    // Both absorbers are inserted at index 0, the annulus second, so the order in the machine
    // becomes annulus, cylinder, then the lattice. They have to be in the tree before BLfromcell,
    // which binds and places what it finds there.
    if (linacb || startsi(name, "phaserotc") || strsamei(name, "decayrotb")) {
        Cell* cyl = Cell_new(CELL_ELEMENT, "dome_cylinder");
        cyl->type = "Cylinder-blockage";
        Cell_setnum(cyl, "Zsize", 0.1);
        Cell_setnum(cyl, "radius", 0.5);
        Cell_setnum(cyl, "Z", -0.2);
        Cell_setnum(cyl, "AbsorptionLength", 0);
        Cell_insert(m, cyl, 0);
        Cell* ann = Cell_new(CELL_ELEMENT, "dome_annulus");
        ann->type = "Annulus-blockage";
        Cell_setnum(ann, "Zsize", 0.2);
        Cell_setnum(ann, "InnerRadius", 0.4);
        Cell_setnum(ann, "OuterRadius", 0.5);
        Cell_setnum(ann, "Z", -0.1);
        Cell_setnum(ann, "AbsorptionLength", 0);
        Cell_insert(m, ann, 0);
    }
}

// ---- moments apertures ----

void Simulation_inserttwiss(Simulation* sim)
{
    Cell* m = sim->machine;
    if (!m || m->kind != CELL_COMPOSITE || !(sim->twiss_interval > 0))
        return;
    // sstart is the arc length at the start of the current cell and mark the next aperture's. mark
    // carries over from cell to cell, so the spacing does not restart. With interval 0.5 and cells
    // of 0.8 and 0.6, apertures go before the first cell at Z 0 and 0.5, and before the second at
    // Z 0.2, which is arc length 1.0.
    double sstart = 0, mark = 0;
    for (size_t i = 0; i < m->children.size(); i++) {
        double length = Cell_length(m->children[i]);
        if (length == 0)
            continue;
        double end = sstart + length;
        // A mark exactly on a boundary is taken by the earlier cell; mark then moves on, so the
        // next cell does not place it again.
        while (mark <= end) {
            Cell* a = Cell_new(CELL_ELEMENT, "auto-twiss");
            a->type = "moments-aperture";
            Cell_setnum(a, "Z", mark - sstart);
            Cell_insert(m, a, (int)i);
            // The insertion pushed the current cell up by one, so i follows it; without this the
            // loop would visit the same cell again and insert without end.
            i++;
            mark += sim->twiss_interval;
        }
        sstart = end;
    }
}

// ---- placement ----

namespace {

// Attaches a component type to each leaf. This precedes place(), because a type's readcell fills
// the run-time data in rt.rtd, as the aperture's does.
void bindall(Cell* c)
{
    if (c->kind == CELL_COMPOSITE) {
        for (Cell* child : c->children)
            bindall(child);
    } else {
        ComponentType_bind(c);
    }
}

// F and s are one running frame and arc length shared by the whole recursion: each leaf is placed
// at their current value and then moves them on, which lays the leaves end to end. A composite
// adds no length of its own; its children do.
void place(Simulation* sim, Cell* c, Frame* F, double* s)
{
    c->rt.entry = *F;
    c->rt.s = *s;
    c->rt.place = Cell_place(*F, c);
    if (c->kind == CELL_COMPOSITE) {
        for (Cell* child : c->children)
            place(sim, child, F, s);
        return;
    }
    const char* scatterdata = Cell_getstr(c, "ScatterData");
    // Set before readcell runs, and cleared to null for a cell without ScatterData.
    c->rt.scatter = scatterdata ? scattertable_forpattern(scatterdata) : nullptr;
    if (const ComponentType* t = ComponentType_matchsubstring(c->type.c_str())) {
        if (t->readcell)
            t->readcell(c, sim);
    } else {
        // An unknown type is reported but still advances the frame and arc length below, so the
        // cells after it keep their positions.
        printmessagef("[WARNING] Unknown cell type: %s", c->type.c_str());
    }
    *F = Cell_advance(*F, c);
    *s += Cell_getnum(c, "length");
}

// Each box starts inverted, at +1e20 and -1e20, so that the first point or child box replaces both
// ends; a composite without children stays inverted and adds nothing to its parent's union. The
// leaves' initrtd grows the box from data that readcell stored, so place() must have run.
void boxes(Cell* c, double pad)
{
    for (int k = 0; k < 3; k++) {
        c->rt.boxmin[k] = 1e20;
        c->rt.boxmax[k] = -1e20;
    }
    if (c->kind == CELL_COMPOSITE) {
        for (Cell* child : c->children) {
            boxes(child, pad);
            for (int k = 0; k < 3; k++) {
                c->rt.boxmin[k] = std::min(c->rt.boxmin[k], child->rt.boxmin[k]);
                c->rt.boxmax[k] = std::max(c->rt.boxmax[k], child->rt.boxmax[k]);
            }
        }
        return;
    }
    if (c->rt.ctype && c->rt.ctype->initrtd)
        c->rt.ctype->initrtd(c->rt.rtd, c);
    for (int k = 0; k < 3; k++) {
        c->rt.boxmin[k] -= pad;
        c->rt.boxmax[k] += pad;
    }
}

// Pads every leaf's box by pad on every side; a Composite's box is the union of
// its children's again.
void padboxes(Cell* c, double pad)
{
    if (c->kind != CELL_COMPOSITE) {
        for (int k = 0; k < 3; k++) {
            c->rt.boxmin[k] -= pad;
            c->rt.boxmax[k] += pad;
        }
        return;
    }
    // The union is rebuilt from the inverted box because Simulation_widensolenoidboxes has changed
    // leaf boxes since boxes() formed it.
    for (int k = 0; k < 3; k++) {
        c->rt.boxmin[k] = 1e20;
        c->rt.boxmax[k] = -1e20;
    }
    for (Cell* child : c->children) {
        padboxes(child, pad);
        for (int k = 0; k < 3; k++) {
            c->rt.boxmin[k] = std::min(c->rt.boxmin[k], child->rt.boxmin[k]);
            c->rt.boxmax[k] = std::max(c->rt.boxmax[k], child->rt.boxmax[k]);
        }
    }
}

void zerotallies(Cell* c)
{
    for (double& l : c->rt.losses)
        l = 0;
    for (Cell* child : c->children)
        zerotallies(child);
}

double axis(Vec v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

} // namespace

// Uses entry frames and unpadded boxes, so it belongs between boxes() and padboxes(). Centres and
// lengths are copied first and each pass changes the box of its own solenoid alone, so the result
// does not depend on the order of the solenoids.
void Simulation_widensolenoidboxes(Cell* machine)
{
    struct Sol {
        Cell* cell;
        Vec centre;
        double length;
    };
    std::vector<Sol> sols;
    for (Cell* c : machine->children)
        if (c->kind != CELL_COMPOSITE && strsamei(c->type.c_str(), "solenoid")) {
            double L = Cell_getnum(c, "length");
            sols.push_back({c, c->rt.entry.pos + (L / 2) * Mat_col(c->rt.entry.m, 2), L});
        }
    for (const Sol& j : sols) {
        for (const Sol& k : sols) {
            if (&j == &k)
                continue;
            // The clip works along the one axis on which the two centres lie furthest apart, on
            // the side facing the neighbour, and stops at the neighbour's near end, half its
            // length before its centre.
            Vec d = k.centre - j.centre;
            int a = 2; // ties go to z over y over x
            if (std::fabs(d.y) > std::fabs(d.z))
                a = 1;
            if (std::fabs(d.x) > std::fabs(axis(d, a)))
                a = 0;
            if (axis(d, a) > 0)
                j.cell->rt.boxmax[a] = std::min(j.cell->rt.boxmax[a], axis(k.centre, a) - k.length / 2);
            else
                j.cell->rt.boxmin[a] = std::max(j.cell->rt.boxmin[a], axis(k.centre, a) + k.length / 2);
        }
        // Growing comes after clipping and so wins over it. For length 1 and radius 0.5, r is 1.5
        // * sqrt(0.25 + 0.25), about 1.06; an equal solenoid 1.5 further along z clips the box at
        // 1.0 from the centre, and this step moves it back out to 1.06.
        double r = 1.5 * std::sqrt(j.length * j.length / 4 + std::pow(Cell_getnum(j.cell, "radius"), 2));
        for (int a = 0; a < 3; a++) {
            j.cell->rt.boxmin[a] = std::min(j.cell->rt.boxmin[a], axis(j.centre, a) - r);
            j.cell->rt.boxmax[a] = std::max(j.cell->rt.boxmax[a], axis(j.centre, a) + r);
        }
    }
}

double Simulation_boxpad(const Simulation* sim)
{
    // The max keeps the pad at one step's light path when boundsloop is 0 or negative. With dt
    // 1e-11 s and boundsloop 10 the pad is about 0.03 m.
    return SPEED_OF_LIGHT * sim->dt * std::max(1, sim->boundsloop);
}

// Takes the pad off again, so it must be the same value that padboxes added. The ctype test is
// what makes the cast valid, since rt.rtd has a different layout for each component type.
void Simulation_setreach(Cell* machine, double pad)
{
    for (Cell* c : machine->children)
        if (c->kind != CELL_COMPOSITE && c->rt.ctype == &solenoid_type) {
            SolenoidRTD* s = reinterpret_cast<SolenoidRTD*>(c->rt.rtd);
            for (int k = 0; k < 3; k++) {
                s->reachmin[k] = c->rt.boxmin[k] + pad;
                s->reachmax[k] = c->rt.boxmax[k] - pad;
            }
        }
}

void BLfromcell(Simulation* sim, const Frame& start)
{
    Cell* m = sim->machine;
    if (!m) {
        printmessage("BLfromcell says: \"That's NULL, you fool.\"");
        return;
    }
    bindall(m);
    printmessage("Adding components to simulation space");
    // Emptied before place(), whose readcell calls fill the store; a second build thus does not
    // add to the particles of the first.
    sim->particles = ParticleStore{};
    Frame F = start;
    double s = 0;
    place(sim, m, &F, &s);
    // The boxes are clipped where the fields end and then padded by the distance
    // light goes between two refreshes of the nearby lists, so that a list holds
    // every component whose field the particle can reach before the next refresh;
    // the solenoids' fields stop at the clipped boxes (their reach).
    boxes(m, 0);
    if (m->kind != CELL_COMPOSITE)
        fatal("machine cell is not Composite in BLfromcell: don't know what's going on");
    Simulation_widensolenoidboxes(m);
    const double pad = Simulation_boxpad(sim);
    padboxes(m, pad);
    Simulation_setreach(m, pad);
    // Built after the last change to the boxes and before the phase tracking.
    ProximityGrid_build(m, sim->gridresolution, true);
    if (syncrf_needed(m))
        syncrfphases_track(sim);
    bool removed = false;
    // Counts down so that removing child i does not shift the children still to be visited. Only
    // the machine's direct children are looked at.
    for (int i = Cell_count(m) - 1; i >= 0; i--)
        if (m->children[i]->kind == CELL_INERT) {
            Cell_free(Cell_removeat(m, i), false);
            removed = true;
        }
    if (removed) // the grid must not name the removed cells
        ProximityGrid_build(m, sim->gridresolution, false);
    // Comes last, so the run starts with zero losses whatever the steps above left in the tallies.
    zerotallies(m);
    printmessage("Done adding components");
}

// ---- the build after loading ----

int Simulation_buildfrom(Simulation* sim, Cell* machine, Cell* settings, const char* latticename,
                         const char* cmdline, bool queueactive, int queuecount)
{
    sim->machine = machine;
    // The settings cell is freed on this path as well, so the caller gives up both cells whatever
    // happens.
    if (!machine) {
        Cell_free(settings, false);
        return 0;
    }
    // The order of the next steps matters: the platform seed is a default that a "seed" setting
    // replaces, command-line values go into the settings cell before it is read, and the run seed
    // needs the final seed and seedpitch.
    sim->seed = platform_seed();
    int params = Simulation_applyparams(machine, settings, cmdline);
    Simulation_readsettings(sim, settings);
    Cell_free(settings, false);
    Simulation_setrunseed(sim, queueactive, queuecount);
    Simulation_latticeadjust(sim, latticename);
    if (sim->twiss_interval > 0)
        Simulation_inserttwiss(sim);
    BLfromcell(sim, Frame_identity());
    printmessage("Determining nearby components...");
    // Needs the particles and the proximity grid that BLfromcell has just made.
    Simulation_fillnearby(sim);
    printmessage("Normalising beam...");
    double sum = 0, first = 1e20;
    for (const Particle& p : sim->particles.records) {
        sum += p.weight;
        first = std::min(first, p.releasetime);
    }
    // Makes the weights sum to 1, so weights 2 and 6 become 0.25 and 0.75. An empty or weightless
    // beam is left alone rather than divided by zero.
    if (sum > 0)
        for (Particle& p : sim->particles.records)
            p.weight /= sum;
    // The clock starts at the earliest release time in the beam, not at zero.
    sim->t = sim->t_start = first;
    return params;
}

void Simulation_free(Simulation* sim)
{
    // Aperture log lines still held in memory are written out here; a slot that has not reached
    // its flush size would otherwise keep them after the run.
    aperture_flushlogs();
    Cell_free(sim->machine, false);
    // Cleared so that sim does not keep a pointer to the freed tree.
    sim->machine = nullptr;
    sim->particles = ParticleStore{};
}
