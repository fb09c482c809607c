// Apertures: the plate, the energy window, the action and alternative action,
// the log line of particles that pass, and the plate outline as the box.
#include "tracking/components/aperture.h"

#include "core/messages.h"
#include "core/strings.h"
#include "platform/files.h"
#include "tracking/components/bounds.h"
#include "tracking/integrator.h"
#include "tracking/kinematics.h"
#include "tracking/particle.h"
#include "tracking/species.h"
#include "tracking/threads.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Decides what happens to a particle that crosses an aperture's plane. At placement, readcell
// turns the cell's attributes into an ApertureRTD and initrtd grows the cell's box around the
// plate; during tracking, intercept finds the crossing and tests the plate first, then the energy
// window, and only then applies the action and logs. Readcell must run first, since the other
// steps read the placement, shape and limits it stored. Each worker writes its own log file when
// there are several, so logging needs no lock.
ApertureRTD* rtdof(void* rtd) { return static_cast<ApertureRTD*>(rtd); }

// The plane's signed distance: local z of the particle.
double planez(const void* ctx, const Particle* p)
{
    // Passed to crossingtime with the aperture's frame as ctx. The third column of the frame's
    // matrix is the plate normal, so the sign changes as a particle goes through the plane.
    const Frame& f = *static_cast<const Frame*>(ctx);
    return Vec_dot(Mat_col(f.m, 2), Vec{p->x - f.pos.x, p->y - f.pos.y, p->z - f.pos.z});
}

// Does the plate (1 m wide around the opening) hold the local point?
bool onplate(const ApertureRTD* a, double x, double y)
{
    // The edge of the opening counts as plate, because the opening test is strict. With x1 = -0.1
    // and x2 = 0.1 at a y inside the opening, x = 0.05 passes, x = 0.1 is stopped, and x = 1.2 is
    // beyond the plate's end at 1.1 and misses it.
    if (a->shape == APERTURE_RECTANGLE) {
        const double x1 = a->param[0], y1 = a->param[1], x2 = a->param[2], y2 = a->param[3];
        bool near = x1 - 1 <= x && x <= x2 + 1 && y1 - 1 <= y && y <= y2 + 1;
        bool opening = x > x1 && x < x2 && y > y1 && y < y2;
        return near && !opening;
    }
    if (a->shape == APERTURE_CIRCLE) {
        // d is the distance outside the opening: with radius 0.2, a point at 0.5 has d = 0.3 and
        // is on the plate, while 0.1 gives d = -0.1 and passes.
        double d = std::sqrt(x * x + y * y) - a->param[2];
        return 0 <= d && d <= 1;
    }
    return false;
}

// ---- log buffers ----
// Log lines wait in memory and reach their file in the order they were made: a
// file's lines all pass through one slot (chosen by the file name), which writes
// them out once it holds LOGFLUSH bytes and whenever aperture_flushlogs runs. A
// line thus costs a worker no file operation in the middle of its step; a log is
// no record that must survive a crash line by line.
struct PendingLog {
    std::string file;
    std::string data;
};
struct LogSlot {
    std::mutex lock;
    std::vector<PendingLog> logs;
    size_t bytes = 0;
};
constexpr size_t LOGSLOTS = 64;
constexpr size_t LOGFLUSH = 1 << 16;
LogSlot logslots[LOGSLOTS];

// Appends without a sync; a file that cannot be written loses the lines.
void writeout(LogSlot& slot)
{
    for (PendingLog& l : slot.logs) {
        if (l.data.empty())
            continue;
        if (FILE* f = fopen(l.file.c_str(), "ab")) {
            fwrite(l.data.data(), 1, l.data.size(), f);
            fclose(f);
        }
        l.data.clear();
    }
    slot.bytes = 0;
}

