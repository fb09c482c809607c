// The simulation display: frame drawing, the information panel and the overlays,
// the key table and the prompts, and the display settings file.
#include "display/simdisplay.h"

#include "core/files.h"
#include "core/messages.h"
#include "display/camera.h"
#include "display/font.h"
#include "display/format.h"
#include "display/textlayout.h"
#include "display/window.h"
#include "lattice/cell.h"
#include "lattice/units.h"
#include "platform/files.h"
#include "tracking/particle.h"
#include "tracking/simulation.h"
#include "tracking/species.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

// Draws the frames of a running simulation, turns keys into display settings and carries those
// settings to and from a file. On each pass handlekeys polls the window and changes display,
// camera and prompt; drawsimulation then reads them, moves the camera, draws the scene and lays
// the texts over it. The overlay functions share one TextLayout and one Room, both reset by
// drawsimulation for the frame, so their call order decides which text gets its place first.
// displaysettings_encode and displaysettings_decode share one byte layout and must change
// together.
DisplaySettings display;

// helppieces reads this text's structure: a newline ends a line, a tab separates fields that may
// wrap onto another row, and a blank line is a place where the text may be split into two columns.
// Losing the blank lines near the middle would make the two columns uneven.
const char* const helptext =
    "Q or Escape = Quit\n\nF1 = Help\n\nSpace = Change information displayed at bottom of screen\n\nCtrl-F = Find "
    "beamline element by name\n\nL = Show component parameter graphs (use numpad 0123... to toggle)\n\nCtrl-S = Save "
    "a bitmap screenshot\n\nP = Pause/Unpause simulation\nV = Toggle auto view\nA = Toggle auto frame-rate\nF = "
    "Decrease frame-rate (spend more time calculating)\nG = Increase frame-rate (smoother graphics)\n\nI = Toggle "
    "individual particle info\n\nO = Toggle big/small particles\n\nE = particle energies/species/charges as "
    "colours\n\nB = Toggle display of bounding boxes\n\nH = Toggle phase-space plots\n\nR = Toggle recording of "
    "animation\n\nS = Toggle small text\n\n8,9 = Zoom in/Increase field of view\n\n2,3 = Switch to standard or 3D "
    "stereo view\nInsert = Switch stereo colours\nHome/End = Increase/Decrease maximum stereo depth\nPageUp/PageDown "
    "= Increase/Decrease range of stereo depth\n\nF2-F10 toggle the display of the following things:\nF2 "
    "muons\tF3 pions\tF4 lost particles\tF5 centimetre grid\tF6 beamline cells\nF7 solenoids\tF8 bending "
    "magnets\tF9 apertures\nF11 toggle legend\tF12 show everything";

