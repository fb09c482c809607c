// RF phase synchronisation by tracking the synchronous particle, and the
// fallback from arc lengths.
#include "tracking/rfsync.h"

#include "core/files.h"
#include "core/messages.h"
#include "core/strings.h"
#include "platform/files.h"
#include "tracking/components/rf.h"
#include "tracking/grid.h"
#include "tracking/integrator.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"
#include "tracking/step.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

// Shifts each RF cavity's phase by the time the synchronous particle reaches it.
// syncrfphases_track steps a one-particle copy of the simulation, and syncrf_crossing, installed
// as the intercept hook, corrects a cavity's run-time phase at the gap plane and counts
// unsynchronisedcavities down until the loop can stop. If the particle is lost,
// syncrfphases_arclength walks the same top-level cells in order, adding up time and energy, and
// fills in the cavities that tracking did not reach. Both paths change the shared machine, so the
// shifts outlast the scratch copy.
int unsynchronisedcavities = 0;

namespace {

// One record appended to "rfsync.log".
void rflog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void rflog(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string line;
    strappendv(&line, format, ap);
    va_end(ap);
    platform_appendfile("rfsync.log", line.data(), line.size());
}

void logheader()
{
    char stamp[64];
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    strftime(stamp, sizeof stamp, "%Y-%b-%d %H:%M:%S", &t);
    rflog("\n---------- Started %s ----------\n", stamp);
}

bool issynchronous(const Cell* c) { return strsamei(c->type.c_str(), "Synchronous-particle"); }

// Signed distance from the plane through the cavity's centre at right angles to unit: zero on the
// plane, positive on the side unit points to.
double gapplane(const void* ctx, const Particle* p)
{
    const RFRTD* rf = static_cast<const RFRTD*>(ctx);
    return rf->unit[0] * (p->x - rf->centre[0]) + rf->unit[1] * (p->y - rf->centre[1]) +
           rf->unit[2] * (p->z - rf->centre[2]);
}

// The top-level cell that holds this run-time data (for the log).
const Cell* cellof(const Simulation* sim, const void* rtd)
{
    // Searches direct children only; with no simulation, no machine or no match the result is
    // null, which the log shows as "-".
    if (!sim || !sim->machine)
        return nullptr;
    for (const Cell* c : sim->machine->children)
        if (c->rt.rtd == rtd)
            return c;
    return nullptr;
}

// Speed (m/s) of a particle of rest energy E0 and kinetic energy E (J).
double speedof(double E, double E0)
{
    // E is kinetic, hence the + 1: E = E0 gives gamma 2 and about 0.866 c, while E = 0 gives speed
    // 0, and callers divide by the result.
    double gamma = E / E0 + 1;
    return SPEED_OF_LIGHT * std::sqrt(1 - 1 / (gamma * gamma));
}

} // namespace

bool syncrf_needed(const Cell* machine)
{
    if (!machine || machine->kind != CELL_COMPOSITE)
        return false;
    for (const Cell* c : machine->children)
        if (strsamei(c->type.c_str(), "RF"))
            return true;
    return false;
}

bool syncrf_crossing(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int,
                     const ScatterTable* scatter, Simulation* sim, Particle* out, double* tout)
{
    RFRTD* rf = static_cast<RFRTD*>(rtd);
    Particle x{};
    double tc;
    // Without a crossing in this step the phase, the count and both outputs stay untouched.
    if (!crossingtime(p0, t0, p1, t1, gapplane, rf, scatter, &x, &tc))
        return false;
    // With omega tc = 5 and a phase of 0.3 the stored phase becomes -4.7, so adding omega t at t =
    // tc gives 0.3 again. This has to come before RF_kick, which reads the same run-time data.
    rf->phase -= rf->omega * tc;
    unsynchronisedcavities--;
    if (rfsync) {
        const Cell* c = cellof(sim, rtd);
        rflog("%s hit t=%.9lg in step [%.9lg,%.9lg] t-t0=%.9lg (%.9lg,%.9lg,%.9lg)\n", c ? c->name.c_str() : "-", tc,
              t0, t1, tc - t0, x.x, x.y, x.z);
    }
    RF_kick(rf, &x, tc);
    Particle_copystate(out, &x);
    *tout = tc;
    return true;
}