void logline(const ApertureRTD* a, int worker, int workers, const Particle* X, Vec local, double tc)
{
    char name[APERTURE_MAXFILENAME + 40];
    aperture_logname(a, worker, workers, name, sizeof name);
    Vec U = Mat_tmulv(a->place.m, Vec{X->Ux, X->Uy, X->Uz});
    const char* species = X->species >= 0 && X->species < SPECIES_COUNT ? species_name(X->species) : "";
    char line[600];
    int n = snprintf(line, sizeof line, "%.12lg,%.12lg,%.12lg,%.12lg,%.12lg,%.12lg,%s,%lg\n", local.x, local.y, tc,
                     U.x, U.y, U.z, species, X->weight);
    LogSlot& slot = logslots[std::hash<std::string_view>{}(name) % LOGSLOTS];
    std::lock_guard<std::mutex> hold(slot.lock);
    PendingLog* log = nullptr;
    for (PendingLog& l : slot.logs)
        if (l.file == name)
            log = &l;
    if (!log)
        log = &slot.logs.emplace_back(PendingLog{name, {}});
    // Whether the file needs its header is settled when its first line since the
    // last write-out arrives.
    if (log->data.empty() && !platform_isfile(name)) {
        log->data = "x,y(m),t(s),Vx,Vy,Vz(gamma m/s),species,wt\n";
        slot.bytes += log->data.size();
    }
    log->data.append(line, (size_t)n);
    slot.bytes += (size_t)n;
    if (slot.bytes >= LOGFLUSH)
        writeout(slot);
}

bool intercept(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int worker,
               const ScatterTable* scatter, Simulation* sim, Particle* out, double* tout)
{
    const ApertureRTD* a = rtdof(rtd);
    double tc;
    if (!crossingtime(p0, t0, p1, t1, planez, &a->place, scatter, out, &tc))
        return false;
    *tout = tc;
    Vec local = Frame_tolocal(a->place, Vec{out->x, out->y, out->z});
    if (onplate(a, local.x, local.y)) {
        out->state = PARTICLE_STOPPED;
        return true;
    }
    double E = Particle_kinetic(out);
    bool outside = (a->minenergy != 0 && E < a->minenergy) || (a->maxenergy != 0 && E > a->maxenergy);
    if (outside) {
        if (a->altaction != 0) {
            out->state = a->altaction;
            out->propertime = tc;
            if (out->state == PARTICLE_WRONGENERGY) {
                out->decaytime = a->minenergy != 0 ? E / a->minenergy : 0;
                out->releasetime = a->maxenergy != 0 ? E / a->maxenergy : 0;
            }
        }
        return true;
    }
    if (a->action != 0) {
        out->state = a->action;
        out->propertime = tc;
    }
    if (a->outputfile[0])
        logline(a, worker, Simulation_threadsetting(sim), out, local, tc);
    return true;
}

void drawcomponent(const void*, DrawState*) {}

// Runs after the box has been reset to its inverted state. The 1 m margin must agree with onplate,
// or the box would not cover the whole plate.
void initrtd(void* rtd, Cell* cell)
{
    const ApertureRTD* a = rtdof(rtd);
    if (a->shape == APERTURE_RECTANGLE) {
        const double x[2] = {a->param[0] - 1, a->param[2] + 1}, y[2] = {a->param[1] - 1, a->param[3] + 1};
        for (double cx : x)
            for (double cy : y)
                Cell_growbox(cell, Frame_toglobal(a->place, Vec{cx, cy, 0}));
    } else if (a->shape == APERTURE_CIRCLE) {
        const double r = a->param[2] + 1;
        double angle = 2 * M_PI - 0.001;
        // Sixteen steps of pi/8 make one full turn around the plate's outer rim.
        for (int i = 0; i < 16; i++, angle -= M_PI / 8)
            Cell_growbox(cell, Frame_toglobal(a->place, Vec{r * std::cos(angle), r * std::sin(angle), 0}));
    }
}