namespace {

// The auto-save countdown: a blue that stands out from the black background.
constexpr int AUTOSAVE_COLOUR = 0x6677FF;

// Prompt state: exists only while a prompt is open.
struct Prompt {
    bool open = false;
    bool findcell = true; // false: "Aperture scan from: "
    std::string text;
    // Points into the machine's cell tree and owns nothing, as does held below. promptkeys looks
    // it up again after each character it handles and clears it when Enter closes the prompt.
    const Cell* match = nullptr;
    // The cell found with Enter: the view stays on it until the user navigates (a
    // mouse button, the arrow or keypad +/- keys), presses V or opens a new prompt.
    const Cell* held = nullptr;
};
// Assigning a fresh Prompt{} also clears held, so opening a new prompt, starting a run or
// resetting the display releases the view from the cell found earlier.
Prompt prompt;
// The "Press F1" hint in drawsimulation is shown only for the first 300 seconds after this time.
double displaystart = 0;   // seconds() when the display was reset
double pausetime = 0;      // seconds() of the last pause
// Compared with the current buttons in handlekeys to tell a button going down from one that is
// being held.
int lastbuttons = 0;       // mouse buttons of the last frame

// Reads one of the two-bit settings packed into the view flags, giving 0 to 3.
int field(uint32_t flags, int shift) { return (int)((flags >> shift) & 3); }
// Masks v to two bits, so callers can pass the old value plus one to step through a setting: 3 + 1
// = 4 becomes 0, and the neighbouring flags stay untouched.
uint32_t withfield(uint32_t flags, int shift, int v) { return (flags & ~(3u << shift)) | ((uint32_t)(v & 3) << shift); }

bool finite3(const double* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
// Compares the squared length, so an axis shorter than about 1e-6 counts as zero.
bool nonzero3(const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 1e-12; }

// Cuts fractions off instead of rounding: 125.9 gives "2m05s" and 3725 gives "1h02m". A negative
// time reads as "0s".
std::string durationtext(double v)
{
    char b[64];
    if (v < 0)
        v = 0;
    if (v < 60)
        snprintf(b, sizeof b, "%ds", (int)v);
    else if (v < 3600)
        snprintf(b, sizeof b, "%dm%02ds", (int)(v / 60), (int)v % 60);
    else
        snprintf(b, sizeof b, "%dh%02dm", (int)(v / 3600), (int)(v / 60) % 60);
    return b;
}

// Particle records may carry a species number outside the table; those show as "?" instead of
// indexing past its end.
const char* speciesname(int s) { return s >= 0 && s < SPECIES_COUNT ? species_name(s) : "?"; }

bool ismuon(int s) { return s == MUPLUS || s == MUMINUS; }
bool ispion(int s) { return s == PIPLUS || s == PIMINUS; }

// Particles the view flags let through.
bool particleshown(const Particle& p, uint32_t flags)
{
    if (ismuon(p.species) && !(flags & VIEW_MUONS))
        return false;
    if (ispion(p.species) && !(flags & VIEW_PIONS))
        return false;
    // Values 0 and 1 filter nothing here; 2 hides the particles that are not active and 3 hides
    // the active ones. This test comes on top of the muon and pion switches, so a particle has to
    // pass both.
    int lost = field(flags, VIEW_LOSTSHIFT);
    if (p.state != PARTICLE_ACTIVE && lost == 2)
        return false;
    if (p.state == PARTICLE_ACTIVE && lost == 3)
        return false;
    return true;
}

double kineticmev(const Particle& p)
{
    // The species is checked before Particle_kinetic is called, here as at its other callers in
    // this display. The energy comes in joules, and dividing by 1e6 * ELECTRONVOLT gives MeV.
    if (p.species < 0 || p.species >= SPECIES_COUNT)
        return 0;
    return Particle_kinetic(&p) / (1e6 * ELECTRONVOLT);
}

void text(int x, int y, const char* s, int colour) { drawtext(x, y, 0, s, colour); }

// Pixel projection for 2D overlays over the whole window.
void overlaybegin()
{
    if (!windowgl())
        return;
    glViewport(0, 0, screenw, screenh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Giving screenh as the bottom and 0 as the top makes y grow downwards, so overlay coordinates
    // are window pixels counted from the top left, like the mouse position.
    glOrtho(0, screenw, screenh, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Without this the scene's depth values could hide overlay pixels; with it, later drawing
    // covers earlier drawing. overlayend turns only the depth test back on: the matrices and
    // lighting stay as set here.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
}
void overlayend()
{
    if (windowgl())
        glEnable(GL_DEPTH_TEST);
}

// ---- the 3D scene ----

void drawgrid(double spacing)
{
    // Lines in the beam plane y = 0 around the point the camera looks at.
    double look[3];
    // Solves pos.y + d * Z.y = 0 for the distance along the view axis to the beam plane. At a
    // height of 2 with Z.y = -0.5, d is 4. A nearly level view never meets the plane usefully, so
    // it takes d = 1 and avoids dividing by almost zero.
    double d = std::fabs(camera.Z[1]) > 1e-6 ? -camera.pos[1] / camera.Z[1] : 1;
    // Written as !(d > 0) so that a NaN fails as well as a plane behind the camera. Those cases,
    // and a crossing more than 100 away, centre the grid one unit ahead.
    if (!(d > 0) || d > 100)
        d = 1;
    for (int k = 0; k < 3; k++)
        look[k] = camera.pos[k] + d * camera.Z[k];
    const int n = 20;
    // Rounding the centre to a multiple of the spacing keeps the lines at fixed places in the
    // world while the camera moves; otherwise the grid would slide along with the view.
    double cx = std::round(look[0] / spacing) * spacing, cz = std::round(look[2] / spacing) * spacing;
    for (int i = -n; i <= n; i++) {
        int colour = i % 10 == 0 ? 0x224422 : 0x112211;
        double a[3] = {cx + i * spacing, 0, cz - n * spacing}, b[3] = {cx + i * spacing, 0, cz + n * spacing};
        viewline(a, b, colour);
        double c[3] = {cx - n * spacing, 0, cz + i * spacing}, e[3] = {cx + n * spacing, 0, cz + i * spacing};
        viewline(c, e, colour);
    }
}

// Mode 0 draws nothing, 1 the path through the cells, and 2 and 3 add the ticks. In mode 3
// drawsimulation also calls drawcellnames, once the overlay projection is set up.
void drawcells(const Cell* machine, int mode)
{
    if (!machine || mode == 0)
        return;
    for (size_t i = 0; i < machine->children.size(); i++) {
        const Cell* c = machine->children[i];
        const Frame& f = c->rt.entry;
        // A cell's line ends where the next cell begins. The last cell has no successor, so its
        // end is worked out by advancing its own entry frame.
        Frame next = i + 1 < machine->children.size() ? machine->children[i + 1]->rt.entry : Cell_advance(f, c);
        double a[3] = {f.pos.x, f.pos.y, f.pos.z}, b[3] = {next.pos.x, next.pos.y, next.pos.z};
        viewline(a, b, 0x333366);
        if (mode >= 2) {
            // A tick across the path at each cell start, as wide as the cell's radius.
            double r = Cell_getnum(c, "radius");
            // A cell without a positive radius still gets a tick, 0.05 to each side of the path.
            if (r <= 0)
                r = 0.05;
            // Column 0 of the entry frame's matrix serves as the sideways direction, so the tick
            // turns with the cell. It reaches r both ways and is 2r long in all.
            Vec x = Mat_col(f.m, 0);
            double p[3] = {f.pos.x - r * x.x, f.pos.y - r * x.y, f.pos.z - r * x.z};
            double q[3] = {f.pos.x + r * x.x, f.pos.y + r * x.y, f.pos.z + r * x.z};
            viewline(p, q, 0x333366);
        }
    }
}

// The names are drawn straight at each cell's projected entry point, without passing through the
// TextLayout, which drawsimulation clears only afterwards. A cell whose entry falls outside the
// window gets no name.
void drawcellnames(const Cell* machine)
{
    if (!machine)
        return;
    for (const Cell* c : machine->children) {
        double q[3] = {c->rt.entry.pos.x, c->rt.entry.pos.y, c->rt.entry.pos.z}, sx, sy;
        viewproject(q, &sx, &sy);
        if (sx >= 0 && sy >= 0 && sx < screenw && sy < screenh)
            text((int)sx, (int)sy, c->name.c_str(), 0x6666AA);
    }
}

// Gives the energy range for colouring particles. The machine's own energy window comes first;
// failing that, the range runs from 0 to the highest kinetic energy among particles of a known
// species.
void energyscale(const Simulation* sim, double* lo, double* hi)
{
    if (energywindow(sim->machine, lo, hi) && *hi > *lo)
        return;
    *lo = 0;
    *hi = 0;
    for (const Particle& p : sim->particles.records)
        if (p.species >= 0 && p.species < SPECIES_COUNT)
            *hi = std::max(*hi, Particle_kinetic(&p));
    // With no particles, or with all of them at rest, the range becomes 0 to 1, so that the colour
    // scale keeps a width above zero.
    if (*hi <= 0)
        *hi = 1;
}

// The particle nearest the mouse (info mode), or -1.
long nearestparticle(const Simulation* sim, uint32_t flags)
{
    long best = -1;
    double bestd = 1e300;
    for (size_t i = 0; i < sim->particles.records.size(); i++) {
        const Particle& p = sim->particles.records[i];
        // Hidden particles are passed over, so the information label cannot point at something
        // that is not on the screen.
        if (!particleshown(p, flags))
            continue;
        double q[3] = {p.x, p.y, p.z}, sx, sy;
        viewproject(q, &sx, &sy);
        if (sx < 0)
            continue;
        // The squared pixel distance is enough for comparing, so no root is taken. The strict test
        // below keeps the earlier record when two are equally near.
        double d = (sx - mousex) * (sx - mousex) + (sy - mousey) * (sy - mousey);
        if (d < bestd) {
            bestd = d;
            best = (long)i;
        }
    }
    return best;
}

void drawscene(const Simulation* sim)
{
    uint32_t flags = display.viewflags;
    beginbatch();
    if (sim)
        drawmachine(sim->machine, sim->t, flags);
    if (flags & VIEW_GRID)
        drawgrid(display.gridspacing);
    if (sim)
        drawcells(sim->machine, field(flags, VIEW_CELLSHIFT));
    // The batch is closed before the return below, so that beginbatch and endbatch stay paired
    // when there is no simulation.
    endbatch();
    if (!sim)
        return;
    const std::vector<Particle>& recs = sim->particles.records;
    int mode = field(flags, VIEW_COLOURSHIFT);
    double elo, ehi;
    // Found once for the whole frame, since without a machine energy window it has to go through
    // all the particles.
    energyscale(sim, &elo, &ehi);
    setbatchpointsize(display.bigparticles ? 4.0f : 2.0f);
    beginbatch();
    for (size_t i = 0; i < recs.size(); i++) {
        const Particle& p = recs[i];
        if (!particleshown(p, flags))
            continue;
        double q[3] = {p.x, p.y, p.z};
        // The index and count refer to all records, not just the shown ones, so a particle
        // coloured by its index keeps its colour when a view switch hides others.
        viewpoint(q, particlecolour(p, mode, i, recs.size(), elo, ehi));
    }
    endbatch();
}

// ---- overlays ----
//
// Every overlay text of a frame goes through one TextLayout, in order of
// importance: the top line, the bottom lines of the panel, the results database
// column, the panel's left column, the legend, the hint and the prompt; the plots
// and graphs fill the room left between the panel and the bottom lines. So no text
// overlaps another at any window size from 1024 x 768 on.

TextLayout layout;

// Room of the frame: what the panel and the legend take at the top and what the
// bottom lines take at the bottom.
struct Room {
    int top = 0;        // first free row below the panel's left column and the legend
    int bottom = 0;     // first row of the bottom lines (or of the hint)
    int legendright = 0; // right edge of the legend box, 0 without one
    int legendbottom = 0;
};
Room room;
// drawversionnotice fills this and drawsimulation clears it after placing the text, so each call
// shows the notice for one frame.
std::string versionnotice; // the new-version notice for the next frame, or empty

struct SpeciesRow {
    int species;
    // Sums of particle weights, not counts. Particles that finished are in total but in neither
    // flying nor lost, so those two can add up to less than the total.
    double total, flying, lost;
};

// The panel's fate totals and counts over all particles.
struct Totals {
    double total = 0, retained = 0, reimpact = 0, lost = 0, wrongway = 0;
    std::vector<SpeciesRow> rows;
    size_t active = 0, stopped = 0;
    double zsum = 0, zmax = 0;
    size_t zn = 0;
};

// Sorts each particle's weight into fates and species in one pass, and gathers its z position for
// the mean and maximum. A null simulation gives zero totals, with one empty row per species.
Totals totalsof(const Simulation* sim)
{
    Totals t;
    t.rows.resize(SPECIES_COUNT);
    for (int s = 0; s < SPECIES_COUNT; s++)
        t.rows[s] = SpeciesRow{s, 0, 0, 0};
    // Starts far below any real position, so that a beam lying wholly at negative z still gives
    // its true maximum. With no particle counted, 0 is reported instead.
    double zmax = -1e300;
    if (sim)
        for (const Particle& p : sim->particles.records) {
            // Decayed particles count in none of the figures, neither the weights nor the mean and
            // maximum of z.
            if (p.state == PARTICLE_DECAYED)
                continue;
            double w = p.weight;
            t.total += w;
            // Each particle lands in exactly one of the four fates, so they add up to total.
            // Re-impact is tested first, then lost particles are split by the sign of Uz, and the
            // rest are retained. Weights of 6 active, 1 re-impacted, 2 lost going forward and 1
            // lost going backward give 60%, 10%, 20% and 10%.
            if (p.state == PARTICLE_REIMPACT)
                t.reimpact += w;
            else if (particlelost(p) && p.Uz < 0)
                t.wrongway += w;
            else if (particlelost(p))
                t.lost += w;
            else
                t.retained += w;
            if (p.species >= 0 && p.species < SPECIES_COUNT) {
                SpeciesRow& r = t.rows[p.species];
                r.total += w;
                if (p.state == PARTICLE_ACTIVE)
                    r.flying += w;
                else if (particlelost(p) || p.state == PARTICLE_REIMPACT)
                    r.lost += w;
            }
            if (p.state == PARTICLE_ACTIVE)
                t.active++;
            if (p.state == PARTICLE_ACTIVE || p.state == PARTICLE_STOPPED)
                t.stopped++;
            t.zsum += p.z;
            zmax = std::max(zmax, p.z);
            t.zn++;
        }
    t.zmax = t.zn ? zmax : 0;
    // Up to here a row's index is its species; after the sort only the species member tells. Empty
    // rows sink to the end, which lets leftcolumn stop at the first one.
    std::sort(t.rows.begin(), t.rows.end(), [](const SpeciesRow& a, const SpeciesRow& c) { return a.total > c.total; });
    return t;
}

// The attribute makes the compiler check the arguments against the format string. GCC accepts it
// in this position only on a declaration, which is why the definition follows separately.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...)
{
    // Longer results are cut to 399 characters. The returned string is a temporary at most call
    // sites, so its c_str() holds only until the end of the full expression.
    char b[400];
    va_list a;
    va_start(a, format);
    vsnprintf(b, sizeof b, format, a);
    va_end(a);
    return b;
}

// The bottom lines of information modes 1 and 2 (placed first, so nothing covers them).
void bottomlines(DisplayRun* run, const Totals& t)
{
    const Simulation* sim = run->sim;
    int H = screenh, L = lineh;
    if (display.infomode == 1) {
        TextLayout_place(&layout, 0, H - 3 * L,
                         fmt("Particles remaining: %d / %d / %d", (int)t.active, (int)t.stopped,
                             sim ? (int)sim->particles.records.size() : 0).c_str(),
                         0x99FFFF, 0);
        TextLayout_place(&layout, 0, H - 2 * L, fmt("Mean forward Z distance = %.3f m", t.zn ? t.zsum / t.zn : 0).c_str(),
                         0x0099FF, 0);
        TextLayout_place(&layout, 0, H - L, fmt("Max Z distance = %.3f m", t.zmax).c_str(), 0x0099FF, 0);
        if (run->distancelog && *run->distancelog) {
            if (platform_filesize(run->distancelog) < 0) {
                const char* head = "Mean forward Z distance, %% retained, %% re-impacted, %% lost, %% wrong way\n";
                platform_appendfile(run->distancelog, head, strlen(head));
            }
            std::string b = fmt("%.9lf,", t.zmax);
            platform_appendfile(run->distancelog, b.data(), b.size());
        }
    } else if (display.infomode == 2) {
        // This run's time over this run's work.
        double work = run->runwork * 1e6, steps = run->runsteps, time = run->runsimtime;
        // Time for one particle over one step. A run time of 2 s with runwork at 4 means 4 million
        // particle steps, so 0.5 microseconds each. The guards give 0 before any work has been
        // done.
        double perpt = work > 0 ? time / work : 0;
        double peractive = steps > 0 && t.active > 0 ? time / steps / (double)t.active : 0;
        // Takes each particle step as dt at the speed of light. With dt = 1e-11 s, 4 million
        // particle steps in 2 s come to about 5996 particle metres per second.
        double rate = time > 0 && sim ? work * sim->dt * 299792458.0 / time : 0;
        int others = sim ? (int)(sim->particles.records.size() - t.active) : 0;
        TextLayout_row(&layout, H - 3 * L,
                       {{0, fmt("%d timesteps", sim ? (int)sim->steps : 0), 0x99FFFF},
                        {200, fmt("%.1f Mpts", sim ? sim->work : 0.0), 0x99FFFF},
                        {400, fmt("%d+%d particles", (int)t.active, others), 0x99FFFF}},
                       0);
        TextLayout_row(&layout, H - 2 * L,
                       {{0, fmt("Time per particle per timestep = %s", formattime(perpt)), 0x0099FF},
                        {400, fmt("Average for active particle = %s", formattime(peractive)), 0x0099FF}},
                       0);
        TextLayout_place(&layout, 0, H - L, fmt("Tracking rate (particle metres/sec) = %.2f", rate).c_str(), 0x0099FF, 0);
    }
}

// The results database column at (W/2, L): the entries and the sizes of
// "results.dat" and "results.txt" (split at its bracket when one line does not fit),
// then the time since the last send. Returns the column's bottom.
int resultscolumn(DisplayRun* run)
{
    int W = screenw, L = lineh;
    // A negative size from platform_filesize is shown as 0 bytes.
    int64_t dat = std::max<int64_t>(0, platform_filesize(run->resultsdat));
    int64_t txt = std::max<int64_t>(0, platform_filesize(run->resultstxt));
    std::string head = run->resultcount > 0 ? fmt("Results database: %d entries, %s", run->resultcount,
                                                  filesizetext(dat).c_str())
                                            : fmt("Results database: %s", filesizetext(dat).c_str());
    std::string tail = fmt("(%s since last send)", filesizetext(txt).c_str());
    // A negative sincesend stands for "nothing sent so far" and must not reach durationtext, which
    // would turn it into "0s".
    std::string sent = run->sincesend >= 0 ? fmt("Last send %s ago", durationtext(run->sincesend).c_str())
                                           : std::string("No send yet");
    std::vector<std::string> lines;
    std::string whole = head + " " + tail;
    if (W / 2 + textwidth(whole.c_str()) <= W)
        lines = {whole, sent};
    else
        lines = {head, tail, sent};
    int y = L;
    // Each line starts from where the layout really put the one before, so the column keeps its
    // order even when a line has been pushed down.
    for (const std::string& s : lines)
        y = TextLayout_place(&layout, W / 2, y, s.c_str(), 0x00CCCC, L).y + L;
    return y;
}

// The information panel's left column; returns its bottom.
int leftcolumn(const Totals& t, int rightx)
{
    int W = screenw, L = lineh;
    // An empty beam gives a factor of 0, so the percentages read 0 instead of dividing by zero.
    double pc = t.total > 0 ? 100 / t.total : 0;
    int bottom = TextLayout_place(&layout, 0, L, fmt("Beam retained: %.2lf%%", t.retained * pc).c_str(), 0x999999, L).y + L;
    // One power-of-two scale for every bar: the largest that keeps the longest bar
    // within 0.4 W and every bar with its label left of the results column.
    int nrows = 0;
    std::vector<std::string> labels;
    for (const SpeciesRow& r : t.rows) {
        // The rows come sorted by weight, so the first empty one ends the list. At most 20 species
        // are shown.
        if (!(r.total > 0) || nrows >= 20)
            break;
        labels.push_back(fmt("%s %.3f%%", speciesname(r.species), r.total * pc));
        nrows++;
    }
    double scale = 1;
    if (nrows > 0) {
        double biggest = t.rows[0].total;
        // Rounds the scale down to a power of two, so the bars change size in jumps and not with
        // each small change in weight. At W = 1000 a largest weight of 300 gives 400 / 300,
        // rounded down to 1, and a 300-pixel bar; a weight of 1000 gives 0.4, rounded down to
        // 0.25, and 250 pixels.
        scale = std::ldexp(1.0, (int)std::floor(std::log2(0.4 * W / biggest)));
        // Halves the scale until the bars and their labels fit. A label may be too wide at any
        // scale, so the number of tries is bounded.
        for (int guard = 0; guard < 200; guard++) {
            bool fits = biggest * scale <= 0.4 * W;
            for (int k = 0; k < nrows && fits; k++)
                fits = t.rows[k].total * scale + 4 + textwidth(labels[k].c_str()) + TextLayout_gap() <= rightx;
            if (fits)
                break;
            scale /= 2;
        }
    }
    // The bars start below "Beam retained", wherever the layout had to put it.
    int first = std::max(bottom, 2 * L);
    for (int k = 0; k < nrows; k++) {
        const SpeciesRow& r = t.rows[k];
        int y = first + k * L, colour = speciescolour(r.species, PARTICLE_ACTIVE);
        int dark = speciescolour(r.species, PARTICLE_STOPPED);
        fillrect(0, y + 1, r.flying * scale, L - 2, colour);
        fillrect(r.flying * scale, y + 1, r.lost * scale, L - 2, dark);
        drawrect(0, y + 1, r.total * scale, L - 2, colour);
        // The bar is drawn directly, so the layout has to be told about it; otherwise a later text
        // could be placed over it.
        TextLayout_reserve(&layout, 0, y + 1, (int)std::ceil(r.total * scale), L - 2);
        bottom = TextLayout_place(&layout, (int)(r.total * scale) + 4, y, labels[k].c_str(), colour, L).y + L;
    }
    std::string s = fmt("Re-impacted: %.2f%%   Otherwise lost: %.2f%%   Wrong way: %.2f%%", t.reimpact * pc,
                        t.lost * pc, t.wrongway * pc);
    return TextLayout_place(&layout, 0, std::max(bottom, first + nrows * L), s.c_str(), 0x999999, L).y + L;
}

void infopanel(DisplayRun* run, const Totals& t)
{
    // Without the results column the bars and labels may use the full window width.
    int rightx = screenw / 2, colbottom = lineh;
    if (run->keepresults)
        colbottom = resultscolumn(run);
    else
        rightx = screenw;
    int left = leftcolumn(t, rightx);
    room.top = std::max(room.top, std::max(left, colbottom));
    // Adds a line to the log for each frame in which the panel is drawn, so nothing is logged in
    // information mode 0 or while the beam is empty.
    if (run->fatelog && *run->fatelog && t.total > 0) {
        double pc = 100 / t.total;
        std::string b = fmt("%.6lf,%.6lf,%.6lf,%.6lf\n", t.retained * pc, t.reimpact * pc, t.lost * pc, t.wrongway * pc);
        platform_appendfile(run->fatelog, b.data(), b.size());
    }
}

// The text, cut short with "..." where it is wider than width pixels.
std::string fitted(const std::string& s, int width)
{
    if (textwidth(s.c_str()) <= width)
        return s;
    std::string cut = s;
    // Drops characters from the end until the rest fits together with the dots. If not even one
    // character fits with them, the result is an empty string and not bare dots.
    while (!cut.empty() && textwidth((cut + "...").c_str()) > width)
        cut.pop_back();
    return cut.empty() ? std::string() : cut + "...";
}

void topline(DisplayRun* run)
{
    int W = screenw, L = lineh;
    const Simulation* sim = run->sim;
    // The lattice name given by the run stands in while there is no machine. It may be null too,
    // which the row below turns into an empty text.
    const char* name = sim && sim->machine ? sim->machine->name.c_str() : run->latticename;
    // A long lattice name is cut short before the next text's place.
    int namew = (display.infomode == 1 || display.infomode == 2 ? W / 2 : 7 * W / 8) - W / 4 - TextLayout_gap();
    // The texts stand at fixed fractions of the width: at 1024 pixels the name starts at 256, the
    // frame rate at 512, auto view at 768 and the pause mark at 896. The name may therefore use
    // 256 pixels less the gap in modes 1 and 2, and 640 less the gap in mode 0.
    std::vector<RowText> row = {{0, fmt("t = %s", formattime(sim ? sim->t : 0)), 0xFFFFFF},
                                {W / 4, fitted(name ? name : "", namew), 0xCCFFCC}};
    if (display.infomode == 1 || display.infomode == 2) {
        int steps = run->stepsperframe ? *run->stepsperframe : display.stepsperframe;
        row.push_back({W / 2, display.autoframerate ? fmt("Frame-rate: AUTO (1/%d)", steps) : fmt("Frame-rate: 1/%d", steps),
                       0x009900});
        row.push_back({3 * W / 4, display.autoview ? "Auto view ON" : "Auto view OFF", 0x009900});
    }
    if (run->simulating && !*run->simulating)
        row.push_back({7 * W / 8, "|| PAUSED ||", 0x009900});
    TextLayout_row(&layout, 0, row, 0);
    room.top = std::max(room.top, L);
    if ((display.infomode == 1 || display.infomode == 2) && run->autosaveon)
        TextLayout_place(&layout, W / 4, L, autosavetext(run->lastsave + run->saveinterval - seconds()).c_str(), AUTOSAVE_COLOUR,
                         L);
}

// Share of the particles that ranges each phase-space axis; the rest fall outside
// it and are left out by the plot, as every scatter plot leaves them.
constexpr double PHASE_SHARE = 0.95;

void phaseplots(const Simulation* sim, int top, int bottom)
{
    if (!sim)
        return;
    int W = screenw;
    std::vector<double> zs, rs, rps, cols;
    for (const Particle& p : sim->particles.records) {
        if (!particleshown(p, display.viewflags))
            continue;
        double r = std::sqrt(p.x * p.x + p.y * p.y);
        zs.push_back(p.z);
        rs.push_back(r);
        // The slope of the radius along z, dr/dz: the momentum's radial part divided by its z
        // part. With x = 3, y = 4, Ux = 3, Uy = 4 and Uz = 50 it is 25 / (5 * 50) = 0.1. On the
        // axis, or without motion along z, it is set to 0 to avoid a division by zero.
        rps.push_back(r > 0 && p.Uz != 0 ? (p.x * p.Ux + p.y * p.Uy) / (r * p.Uz) : 0);
        cols.push_back(speciescolour(p.species, p.state));
    }
    // The font must be chosen before lineh and charw are read, because they follow the selected
    // font. The caller selects its own font again afterwards.
    selectfont("small");
    int L = lineh;
    // The x-axis titles stand below their labels, the y-axis titles above their axis.
    int mid = W / 2, labelw = 7 * charw;
    double plotw = mid - 2 * labelw;
    Scale sz, sr, sr2, srp;
    sz.title = "Z distance";
    sz.format = metreslabel;
    sz.titley = axistitlebelow(plotw);
    sr.title = "Radius";
    sr.format = metreslabel;
    sr.titley = -1;
    // The radius is the y-axis of the left plot and the x-axis of the right one. The copy differs
    // only in where its title stands; both get the same range, so a radius can be compared between
    // the plots.
    sr2 = sr;
    sr2.titley = axistitlebelow(plotw);
    srp.title = "R'";
    srp.titley = -1;
    int n = (int)zs.size();
    double lo, hi;
    datarange(zs.data(), n, PHASE_SHARE, 0.05, &lo, &hi);
    sz.min = lo, sz.max = hi;
    datarange(rs.data(), n, PHASE_SHARE, 0.05, &lo, &hi);
    sr.min = sr2.min = lo, sr.max = sr2.max = hi;
    datarange(rps.data(), n, PHASE_SHARE, 0.05, &lo, &hi);
    srp.min = lo, srp.max = hi;
    // Room for the titles above and for the labels and titles below; the y labels
    // stand left of each plot.
    double c = top + 1.5 * L, d = bottom - axisbelow(plotw);
    // A strip lower than two text lines is left empty, since a plot squeezed into it could not be
    // read.
    if (d - c < 2 * L)
        return;
    // The left plot moves aside only when the legend box reaches down past the top of the plots.
    int left = std::max(room.legendbottom > c ? room.legendright : 0, 0) + labelw;
    scatterplot(zs.data(), rs.data(), cols.data(), nullptr, n, sz, sr, left, mid - 2 * labelw / 3, c, d, 0, 0);
    scatterplot(rs.data(), rps.data(), cols.data(), nullptr, n, sr2, srp, mid + labelw, W - 2 * labelw / 3, c, d, 0, 0);
    // Reserves the whole area, labels included, so that the prompt placed later keeps clear of the
    // plots.
    TextLayout_reserve(&layout, left - labelw, top, W - left + labelw, bottom - top);
}

void legend(const Simulation* sim)
{
    selectfont("small");
    int L = lineh, W = screenw;
    std::vector<int> present;
    if (sim) {
        bool seen[SPECIES_COUNT] = {};
        for (const Particle& p : sim->particles.records)
            if (p.species >= 0 && p.species < SPECIES_COUNT)
                seen[p.species] = true;
        for (int s = 0; s < SPECIES_COUNT; s++)
            if (seen[s])
                present.push_back(s);
    }
    double lo = 0, hi = 0;
    bool window = sim && energywindow(sim->machine, &lo, &hi);
    std::string range;
    if (window)
        range = std::string(formatelectronvolts(lo / ELECTRONVOLT, 0)) + " - " + formatelectronvolts(hi / ELECTRONVOLT, 0);
    const char* head = "Legend: [F11 to hide]";
    // At least 110 pixels (W/9 if larger), and as wide as its texts.
    int w = std::max({110, W / 9, textwidth(head) + 4, textwidth("Stopped/Finished") + 16, textwidth(range.c_str()) + 8});
    for (int s : present)
        w = std::max(w, textwidth(speciesname(s)) + 16);
    // Three fixed rows for the heading, pion and muon, and stopped, then one per species present
    // and two for the energy window. Four species with a window make 9 rows; the box is one line
    // higher.
    int rows = 3 + (int)present.size() + (window ? 2 : 0);
    // Below the panel, clear of every text placed so far.
    TextBox box{0, room.top + L / 2, w, (rows + 1) * L, {}};
    // Moves down a line at a time until the box is clear of the texts. After 60 tries it is drawn
    // where it stands.
    for (int i = 0; i < 60 && !TextLayout_clears(&layout, box); i++)
        box.y += L;
    int y0 = box.y;
    TextLayout_reserve(&layout, box.x, box.y, box.w, box.h);
    // The parameter graphs and phase-space plots read these two values to decide whether they have
    // to start to the right of the legend.
    room.legendright = w;
    room.legendbottom = box.y + box.h;
    drawrect(0, y0, w, (rows + 1) * L, 0x666666);
    text(2, y0, head, 0xFFFFFF);
    int y = y0 + L;
    fillrect(4, y + L / 3, 4, 4, speciescolour(PIPLUS, PARTICLE_ACTIVE));
    text(12, y, "Pion", 0xFFFFFF);
    fillrect(w / 2, y + L / 3, 4, 4, speciescolour(MUPLUS, PARTICLE_ACTIVE));
    text(w / 2 + 8, y, "Muon", 0xFFFFFF);
    y += L;
    fillrect(4, y + L / 3, 4, 4, 0x999999);
    text(12, y, "Stopped/Finished", 0xFFFFFF);
    y += L;
    for (int s : present) {
        fillrect(4, y + L / 3, 4, 4, speciescolour(s, PARTICLE_ACTIVE));
        text(12, y, speciesname(s), 0xFFFFFF);
        y += L;
    }
    if (window) {
        // One-pixel columns run through colourscale from end to end, so the strip shows the
        // colours used for energies between the two limits printed beneath it.
        for (int i = 0; i < w - 8; i++)
            fillrect(4 + i, y + 2, 1, L - 4, colourscale(i, 0, w - 8));
        y += L;
        text(4, y, range.c_str(), 0xFFFFFF);
    }
}

void drawprompt()
{
    int W = screenw, H = screenh, L = lineh;
    std::string shown = (prompt.findcell ? "Find cell: " : "Aperture scan from: ") + prompt.text;
    // The text turns green once it is the match's full name, ignoring case. Until then the name
    // written below shows which cell the typed beginning leads to.
    bool matched = prompt.match && strcasecmp(prompt.match->name.c_str(), prompt.text.c_str()) == 0;
    TextBox b = TextLayout_place(&layout, W / 4, H / 4, shown.c_str(), matched ? 0x00FF00 : 0x00FFFF, L);
    int cx = b.x + b.w + 1;
    // Changes every tenth of a second, so the cursor goes through five full blinks a second.
    int blink = (int)(seconds() * 10) & 1;
    drawline(cx, b.y, cx, b.y + L, blink ? 0xFFFFFF : 0x999999);
    if (prompt.match)
        TextLayout_place(&layout, W / 4, b.y + L, prompt.match->name.c_str(), 0x0000FF, L);
}

const Cell* findin(const Cell* c, const char* t, size_t n)
{
    if (!c)
        return nullptr;
    // Parents are tested before their children and children in order, so the first hit from the
    // top wins. An inert cell is not returned itself, but the search still goes through its
    // children.
    if (c->kind != CELL_INERT && n > 0 && c->name.size() >= n && strncasecmp(c->name.c_str(), t, n) == 0)
        return c;
    for (const Cell* ch : c->children)
        if (const Cell* m = findin(ch, t, n))
            return m;
    return nullptr;
}

// Waits until the key is released, then takes a fresh snapshot.
void waitrelease(int vk)
{
    // Gives up after 3000 waits of 10 ms, about half a minute, so a key that stays down cannot
    // hang the program. pumpwindow runs in each round so that the release can be noticed.
    for (int i = 0; i < 3000 && keylive(vk) && !quitrequested(); i++) {
        pumpwindow();
        usleep(10000);
    }
    pollwindow();
}

void promptkeys(const Simulation* sim)
{
    const Cell* machine = sim ? sim->machine : nullptr;
    // Takes the waiting characters one by one until the queue is empty or the prompt closes.
    for (int c; (c = nexttypedchar()) != 0;) {
        if (c == 8) {
            if (!prompt.text.empty())
                prompt.text.pop_back();
        } else if (c == 9) {
            if (prompt.match)
                prompt.text = prompt.match->name;
        } else if (c == '\r' || c == '\n') {
            prompt.open = false;
        } else if (c == 27) {
            // Cancelling returns before the match is looked up, so the camera is not sent to a
            // cell. Waiting for the release keeps the same key press from also quitting the
            // program.
            prompt.open = false;
            waitrelease(VK_ESCAPE);
            return;
        } else if (c >= 32 && c < 256) {
            prompt.text += (char)c;
            // Q is also the quit key, so its press must be over before normal key handling can see
            // it.
            if (c == 'q' || c == 'Q')
                waitrelease('Q');
        }
        // Looked up after the edit, so Tab, backspace and Enter all work on the text as it now
        // stands. An empty text matches nothing.
        prompt.match = prompt.text.empty() ? nullptr : findcellprefix(machine, prompt.text.c_str());
        if (!prompt.open) {
            // Enter moves the view at once, and held makes drawsimulation keep it on the cell once
            // the prompt has gone.
            if (prompt.match && prompt.findcell) {
                camerafindcell(prompt.match);
                prompt.held = prompt.match;
            }
            prompt.match = nullptr;
            return;
        }
    }
}

// ---- help screen ----

// One piece of the help screen: a line, or one tab field of a line, at an offset
// from the help's top-left corner.
struct HelpPiece {
    int x, y;
    std::string text;
};

std::vector<std::string> splitlines(const char* text, char at)
{
    // Starts with one empty piece, so the result is never empty, and neighbouring separators leave
    // empty pieces: "a\n\nb" split at newlines gives "a", "" and "b". The blank lines of the help
    // depend on this.
    std::vector<std::string> out(1);
    for (const char* c = text; *c; c++) {
        if (*c == at)
            out.emplace_back();
        else
            out.back() += *c;
    }
    return out;
}

// The help laid out in the current font in one or two columns (split at the blank
// line nearest the middle). A line with tabs puts its fields on tab stops and goes
// on in a new row where the next field would pass the column's width.
std::vector<HelpPiece> helppieces(int columns, int* width, int* height)
{
    std::vector<std::string> lines = splitlines(helptext, '\n');
    std::vector<std::pair<size_t, size_t>> spans = {{0, lines.size()}};
    if (columns == 2) {
        size_t best = lines.size();
        // The first blank line is taken as it comes, later ones only if they are nearer the
        // middle. A text without blank lines leaves best at the end and stays in one column.
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].empty() && (best == lines.size() || std::labs((long)i - (long)lines.size() / 2) <
                                                                 std::labs((long)best - (long)lines.size() / 2)))
                best = i;
        // The blank line at the split belongs to neither column, so the second one starts with
        // text at the top.
        if (best < lines.size())
            spans = {{0, best}, {best + 1, lines.size()}};
    }
    std::vector<HelpPiece> pieces;
    int x0 = 0, rowh = lineh + 1, tallest = 0, stop = textabstop();
    for (const auto& [from, to] : spans) {
        int colw = 0;
        // A line without tabs counts with its full width, but one with tabs only with its widest
        // field. Tabbed lines therefore wrap inside the column instead of widening it.
        for (size_t i = from; i < to; i++)
            for (const std::string& f : splitlines(lines[i].c_str(), '\t'))
                colw = std::max(colw, lines[i].find('\t') == std::string::npos ? textwidth(lines[i].c_str())
                                                                                : textwidth(f.c_str()));
        int row = 0;
        for (size_t i = from; i < to; i++, row++) {
            int pen = 0;
            for (const std::string& f : splitlines(lines[i].c_str(), '\t')) {
                int fw = textwidth(f.c_str());
                // The first field of a row is never moved, so no empty row comes before it.
                if (pen > 0 && pen + fw > colw)
                    row++, pen = 0;
                if (!f.empty())
                    pieces.push_back(HelpPiece{x0 + pen, row * rowh, f});
                // The next stop leaves at least two character widths after the field.
                pen = ((pen + fw + 2 * std::max(1, charw)) / stop + 1) * stop;
            }
        }
        tallest = std::max(tallest, row * rowh);
        x0 += colw + 2 * TextLayout_gap();
    }
    *width = x0 - 2 * TextLayout_gap();
    *height = tallest;
    return pieces;
}

void drawhelpframe(double t)
{
    int W = screenw, H = screenh;
    overlaybegin();
    selectfont("normal");
    // Measured in the normal font before the loop below tries others, since the closing line is
    // written in that font and the room above it must not depend on the one tried.
    int L = lineh, margin = std::max(4, charw);
    int top = 2 * L, limit = 7 * H / 8 - L / 2;
    // The largest font and the fewest columns that fit above the closing line.
    std::vector<HelpPiece> pieces;
    int x0 = margin;
    // The narrower forms of the small font are for windows of 800 pixels and less.
    for (const char* font : {"normal", "small", "small:width=85%", "small:scale=85%:width=80%"})
        for (int columns = 1; columns <= 2; columns++) {
            // Both column counts are tried before the next font, so two columns in a larger font
            // win over one column in a smaller one.
            selectfont(font);
            int w = 0, h = 0;
            pieces = helppieces(columns, &w, &h);
            x0 = std::max(margin, std::min(W / 5, W - margin - w));
            if (W / 5 + w > W - margin)
                x0 = std::max(margin, (W - w) / 2);
            // Leaves both loops with the fitting font still selected. If nothing fits, the last
            // attempt, two columns in the narrowest font, is what gets drawn.
            if (x0 + w <= W - margin && top + h <= limit)
                goto chosen;
        }
chosen:
    for (const HelpPiece& p : pieces)
        text(x0 + p.x, top + p.y, p.text.c_str(), 0xFFFFFF);
    selectfont("normal");
    // Swings between 0 and 254 about once a second. It drives red and green while blue stays full,
    // so the line fades between blue and almost white.
    int g = (int)(127 + 127 * std::sin(6 * t));
    text(W / 5, 7 * H / 8, "Press Space to continue...", (g << 16) | (g << 8) | 0xFF);
    overlayend();
}

} // namespace

// ---- texts and rules ----

std::string autosavetext(double v)
{
    // A save that is overdue reads as "0s" and not as a negative time.
    if (v < 0)
        v = 0;
    char b[64];
    if (v < 60)
        snprintf(b, sizeof b, "Autosave in %ds", (int)std::floor(v));
    else if (v < 3600)
        snprintf(b, sizeof b, "Autosave in %dm%02ds", (int)std::floor(v / 60), (int)std::floor(v) % 60);
    else
        snprintf(b, sizeof b, "Autosave in %dh%02dm", (int)std::floor(v / 3600), (int)std::floor(v / 60) % 60);
    return b;
}

// Steps in powers of 1024: 1023 stays "1023 bytes" and 1536 becomes "1.5 KB".
std::string filesizetext(int64_t n)
{
    char b[64];
    const double k = 1024;
    if (n < 1024)
        snprintf(b, sizeof b, "%d bytes", (int)n);
    else if (n < 1024 * 1024)
        snprintf(b, sizeof b, "%.1f KB", n / k);
    else if (n < 1024LL * 1024 * 1024)
        snprintf(b, sizeof b, "%.2f MB", n / (k * k));
    else
        snprintf(b, sizeof b, "%.3f GB", n / (k * k * k));
    return b;
}

// Together with stepsslower this keeps the steps per frame between 1 and 128, the same range that
// displaysettings_decode enforces. Doubling 96 gives 128.
int stepsfaster(int steps) { return std::min(128, 2 * steps); }
int stepsslower(int steps) { return std::max(1, steps / 2); }

// Goes round 0.01, 0.1, 1 and back to 0.01. The limit of 2 leaves slack for rounding errors, which
// a comparison with exactly 1 would not.
double nextgridspacing(double s)
{
    s *= 10;
    return s > 2 ? 0.01 : s;
}

static bool statelost(int state)
{
    // Lists the states that are not lost, so a newly added state counts as lost until it is named
    // here.
    return state != PARTICLE_ACTIVE && state != PARTICLE_FINISHED && state != PARTICLE_REIMPACT &&
           state != PARTICLE_DECAYED;
}

bool particlelost(const Particle& p) { return statelost(p.state); }

int speciescolour(int species, int state)
{
    int base = state == PARTICLE_ACTIVE ? 0x669966 : (statelost(state) ? 0x333399 : 0x993333);
    static const int added[8] = {0x336600, 0x660066, 0x006633, 0x330066, 0x660000, 0, 0x663300, 0x666600};
    // No colour channel overflows into its neighbour: the base has at most 0x99 in one and the
    // table adds at most 0x66, which makes 0xFF. Active species 0 gives 0x669966 + 0x336600 =
    // 0x99FF66. Species outside the table keep the plain state colour.
    if (species >= 0 && species < 8)
        base += added[species];
    return base;
}

int particlecolour(const Particle& p, int mode, size_t i, size_t n, double elo, double ehi)
{
    if (mode == 1)
        return colourscale(p.species >= 0 && p.species < SPECIES_COUNT ? Particle_kinetic(&p) : 0, elo, ehi);
    if (mode == 2)
        return speciescolour(p.species, p.state);
    // Reached in modes 0 and 3. Up to 30 particles each get a colour of their own by index; larger
    // bunches are coloured by charge and state.
    if (n <= 30)
        return colourscale((double)i, 0, (double)n);
    double q = p.species >= 0 && p.species < SPECIES_COUNT ? species_charge(p.species) : 0;
    // Index into the three tables: 0 for positive, 1 for negative, 2 for neutral or of unknown
    // species.
    int sign = q > 0 ? 0 : (q < 0 ? 1 : 2);
    static const int active[3] = {0xFF0000, 0x00FFFF, 0xFFFFFF};
    static const int lost[3] = {0xFF00FF, 0x0000FF, 0x00FF00};
    static const int other[3] = {0x990000, 0x009999, 0x999999};
    if (p.state == PARTICLE_ACTIVE)
        return active[sign];
    return particlelost(p) ? lost[sign] : other[sign];
}

bool energywindow(const Cell* machine, double* lo, double* hi)
{
    if (!machine)
        return false;
    bool found = false;
    // Goes through the cells up to and including "Finish". A later cell with limits replaces an
    // earlier one, but "Chicane" settles the matter at once.
    for (const Cell* c : machine->children) {
        bool chicane = strcasecmp(c->name.c_str(), "Chicane") == 0;
        if (Cell_has(c, "MinEnergy") || Cell_has(c, "MaxEnergy")) {
            *lo = Cell_getnum(c, "MinEnergy");
            *hi = Cell_getnum(c, "MaxEnergy");
            found = true;
            if (chicane)
                return true;
        }
        if (strcasecmp(c->name.c_str(), "Finish") == 0)
            break;
    }
    if (found)
        return true;
    // Reached only when no cell up to "Finish" had limits, so it can only find a "Chicane" further
    // down the line. When this fails as well, lo and hi are left as the caller had them.
    for (const Cell* c : machine->children)
        if (strcasecmp(c->name.c_str(), "Chicane") == 0 && (Cell_has(c, "MinEnergy") || Cell_has(c, "MaxEnergy"))) {
            *lo = Cell_getnum(c, "MinEnergy");
            *hi = Cell_getnum(c, "MaxEnergy");
            return true;
        }
    return false;
}

const Cell* findcellprefix(const Cell* machine, const char* t)
{
    size_t n = t ? strlen(t) : 0;
    if (!machine || n == 0)
        return nullptr;
    return findin(machine, t, n);
}

// ---- settings ----

void resetdisplay(int w, int h)
{
    display = DisplaySettings{};
    prompt = Prompt{};
    displaystart = seconds();
    // The window code is told separately, because resetting display.stereo alone does not switch
    // it.
    setstereo(false);
    camerareset(w, h);
}

void displaysettings_encode(uint8_t o[DISPLAY_FILE_BYTES])
{
    uint32_t f = display.viewflags;
    o[0] = f & 1;
    o[1] = (f >> 1) & 1;
    o[2] = (uint8_t)field(f, VIEW_LOSTSHIFT);
    o[3] = (f >> 4) & 1;
    o[4] = (uint8_t)field(f, VIEW_CELLSHIFT);
    // Flag bits 7 to 11 go one each into bytes 5 to 9. The decoder uses the same offset of 2.
    for (int bit = 7; bit <= 11; bit++)
        o[bit - 2] = (f >> bit) & 1;
    o[10] = (uint8_t)field(f, VIEW_COLOURSHIFT);
    o[11] = (f >> 14) & 1;
    o[12] = display.phaseplots;
    o[13] = display.particleinfo;
    o[14] = display.bigparticles;
    // Bit 1 marks a frame rate the user chose with A, F or G; a frame rate only a
    // switch set ("-g") is not carried into later starts.
    o[15] = display.fileframebyte >= 0 ? (uint8_t)display.fileframebyte
                                        : (uint8_t)(display.autoframerate | (display.framechosen ? 2 : 0));
    // Written byte by byte with the lowest first, so the file does not depend on the machine's
    // byte order.
    uint32_t s = (uint32_t)display.stepsperframe;
    for (int k = 0; k < 4; k++)
        o[16 + k] = (uint8_t)(s >> (8 * k));
    // While a start switch overrides auto view, the byte from before the switch is written, so the
    // switch does not reach the saved settings.
    o[20] = display.fileautoview >= 0 ? (uint8_t)display.fileautoview : (uint8_t)display.autoview;
    o[21] = display.smalltext;
    camera_encode(camera, o + 22);
}

bool displaysettings_decode(const uint8_t* in, size_t size, const char** why)
{
    // All checks run on a local camera before display or camera is touched, so a rejected file
    // leaves the current settings whole. The first problem found is the one reported, and bytes
    // beyond the expected size are ignored.
    const char* wrong = nullptr;
    Camera c{};
    if (!in || size < DISPLAY_FILE_BYTES) {
        wrong = "shorter than 186 bytes";
    } else {
        c = camera_decode(in + 22);
        if (!(finite3(c.pos) && finite3(c.X) && finite3(c.Y) && finite3(c.Z)))
            wrong = "camera position or axis not a finite number";
        else if (!(nonzero3(c.X) && nonzero3(c.Y) && nonzero3(c.Z)))
            wrong = "camera axis of zero length";
        for (float v : {c.vel[0], c.vel[1], c.vel[2], c.centreshift, c.eyesep, c.mindepth, c.f, c.cx, c.cy})
            if (!wrong && !std::isfinite(v))
                wrong = "camera number not finite";
        // Each frame turns the camera in sub-steps of at most 0.1 rad: a rate from
        // the file beyond any that navigation gives would take endless sub-steps.
        for (float v : {c.rate[0], c.rate[1], c.rate[2]})
            if (!wrong && !(std::fabs(v) <= CAMERA_MAXRATE))
                wrong = "camera turn rate not finite or beyond 100 rad per frame";
    }
    if (why)
        *why = wrong;
    if (wrong)
        return false;
    uint32_t f = 0;
    f |= (in[0] & 1u) | (in[1] & 1u) << 1 | (in[2] & 3u) << VIEW_LOSTSHIFT | (in[3] & 1u) << 4 |
         (in[4] & 3u) << VIEW_CELLSHIFT;
    for (int bit = 7; bit <= 11; bit++)
        f |= (in[bit - 2] & 1u) << bit;
    f |= (in[10] & 3u) << VIEW_COLOURSHIFT | (in[11] & 1u) << 14;
    display.viewflags = f;
    display.phaseplots = in[12] & 1;
    display.particleinfo = in[13] & 1;
    display.bigparticles = in[14] & 1;
    // A fixed frame rate that no key chose leaves the one in force (the switches').
    display.framechosen = in[15] & 2;
    // A byte of 0 keeps the current setting, 1 turns the automatic rate on, 2 sets a fixed rate
    // chosen by key, and 3 an automatic one chosen by key.
    if ((in[15] & 1) || display.framechosen)
        display.autoframerate = in[15] & 1;
    int32_t s = (int32_t)((uint32_t)in[16] | (uint32_t)in[17] << 8 | (uint32_t)in[18] << 16 | (uint32_t)in[19] << 24);
    // Brings damaged values into range as well: four bytes of 0xFF read as -1 and become 1.
    display.stepsperframe = std::clamp(s, 1, 128);
    display.autoview = in[20] & 1;
    display.smalltext = in[21] & 1;
    camera = c;
    return true;
}

bool loaddisplaysettings(const char* path)
{
    size_t size = 0;
    char* data = readfile(path, &size);
    const char* why = nullptr;
    bool ok = data && displaysettings_decode(reinterpret_cast<const uint8_t*>(data), size, &why);
    free(data);
    // A file that could not be read leaves why null, so it passes without a message; only a file
    // that was read and rejected is reported.
    if (why)
        printmessagef("Display settings file '%s' not used: %s", path, why);
    if (ok) {
        // The file may come from a window of another size, so the camera is fitted to the present
        // one before it is applied.
        camerasetwindow(screenw, screenh);
        cameraapply();
    }
    return ok;
}

void displaysettings_holdswitches(bool frameoff, bool viewoff)
{
    uint8_t b[DISPLAY_FILE_BYTES];
    // Has to come before the changes below, as the held bytes must show the settings from before
    // the switches. They are written in place of the live values until a key such as A or V sets
    // the hold back to -1.
    displaysettings_encode(b);
    if (frameoff) {
        display.fileframebyte = b[15];
        display.autoframerate = false;
    }
    if (viewoff) {
        display.fileautoview = b[20];
        display.autoview = false;
    }
}

bool savedisplaysettings(const char* path)
{
    uint8_t b[DISPLAY_FILE_BYTES];
    displaysettings_encode(b);
    return platform_replacefile(path, b, sizeof b);
}

// ---- a run ----

void startdisplay(const Simulation*, bool)
{
    // Also drops held, which may point into the machine of an earlier run.
    prompt = Prompt{};
    cameraspeed = 0;
    window_setmouse(screenw / 2, screenh / 2);
}

void drawsimulation(DisplayRun* run)
{
    Simulation* sim = run->sim;
    int W = screenw, H = screenh;
    if (run->stepsperframe)
        display.stepsperframe = *run->stepsperframe;
    // 1. Camera.
    camera.cy = (float)(display.phaseplots ? H / 4 : H / 2);
    // While a cell name is being typed the view follows the current match; with the prompt closed
    // it stays on the held cell.
    const Cell* found = prompt.open ? (prompt.findcell ? prompt.match : nullptr) : prompt.held;
    // A found cell comes before auto view, and auto view before the user's navigation. Navigation
    // is skipped while a prompt is open, so that typing does not steer the camera; the camera is
    // then only applied.
    if (found)
        camerafindcell(found);
    else if (!(display.autoview && sim && cameraautoview(sim)) && !prompt.open)
        cameranavigate(display.particleinfo);
    else
        cameraapply();
    // 6. The scene.
    drawscene(sim);
    // 2-5, 7-11: the overlays.
    overlaybegin();
    const char* font = display.smalltext ? "normal:scale=60%:width=80%" : "normal";
    selectfont(font);
    if (sim && (field(display.viewflags, VIEW_CELLSHIFT) == 3))
        drawcellnames(sim->machine);
    if (sim && display.particleinfo) {
        long i = nearestparticle(sim, display.viewflags);
        if (i >= 0) {
            const Particle& p = sim->particles.records[i];
            double q[3] = {p.x, p.y, p.z}, sx, sy;
            viewproject(q, &sx, &sy);
            drawcircle(sx, sy, 8, 0xFFFFFF);
            char b[128];
            snprintf(b, sizeof b, "%s: %lf MeV", speciesname(p.species), kineticmev(p));
            // On a black ground: the bunch behind it may be white too.
            fillrect((int)sx + 8, (int)sy - lineh / 2 - 1, textwidth(b) + 4, lineh + 2, 0x000000);
            text((int)sx + 10, (int)sy - lineh / 2, b, 0xFFFFFF);
        }
    }
    // The texts in order of importance (see the overlays section).
    TextLayout_clear(&layout);
    room = Room{};
    room.bottom = H;
    topline(run);
    if (display.infomode != 0) {
        Totals t = totalsof(sim);
        bottomlines(run, t);
        // bottomlines uses three rows in both information modes. Read before the hint changes the
        // font, because lineh changes with it.
        room.bottom = H - 3 * lineh;
        infopanel(run, t);
    }
    if (seconds() - displaystart < 300 && (display.infomode == 1 || display.infomode == 2)) {
        selectfont("small");
        const char* hint = "Press F1 for key controls";
        TextBox b = TextLayout_place(&layout, W - textwidth(hint), 9 * H / 10 - lineh, hint, 0x999999, -lineh);
        // The plots and graphs end above the hint, wherever the layout had to put it.
        room.bottom = std::min(room.bottom, b.y);
        selectfont(font);
    }
    if (!versionnotice.empty()) {
        // At the left edge four lines down, or below what is there; each line cut to the window.
        int y = 4 * lineh;
        for (const std::string& line : splitlines(versionnotice.c_str(), '\n'))
            y = TextLayout_place(&layout, 0, y, fitted(line, W).c_str(), 0xFFFF00, lineh).y + lineh;
        versionnotice.clear();
    }
    if (display.viewflags & VIEW_LEGEND)
        legend(sim);
    selectfont(font);
    // The plots and graphs share the lower half below the panel.
    int lower = std::max(H / 2 + lineh / 2, room.top), bottom = room.bottom - lineh / 2;
    bool graphs = display.graphmode != 0 && sim;
    if (graphs) {
        // With both displays on, the graphs take the upper half of the strip and the phase-space
        // plots the lower half.
        int split = display.phaseplots ? (lower + bottom) / 2 : bottom;
        int left = room.legendbottom > lower ? room.legendright : 0;
        drawparamgraphs(sim, display.graphmode, display.graphs, left, lower, W, split, &layout);
        lower = split;
    }
    if (display.phaseplots)
        phaseplots(sim, lower, bottom);
    selectfont(font);
    if (prompt.open)
        drawprompt();
    if (mousebuttons & 3) {
        drawline(mousex - 5, mousey, mousex + 5, mousey, 0x999999);
        drawline(mousex, mousey - 5, mousex, mousey + 5, 0x999999);
    }
    selectfont("normal");
    overlayend();
    // Taken after the last overlay and before the caller ends the frame, because screenshot reads
    // the back buffer, which holds the finished picture only until the swap.
    if (display.recording)
        screenshot();
}

void drawhelpscreen(double t)
{
    drawhelpframe(t);
}

void showhelp()
{
    // The help runs its own loop, so the simulation and its key handling stand still until it
    // returns. On a quit request it just returns, and handlekeys then passes the request on.
    double t0 = seconds();
    for (;;) {
        if (pollwindow() == 1)
            return;
        // The key that closes the help does nothing else: it is waited out, so
        // Space does not also change the panel and Q or Escape do not also quit.
        for (int vk : {(int)VK_SPACE, (int)VK_ESCAPE, (int)'Q'})
            if (keydown(vk)) {
                waitrelease(vk);
                return;
            }
        drawhelpframe(seconds() - t0);
        endframe(0);
        usleep(10000);
    }
}

void drawversionnotice(const char* announced, const char* current, const char* textbody)
{
    // Shows nothing when the version is missing, given as "Unknown" or the same as the running
    // one, ignoring case.
    if (!announced || !strcasecmp(announced, "Unknown") || !strcasecmp(announced, current))
        return;
    // Drawn with the frame that follows, below the panel and clear of its texts.
    versionnotice = std::string("New version ") + announced + " available from website!  (You are using version " +
                    current + ")\n\n" + (textbody ? textbody : "");
}

int handlekeys(DisplayRun* run, bool redrawonkey)
{
    // A paused run whose camera is still changes only on input: the frames then wait
    // for it (up to a tenth of a second, for the blinking texts) instead of spinning.
    bool still = run->simulating && !*run->simulating && !prompt.open && !display.recording && cameraspeed == 0 &&
                 camera.vel[0] == 0 && camera.vel[1] == 0 && camera.vel[2] == 0 && camera.rate[0] == 0 &&
                 camera.rate[1] == 0 && camera.rate[2] == 0;
    // Waiting is ruled out while a prompt is open, a recording runs or the camera still has speed,
    // since those frames change without any input.
    int quit = still ? pollwindowwait(0.1) : pollwindow();
    if (quit == 1)
        return 1;
    Simulation* sim = run->sim;
    // Both mouse buttons going down together toggle the keyboard mode.
    if ((mousebuttons & 3) == 3 && (lastbuttons & 3) != 3)
        display.particleinfo = !display.particleinfo;
    if (prompt.held && ((mousebuttons && !lastbuttons) || keypressed('V') || keypressed(VK_ADD) ||
                        keypressed(VK_SUBTRACT) || keypressed(VK_LEFT) || keypressed(VK_RIGHT) ||
                        keypressed(VK_UP) || keypressed(VK_DOWN)))
        prompt.held = nullptr;
    // Updated only after both tests above, which need the previous frame's buttons to see a press
    // begin.
    lastbuttons = mousebuttons;
    // An open prompt takes the keyboard for itself; going on would let typed letters flip display
    // settings too.
    if (prompt.open) {
        promptkeys(sim);
        return quitrequested() ? 1 : 0;
    }
    bool ctrl = keydown(VK_CONTROL), shift = keydown(VK_SHIFT);
    if (keydown('Q') && run->stopcode)
        *run->stopcode = 2;
    if (keydown(VK_F1)) {
        showhelp();
        return quitrequested() ? 1 : 0;
    }
    if (keypressed(VK_SPACE))
        display.infomode = (display.infomode + 1) % 3;
    if (ctrl && keypressed('F')) {
        prompt = Prompt{};
        prompt.open = true;
        prompt.findcell = true;
        while (nexttypedchar() != 0) {
        } // the F of Ctrl+F
        return 0;
    }
    if (!ctrl && keypressed('L'))
        display.graphmode = (display.graphmode + 1) % 4;
    // Each numpad digit flips its own bit: 3 toggles bit 3, value 8, in the set of graphs handed
    // to drawparamgraphs.
    for (int k = 0; k < 10; k++)
        if (keypressed(VK_NUMPAD0 + k))
            display.graphs ^= 1u << k;
    if (ctrl && keypressed('S'))
        screenshot();
    else if (keypressed('S'))
        display.smalltext = !display.smalltext;
    if (keypressed('P') && run->simulating) {
        *run->simulating = !*run->simulating;
        // Pausing turns auto view off, so the user can move around the frozen scene; unpausing
        // does not turn it on again. Dropping the held byte lets a save record this state and not
        // the one from before a switch.
        if (!*run->simulating) {
            display.autoview = false;
            display.fileautoview = -1;
            pausetime = seconds();
        }
    }
    if (keypressed('V')) {
        display.autoview = !display.autoview;
        display.fileautoview = -1;
    }
    // Marking the rate as chosen and dropping the held byte makes this choice reach the settings
    // file; F and G do the same.
    if (keypressed('A')) {
        display.autoframerate = !display.autoframerate;
        display.framechosen = true;
        display.fileframebyte = -1;
    }
    if (!ctrl && keypressed('F')) {
        display.autoframerate = false;
        display.framechosen = true;
        display.fileframebyte = -1;
        if (run->stepsperframe)
            display.stepsperframe = *run->stepsperframe = stepsfaster(*run->stepsperframe);
    }
    if (keypressed('G')) {
        display.autoframerate = false;
        display.framechosen = true;
        display.fileframebyte = -1;
        // Both copies are set together, as drawsimulation reads the run's value back into display
        // at each frame.
        if (run->stepsperframe)
            display.stepsperframe = *run->stepsperframe = stepsslower(*run->stepsperframe);
    }
    if (keypressed('I'))
        display.particleinfo = !display.particleinfo;
    if (keypressed('O'))
        display.bigparticles = !display.bigparticles;
    uint32_t& f = display.viewflags;
    if (keypressed('E'))
        f = withfield(f, VIEW_COLOURSHIFT, field(f, VIEW_COLOURSHIFT) + 1);
    if (keypressed('B'))
        f ^= VIEW_BOXES;
    if (keypressed('H'))
        display.phaseplots = !display.phaseplots;
    if (keypressed('R'))
        display.recording = !display.recording;
    if (keypressed('D'))
        display.dtoggle = !display.dtoggle;
    // Acts on each pass while the key is down, unlike the toggles: ten passes enlarge the factor
    // about 1.63 times.
    if (keydown('8'))
        camera.f *= 1.05f;
    if (keydown('9'))
        camera.f /= 1.05f;
    if (keypressed('2')) {
        display.stereo = false;
        setstereo(false);
    }
    if (keypressed('3')) {
        display.stereo = true;
        setstereo(true);
    }
    if (keypressed(VK_INSERT))
        camera.scheme = (camera.scheme + 1) & 3;
    if (keydown(VK_HOME))
        camera.centreshift += 0.01f;
    if (keydown(VK_END))
        camera.centreshift -= 0.01f;
    if (keydown(VK_PRIOR))
        camera.eyesep *= 1.1f;
    if (keydown(VK_NEXT))
        camera.eyesep /= 1.1f;
    // The function key codes are consecutive, so VK_F1 + 1 is F2 and VK_F1 + 10 is F11.
    if (keypressed(VK_F1 + 1))
        f ^= VIEW_MUONS;
    if (keypressed(VK_F1 + 2))
        f ^= VIEW_PIONS;
    if (keypressed(VK_F1 + 3))
        f = withfield(f, VIEW_LOSTSHIFT, field(f, VIEW_LOSTSHIFT) + 1);
    if (keypressed(VK_F1 + 4)) {
        if (shift)
            display.gridspacing = nextgridspacing(display.gridspacing);
        else
            f ^= VIEW_GRID;
    }
    if (keypressed(VK_F1 + 5))
        f = withfield(f, VIEW_CELLSHIFT, field(f, VIEW_CELLSHIFT) + 1);
    if (keypressed(VK_F1 + 6))
        f ^= VIEW_SOLENOIDS;
    if (keypressed(VK_F1 + 7))
        f ^= VIEW_BMAGNETS;
    if (keypressed(VK_F1 + 8))
        f ^= VIEW_APERTURES;
    if (keypressed(VK_F1 + 10))
        f ^= VIEW_LEGEND;
    // Replaces all the flags, so the colour, cell and lost-particle modes are set anew as well.
    if (keypressed(VK_F1 + 11))
        f = VIEW_EVERYTHING;
    // Emptying the queue keeps letters pressed as commands from turning up in the next prompt.
    while (nexttypedchar() != 0) {
    } // typed characters only matter to an open prompt
    // Draws a frame at once, so a key's effect shows without waiting for the caller's next one.
    // The returns above for quitting, help and prompts skip it.
    if (redrawonkey) {
        bool any = false;
        for (int vk = 2; vk < 256 && !any; vk++)
            any = keypressed(vk);
        if (any) {
            drawsimulation(run);
            endframe(0);
        }
    }
    return 0;
}