void syncrfphases_track(Simulation* sim)
{
    Cell* m = sim->machine;
    if (!m || m->kind != CELL_COMPOSITE)
        fatal("Called syncrfphases_track on non-composite cell: aborting.");
    syncintercept = syncrf_crossing;
    // The scratch simulation: the same machine and settings, a store of its own.
    ParticleStore beam = std::move(sim->particles);
    // The beam is moved out before the copy and moved back straight after, so that copying the
    // Simulation does not duplicate every particle. The machine is held by pointer, so phases
    // shifted through the copy are those of the real run.
    sim->particles = ParticleStore{};
    Simulation scratch = *sim;
    sim->particles = std::move(beam);
    if (rfsync) {
        logheader();
        rflog("syncrfphases_track\n");
    }
    const int n = Cell_count(m);
    int at = 0;
    // The first synchronous particle among the top-level cells is the one tracked.
    while (at < n && !issynchronous(m->children[(size_t)at]))
        at++;
    if (at == n)
        fatal("Could not find synchronous particle!\n(It may have been defined but not included in "
              "the beamline)");
    const Cell* sc = m->children[(size_t)at];
    const int species = (int)Cell_getnum(sc, "SpeciesOrd");
    if (species < 0 || species >= SPECIES_COUNT)
        fatal("Could not find synchronous particle!\n(It may have been defined but not included in "
              "the beamline)");
    // Creates records[0]; its position and U are overwritten below, once the direction of travel
    // is known.
    Simulation_createparticlenear(&scratch, species, 0, 0, 0, 0);
    Particle* p = &scratch.particles.records[0];
    Vec pos = sc->rt.entry.pos;
    // The direction comes from the first cell, from the particle's own onwards, with a positive
    // length: the third column of its entry matrix. The negated test also passes over a length
    // that is not a number.
    int k = at;
    while (k < n && !(Cell_getnum(m->children[(size_t)k], "length") > 0))
        k++;
    if (k == n)
        fatal("syncrfphases_track couldn't work out what direction the synchronous particle is "
              "supposed to be travelling in.");
    Vec dir = Vec_unit(Mat_col(m->children[(size_t)k]->rt.entry.m, 2));
    const double energy = Cell_getnum(sc, "Energy"), Z = Cell_getnum(sc, "Z"), tstart = Cell_getnum(sc, "t_start");
    const double gamma = energy / species_restenergy(species) + 1;
    // U is gamma times velocity, which equals c sqrt(gamma^2 - 1): gamma 2 gives about 1.732 c.
    const double U = SPEED_OF_LIGHT * std::sqrt(gamma * gamma - 1);
    scratch.t = tstart;
    if (Z != 0)
        pos = pos + Z * dir;
    p->x = pos.x;
    p->y = pos.y;
    p->z = pos.z;
    p->Ux = U * dir.x;
    p->Uy = U * dir.y;
    p->Uz = U * dir.z;
    if (rfsync)
        rflog("Particle species: %s\nInitial t:%.9lg z:%.9lg k.e:%lgJ=%lgeV gammav:%lg (%.9lg,%.9lg,%.9lg)\n",
              species_name(species), tstart, Z, energy, energy / ELEMENTARY_CHARGE, U, p->Ux, p->Uy, p->Uz);
    printmessage("Tracking central particle to synchronise RF phases...");
    unsynchronisedcavities = 0;
    // Counted by run-time type, not by the type's name; with no such cavity the tracking loop does
    // not run at all.
    for (const Cell* c : m->children)
        if (c->rt.ctype == &rf_type)
            unsynchronisedcavities++;
    double next = seconds();
    while (scratch.t < scratch.t_max && unsynchronisedcavities > 0) {
        // Fetched from the store again around each step, so no pointer to the record is kept
        // across an advance.
        p = &scratch.particles.records[0];
        if (rfsync && scratch.steps % 100 == 0) {
            const char* name = p->cellindex >= 0 && p->cellindex < n ? m->children[(size_t)p->cellindex]->name.c_str()
                                                                     : "-";
            std::string line;
            char head[400];
            snprintf(head, sizeof head, "t=%.9lg,x=%.9lg,y=%.9lg,z=%.9lg %d:%s [", scratch.t, p->x, p->y, p->z,
                     p->cellindex, name);
            line = head;
            for (int i = 0; i < p->nearbycount; i++) {
                if (i > 0)
                    line += ",";
                line += p->nearby[(size_t)i]->name;
            }
            line += "]\n";
            platform_appendfile("rfsync.log", line.data(), line.size());
        }
        // Limits the status line to about one update every quarter of a second.
        if (next < seconds()) {
            char status[120];
            snprintf(status, sizeof status, "Tracking central particle to synchronise RF phases... %.1f%%",
                     100 * scratch.t / scratch.t_max);
            printstatus(status);
            next = seconds() + 0.25;
        }
        Simulation_advance_t(&scratch, false, STEP_SYNC, false);
        p = &scratch.particles.records[0];
        // Positive states are the losses, a decay included; PARTICLE_FINISHED is negative and is
        // handled below. Cavities crossed before the loss keep their shifts through the fallback.
        if (p->state > 0) {
            printmessagef("syncrfphases_track lost the central particle after %.2lfns; falling back to "
                          "syncrfphases_arclength.",
                          scratch.t * 1e9);
            scratch.particles = ParticleStore{};
            syncrfphases_arclength(m);
            return;
        }
        if (p->state == PARTICLE_FINISHED) // finished at an aperture: nothing left to synchronise with
            break;
    }
    scratch.particles = ParticleStore{};
    printstatus("Tracking central particle to synchronise RF phases... Done");
}