// A log file is written in the program folder, where the per-worker files are
// merged after the run: its name is a plain file name, never a path.
bool plainfilename(const char* name)
{
    if (!*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return !strchr(name, '/') && !strchr(name, '\\');
}

void setoutputfile(ApertureRTD* a, const Cell* cell, const char* name)
{
    // A refused name leaves outputfile empty, as readcell's memset made it, and intercept takes an
    // empty name to mean no logging.
    if (!plainfilename(name)) {
        printmessagef("Aperture '%s': output file '%s' is not a plain file name; nothing is logged",
                      cell->name.c_str(), name);
        return;
    }
    if (strlen(name) > APERTURE_MAXFILENAME) {
        printmessagef("Aperture '%s': output file name '%s' is longer than %d characters; nothing is logged",
                      cell->name.c_str(), name, (int)APERTURE_MAXFILENAME);
        return;
    }
    snprintf(a->outputfile, sizeof a->outputfile, "%s", name);
}

// "output_<cell>_<yyyy-MMM-dd>_<HH-mm-ss>.csv" at the local time now.
std::string defaultoutputname(const Cell* cell)
{
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    // A fixed table keeps the month names in English whatever the locale, which strftime's %b
    // would not.
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%s-%02d_%02d-%02d-%02d", lt.tm_year + 1900, months[lt.tm_mon % 12],
             lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    return "output_" + cell->name + "_" + stamp + ".csv";
}

void readcell(Cell* cell, Simulation*)
{
    ApertureRTD* a = rtdof(cell->rt.rtd);
    // Clearing the record first gives every field that the aperture's type does not set a value of
    // 0, which means no limit, no action and no log file.
    memset(a, 0, sizeof *a);
    a->place = cell->rt.place;
    a->action = Cell_has(cell, "action") ? truncint(Cell_getnum(cell, "action")) : 0;
    // Without an altaction, particles outside the energy window get state 4, the wrong-energy
    // state. An explicit 0 is different and leaves them alone.
    a->altaction = Cell_has(cell, "altaction") ? truncint(Cell_getnum(cell, "altaction")) : 4;
    a->minenergy = Cell_getnum(cell, "minenergy");
    a->maxenergy = Cell_getnum(cell, "maxenergy");
    const char* type = cell->type.c_str();
    if (strsamei(type, "rectangular-aperture")) {
        a->shape = APERTURE_RECTANGLE;
        a->param[0] = Cell_getnum(cell, "x1");
        a->param[1] = Cell_getnum(cell, "y1");
        a->param[2] = Cell_getnum(cell, "x2");
        a->param[3] = Cell_getnum(cell, "y2");
    } else if (strsamei(type, "circular-aperture")) {
        a->shape = APERTURE_CIRCLE;
        a->param[0] = Cell_getnum(cell, "centrex");
        a->param[1] = Cell_getnum(cell, "centrey");
        a->param[2] = Cell_getnum(cell, "radius");
    } else if (strsamei(type, "edge-aperture")) {
        a->shape = APERTURE_EDGE;
        a->param[0] = Cell_getnum(cell, "distance");
        a->param[1] = Cell_getnum(cell, "normalx");
        a->param[2] = Cell_getnum(cell, "normaly");
    } else if (strsamei(type, "moments-aperture")) {
        a->shape = APERTURE_CIRCLE;
        // The auto-twiss cells made by Simulation_inserttwiss set no radius, so they get an
        // opening of 1 m and a plate from 1 to 2 m.
        a->param[2] = Cell_has(cell, "radius") ? Cell_getnum(cell, "radius") : 1;
    } else if (strsamei(type, "output-aperture") || strsamei(type, "finish-aperture")) {
        a->shape = APERTURE_CIRCLE;
        a->param[2] = Cell_getnum(cell, "radius");
        // A finish aperture marks particles as through unless told otherwise.
        if (strsamei(type, "finish-aperture") && !Cell_has(cell, "action"))
            a->action = PARTICLE_FINISHED;
    }
    // Comes after the type-specific part so that it overrides both an explicit action and the
    // finish aperture's default. It does not affect altaction.
    if (Cell_getnum(cell, "stopping") != 0)
        a->action = PARTICLE_STOPPED;
    // An explicit name has priority even if it is refused: an output aperture then logs nothing
    // and does not fall back to the default name.
    if (const char* name = Cell_getstr(cell, "outputfile"))
        setoutputfile(a, cell, name);
    else if (strsamei(type, "output-aperture"))
        setoutputfile(a, cell, defaultoutputname(cell).c_str());
}

} // namespace

void aperture_flushlogs()
{
    for (LogSlot& slot : logslots) {
        std::lock_guard<std::mutex> hold(slot.lock);
        writeout(slot);
        slot.logs.clear();
    }
}

void aperture_logname(const ApertureRTD* a, int worker, int workers, char* out, int size)
{
    if (workers > 1)
        snprintf(out, (size_t)size, "%s$thread$%d", a->outputfile, worker);
    else
        snprintf(out, (size_t)size, "%s", a->outputfile);
}

const ComponentType aperture_type = {
    "-aperture", APERTURE_RTD_BYTES, nullptr, intercept, nullptr, drawcomponent, initrtd, readcell, nullptr,
    LANEFIELD_NONE, false, false,
};