void syncrfphases_arclength(Cell* m)
{
    if (!m || m->kind != CELL_COMPOSITE)
        return;
    bool seen = false;
    double E = 0, E0 = 1, q = 0, t = 0;
    bool first = true;
    for (Cell* c : m->children) {
        // A further synchronous particle cell with a valid species restarts the energy and time
        // estimates from its own values.
        if (issynchronous(c)) {
            int species = (int)Cell_getnum(c, "SpeciesOrd");
            if (species >= 0 && species < SPECIES_COUNT) {
                E0 = species_restenergy(species);
                q = species_charge(species);
                E = Cell_getnum(c, "Energy");
                t = Cell_getnum(c, "t_start");
                const double Z = Cell_getnum(c, "Z");
                // A start Z ahead of the cell means an earlier time at the cell itself: 0.3 m at
                // nearly c takes off about 1 ns.
                if (Z != 0)
                    t -= Z / speedof(E, E0);
                seen = true;
            }
        }
        const double length = Cell_getnum(c, "length");
        // The whole length is covered at the energy held before this cell's own gain, so t is the
        // time at the cell's end.
        if (seen && length > 0)
            t += length / speedof(E, E0);
        if (rfsync) {
            if (first) {
                logheader();
                rflog("syncrfphases_arclength\n");
            }
            rflog("End of %s: t=%lg\n", c->name.c_str(), t);
        }
        first = false;
        // A cavity before the synchronous particle has no arrival time: it keeps its phase.
        if (seen && Cell_has(c, "Phase")) {
            const double phase = Cell_getnum(c, "Phase");
            // The gain uses the configured phase, since that is what the particle meets once the
            // shift is made; later cells are then timed at the new energy.
            E += q * Cell_getnum(c, "Voltage") * std::cos(phase);
            // Not wrapped to one turn: phase 0 at 1 GHz and t = 2.25 ns gives about -14.14 rad.
            const double shifted = phase - 2 * M_PI * Cell_getnum(c, "Frequency") * t;
            // Overwrites the attribute, so a second pass over the same cells would start from the
            // shifted value.
            Cell_setnum(c, "Phase", shifted);
            // The tracker reads the run-time phase. A cavity the synchronous particle
            // crossed before it was lost keeps the shift its tracked crossing time
            // gave; the others still hold the phase they were placed with.
            if (c->rt.ctype == &rf_type) {
                RFRTD* rf = reinterpret_cast<RFRTD*>(c->rt.rtd);
                // Compares with the phase read before the attribute was overwritten; a run-time
                // phase that differs from it has already been shifted by a tracked crossing.
                if (rf->phase == phase)
                    rf->phase = shifted;
            }
        }
    }
}
