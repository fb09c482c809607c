// Auto-save file, restore and the beam text file.
#include "tracking/autosave.h"

#include "core/files.h"
#include "core/messages.h"
#include "core/strings.h"
#include "platform/files.h"
#include "tracking/beamline.h"
#include "tracking/components/aperture.h"
#include "tracking/components/bmagnet.h"
#include "tracking/componenttype.h"
#include "tracking/grid.h"
#include "tracking/scatter.h"
#include "tracking/species.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The table of the element's "ScatterData", loaded as the build loads it.
void attachtable(Cell* element) { element->rt.scatter = scattertable_forpattern(Cell_getstr(element, "ScatterData")); }

} // namespace

// The restore calls this for each element that carries "ScatterData". It starts as attachtable and
// can be pointed at another function; a null pointer makes Simulation_restore skip the walk over
// the tree.
void (*autosave_attachscatter)(Cell* element) = attachtable;

namespace {

// Narrows to single precision and stores the bit pattern, copied with memcpy because reading a
// float through an integer pointer would be undefined. The rounding here is what the
// full-precision section later makes good.
void putf32(std::string& out, double v)
{
    float f = (float)v;
    uint32_t u;
    memcpy(&u, &f, 4);
    bytes_putu32(out, u);
}

// Widening the float back to double is exact, so the only loss between putf32 and getf32 is the
// narrowing on the way out.
double getf32(ByteReader* r)
{
    uint32_t u = ByteReader_u32(r);
    float f;
    memcpy(&f, &u, 4);
    return f;
}

// The full-precision section after the beam: the single-precision records of
// finished particles are what the beam section holds, so a restored run would
// write their positions, velocities and proper times rounded or lost. The section
// gives them back bit for bit: the mark, the count of finished records, then per
// finished record in store order x, y, z, Ux, Uy, Uz, proper, release and decay
// time (doubles), decays left (int32), seed and sequence (uint32).
constexpr char FULLPRECISION_MARK[4] = {'F', 'U', 'L', 'L'};
// Nine doubles and three 32-bit numbers make 84 bytes per finished record. Change it together with
// the two loops below, since the reader uses it to test the section's size before reading.
constexpr size_t FULLPRECISION_BYTES = 9 * 8 + 3 * 4;

// Active particles are skipped because the beam section already holds them in double precision.
void writefullprecision(const std::vector<Particle>& records, std::string& out)
{
    int32_t n = 0;
    for (const Particle& p : records)
        n += p.state != PARTICLE_ACTIVE;
    bytes_putraw(out, FULLPRECISION_MARK, sizeof FULLPRECISION_MARK);
    bytes_puti32(out, n);
    for (const Particle& p : records) {
        if (p.state == PARTICLE_ACTIVE)
            continue;
        // The order of this list is the file layout; readfullprecision must list the same fields
        // in the same order.
        for (double v : {p.x, p.y, p.z, p.Ux, p.Uy, p.Uz, p.propertime, p.releasetime, p.decaytime})
            bytes_putf64(out, v);
        bytes_puti32(out, p.decaysleft);
        bytes_putu32(out, p.seed);
        bytes_putu32(out, p.sequence);
    }
}

// False when the section is missing, cut or does not fit the records.
bool readfullprecision(ByteReader* r, std::vector<Particle>& records)
{
    char mark[sizeof FULLPRECISION_MARK];
    if (!ByteReader_raw(r, mark, sizeof mark) || memcmp(mark, FULLPRECISION_MARK, sizeof mark) != 0)
        return false;
    // The section stores no ids or states, so it can be matched to particles only by position. The
    // states read from the beam section decide which records take an entry, hence those records
    // must be loaded first.
    int64_t finished = 0;
    for (const Particle& p : records)
        finished += p.state != PARTICLE_ACTIVE;
    const int32_t n = ByteReader_i32(r);
    // Equality with the count rules out a negative n, so the cast to unsigned is sound. With 3
    // finished particles, at least 252 bytes must remain.
    if (n != finished || (uint64_t)n * FULLPRECISION_BYTES > r->size - r->pos)
        return false;
    for (Particle& p : records) {
        if (p.state == PARTICLE_ACTIVE)
            continue;
        // Overwrites the rounded values that Particle_readbinary left in the record.
        for (double* v : {&p.x, &p.y, &p.z, &p.Ux, &p.Uy, &p.Uz, &p.propertime, &p.releasetime, &p.decaytime})
            *v = ByteReader_f64(r);
        p.decaysleft = ByteReader_i32(r);
        p.seed = ByteReader_u32(r);
        p.sequence = ByteReader_u32(r);
    }
    return !r->overrun;
}

// The fields have no names or lengths in the file, so readsimulation must take them in this order
// and width. A changed layout needs a new AUTOSAVE_VERSION, or an older file would pass the tag
// check and be read with its fields shifted.
void writesimulation(const Simulation* sim, std::string& out)
{
    for (int i = 0; i < 5; i++) // machine and particle store references: not used in the file
        bytes_putu32(out, 0);
    bytes_putu32(out, sim->seed);
    bytes_puti32(out, sim->seedpitch);
    bytes_putu32(out, sim->runseed);
    bytes_puti32(out, sim->particledivisor);
    bytes_puti32(out, sim->n_decays);
    bytes_puti32(out, sim->boundsloop);
    bytes_puti32(out, sim->gridresolution);
    bytes_putf64(out, sim->t);
    bytes_putf64(out, sim->t_start);
    bytes_putf64(out, sim->t_max);
    bytes_putf64(out, sim->dt);
    bytes_putf64(out, sim->work);
    bytes_putu64(out, sim->steps);
    bytes_putf64(out, sim->errrate);
    bytes_putf64(out, sim->twiss_interval);
    bytes_putraw(out, sim->allow, SPECIES_ALLOW_BYTES);
    bytes_putu8(out, sim->decays_off);
    bytes_putu8(out, sim->scattering_off);
}

// Nothing is checked here; the caller tests the reader's overrun flag before it uses the values.
void readsimulation(ByteReader* r, Simulation* sim)
{
    for (int i = 0; i < 5; i++)
        ByteReader_u32(r);
    sim->seed = ByteReader_u32(r);
    sim->seedpitch = ByteReader_i32(r);
    sim->runseed = ByteReader_u32(r);
    sim->particledivisor = ByteReader_i32(r);
    sim->n_decays = ByteReader_i32(r);
    sim->boundsloop = ByteReader_i32(r);
    sim->gridresolution = ByteReader_i32(r);
    sim->t = ByteReader_f64(r);
    sim->t_start = ByteReader_f64(r);
    sim->t_max = ByteReader_f64(r);
    sim->dt = ByteReader_f64(r);
    sim->work = ByteReader_f64(r);
    sim->steps = ByteReader_u64(r);
    sim->errrate = ByteReader_f64(r);
    sim->twiss_interval = ByteReader_f64(r);
    ByteReader_raw(r, sim->allow, SPECIES_ALLOW_BYTES);
    sim->decays_off = ByteReader_u8(r);
    sim->scattering_off = ByteReader_u8(r);
    // The machine and the particles come later in the file. Until then the simulation owns
    // neither, so a failed restore has nothing half-set in it.
    sim->machine = nullptr;
    sim->particles = ParticleStore{};
}

// A null queue and an inactive one both become a single zero byte. An active queue with 3 scores
// takes 1 + 4 + 24 + 8 = 37 bytes.
void writequeue(const RecheckQueue* q, std::string& out)
{
    bool active = q && q->active;
    bytes_putu8(out, active ? 1 : 0);
    if (!active)
        return;
    bytes_puti32(out, (int32_t)q->scores.size());
    for (double s : q->scores)
        bytes_putf64(out, s);
    bytes_putf64(out, q->work);
}

// For an inactive queue only the flag and the scores are set; count and work stay as the caller
// passed them.
bool readqueue(ByteReader* r, RecheckQueue* q)
{
    q->active = ByteReader_u8(r) != 0;
    q->scores.clear();
    if (!q->active)
        return !r->overrun;
    int32_t n = ByteReader_i32(r);
    // The extra 8 bytes are the work value after the scores. Testing the size first keeps a
    // damaged count from growing the vector far beyond what the file can hold.
    if (r->overrun || n < 0 || (uint64_t)n * 8 + 8 > r->size - r->pos)
        return false;
    for (int32_t i = 0; i < n; i++)
        q->scores.push_back(ByteReader_f64(r));
    q->count = n;
    q->work = ByteReader_f64(r);
    return !r->overrun;
}

// Every element of the tree with a "ScatterData" attribute gets its table back.
void attachscatter(Cell* cell, int depth)
{
    // The depth limit bounds the recursion for deeply nested trees.
    if (!cell || depth > CELL_MAXDEPTH)
        return;
    // A composite only passes the walk on to its children; its own attributes are not looked at.
    if (cell->kind == CELL_COMPOSITE) {
        for (Cell* c : cell->children)
            attachscatter(c, depth + 1);
        return;
    }
    if (Cell_has(cell, "ScatterData"))
        autosave_attachscatter(cell);
}

// Arc position, entry frame and box of a cell hold ordinary numbers.
bool finitegeometry(const Cell* c)
{
    // These numbers come from the file and go into the reach and grid computation. An infinity or
    // NaN has to be stopped before that, since every ordering comparison with NaN is false and
    // range tests would not behave as usual.
    const Frame& f = c->rt.entry;
    double v[] = {c->rt.s, f.pos.x, f.pos.y, f.pos.z, c->rt.boxmin[0], c->rt.boxmin[1], c->rt.boxmin[2],
                  c->rt.boxmax[0], c->rt.boxmax[1], c->rt.boxmax[2]};
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    for (double x : f.m.m)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

// Calling with null bytes only asks for the tag length, which the restore needs to split the file
// into body and tag. That length must match the ten 32-bit words, 40 bytes, that are written
// below.
std::string autosavetag(const void* bytes, size_t length, int* taglength)
{
    if (taglength)
        *taglength = AUTOSAVE_TAG_BYTES;
    if (!bytes)
        return std::string();
    const unsigned char* b = (const unsigned char*)bytes;
    uint32_t acc[10] = {};
    // The four-byte windows overlap, moving on by one byte each time: 10 bytes give 7 windows.
    // Writing i + 3 < length instead of subtracting from length avoids unsigned wrap-around when
    // there are fewer than 4 bytes.
    for (size_t i = 0; i + 3 < length; i++) {
        uint32_t b0 = b[i], b1 = b[i + 1], b2 = b[i + 2], b3 = b[i + 3];
        // The word is put together byte by byte, so the tag does not depend on the machine's byte
        // order: 01 02 03 04 gives 0x04030201.
        uint32_t word = b0 | b1 << 8 | b2 << 16 | b3 << 24;
        // The added constants keep zero bytes from vanishing: four zeros give 1*3*7 + 5*11*13 =
        // 736. All arithmetic is unsigned and wraps modulo 2^32, as defined by the language.
        uint32_t m = (b0 + 1) * (b1 + 3) * 7 + (b2 + 5) * (b3 + 11) * 13 + (b0 + b3) * (b1 ^ b2) * 5;
        m ^= word * 2654435761u;
        m ^= m >> 15;
        m *= 0x2C1B3C6Du;
        m ^= m >> 12;
        // Neighbouring windows go to different accumulators, so a byte, which lies in up to four
        // windows, enters up to four of the ten words.
        acc[i % 10] += m;
    }
    std::string tag;
    for (uint32_t a : acc)
        bytes_putu32(tag, a);
    return tag;
}

// Weight, id, species and state take 14 bytes in every record, and the state then selects the
// layout. An active particle takes 102 bytes in all, because its tracking must go on exactly; a
// finished one takes 42, or 58 with the wrong energy.
void Particle_writebinary(const Particle* p, std::string& out)
{
    bytes_putf64(out, p->weight);
    bytes_putu32(out, p->id);
    // The cast through int8_t keeps negative values: species -1 is stored as byte 255 and becomes
    // -1 again when the reader casts it back.
    bytes_putu8(out, (uint8_t)(int8_t)p->species);
    bytes_putu8(out, (uint8_t)(int8_t)p->state);
    if (p->state == PARTICLE_ACTIVE) {
        bytes_putf64(out, p->x);
        bytes_putf64(out, p->y);
        bytes_putf64(out, p->z);
        bytes_putf64(out, p->Ux);
        bytes_putf64(out, p->Uy);
        bytes_putf64(out, p->Uz);
        bytes_puti32(out, p->cellindex);
        bytes_putf64(out, p->propertime);
        bytes_putf64(out, p->releasetime);
        bytes_putf64(out, p->decaytime);
        bytes_puti32(out, p->decaysleft);
        bytes_putu32(out, p->seed);
        bytes_putu32(out, p->sequence);
    } else {
        putf32(out, p->x);
        putf32(out, p->y);
        putf32(out, p->z);
        putf32(out, p->Ux);
        putf32(out, p->Uy);
        putf32(out, p->Uz);
        bytes_puti32(out, p->cellindex);
        if (p->state == PARTICLE_WRONGENERGY) {
            // The score weighs a wrong-energy particle by its two ratios to the
            // energy window, kept in the decay and release time fields.
            bytes_putf64(out, p->decaytime);
            bytes_putf64(out, p->releasetime);
        }
    }
}

// Mirrors Particle_writebinary field by field. The state has to be read before the rest because it
// decides how many bytes follow.
bool Particle_readbinary(ByteReader* r, Particle* p)
{
    p->weight = ByteReader_f64(r);
    p->id = ByteReader_u32(r);
    p->species = (int8_t)ByteReader_u8(r);
    p->state = (int8_t)ByteReader_u8(r);
    if (p->state == PARTICLE_ACTIVE) {
        p->x = ByteReader_f64(r);
        p->y = ByteReader_f64(r);
        p->z = ByteReader_f64(r);
        p->Ux = ByteReader_f64(r);
        p->Uy = ByteReader_f64(r);
        p->Uz = ByteReader_f64(r);
        p->cellindex = ByteReader_i32(r);
        p->propertime = ByteReader_f64(r);
        p->releasetime = ByteReader_f64(r);
        p->decaytime = ByteReader_f64(r);
        p->decaysleft = ByteReader_i32(r);
        p->seed = ByteReader_u32(r);
        p->sequence = ByteReader_u32(r);
    } else {
        p->x = getf32(r);
        p->y = getf32(r);
        p->z = getf32(r);
        p->Ux = getf32(r);
        p->Uy = getf32(r);
        p->Uz = getf32(r);
        p->cellindex = ByteReader_i32(r);
        if (p->state == PARTICLE_WRONGENERGY) {
            p->decaytime = ByteReader_f64(r);
            p->releasetime = ByteReader_f64(r);
        }
    }
    // Species -1 is accepted as well as the real species. Fields past the end of the data show up
    // only through the overrun flag, so the record may be used only when this returns true.
    return !r->overrun && p->species >= -1 && p->species < SPECIES_COUNT;
}

// The sections have no directory, so their order is fixed: version line, simulation, queue,
// genome, machine, particle counts, beam, full-precision section, tag.
std::string Simulation_autosavedata(const Simulation* sim, const RecheckQueue* q, const Genome* g,
                                    AutosaveTagFn tag)
{
    std::string out = std::string(AUTOSAVE_VERSION) + "\n";
    writesimulation(sim, out);
    writequeue(q, out);
    Genome empty;
    Genome_init(&empty);
    // Without a genome an empty one is written, so the reader finds a genome section in either
    // case.
    Genome_write(g ? g : &empty, &out);
    ComponentType_checksizes(); // run-time data lengths by component type, as the restore reads them
    Cell_save(sim->machine, out);
    const std::vector<Particle>& records = sim->particles.records;
    bytes_puti32(out, (int32_t)sim->particles.activeend);
    bytes_puti32(out, (int32_t)records.size());
    for (const Particle& p : records)
        Particle_writebinary(&p, out);
    writefullprecision(records, out);
    int n = 0;
    // The tag covers every byte before it, the version line included, and therefore has to be
    // computed and appended last.
    out += tag(out.data(), out.size(), &n);
    return out;
}

// Everything is loaded into local objects, and the caller's simulation, queue and genome are
// replaced only after the last check. A false return leaves those three as they were.
bool Simulation_restoredata(const std::string& data, Simulation* sim, RecheckQueue* q, Genome* g,
                            AutosaveTagFn tag, bool* wrongversion)
{
    *wrongversion = false;
    int taglength = 0;
    tag(nullptr, 0, &taglength);
    // Without this test a file shorter than the tag would make the unsigned subtraction below wrap
    // to a huge body size.
    if (taglength < 0 || data.size() < (size_t)taglength)
        return false;
    size_t body = data.size() - (size_t)taglength;
    // Comparing the tag before any parsing rejects a cut or altered file early. It also means that
    // wrongversion is reported only for a file whose tag matches.
    if (tag(data.data(), body, &taglength) != data.substr(body))
        return false;
    printstatus("Found auto-save file: loading...");
    // The first line, at most 100 characters, without its last character.
    size_t end = 0;
    while (end < body && end < 99 && data[end] != '\n')
        end++;
    // For "ABC" and a newline, end is 3 and linelength 4: the version is the first 3 characters
    // and reading goes on at byte 4.
    size_t linelength = end < body && end < 99 ? end + 1 : end;
    std::string version = data.substr(0, linelength ? linelength - 1 : 0);
    // c_str() comparison ends at a zero byte, so the sizes are compared too; otherwise a version
    // followed by a zero byte and more text would match.
    if (!strsamei(version.c_str(), AUTOSAVE_VERSION) || version.size() != strlen(AUTOSAVE_VERSION)) {
        *wrongversion = true;
        return false;
    }
    ByteReader r = ByteReader_make(data.data(), body);
    r.pos = linelength;

    Simulation s;
    readsimulation(&r, &s);
    // Starts from a copy of the caller's queue, so members that the file does not hold keep their
    // present values.
    RecheckQueue queue = *q;
    Genome genome;
    // Genome_read works on the raw data and moves the reader's own position, so the machine is
    // read from where the genome ends.
    if (r.overrun || !readqueue(&r, &queue) || !Genome_read(&genome, data.data(), body, &r.pos))
        return false;
    ComponentType_checksizes(); // the hooks that bind loaded elements and free grids
    ProximityGrid_installhooks();
    // Only the machine has a grid, and it is built here once the geometry is checked.
    void (*submapbuild)(Cell*) = Cell_hooks.submapbuild;
    // The hook is global, so it is put back straight after loading, before any of the returns
    // below.
    Cell_hooks.submapbuild = nullptr;
    CellPtr machine(Cell_load(&r));
    Cell_hooks.submapbuild = submapbuild;
    if (!machine || machine->kind != CELL_COMPOSITE || !finitegeometry(machine.get()) ||
        s.gridresolution < 1 || s.gridresolution > AUTOSAVE_MAXGRIDRESOLUTION)
        return false;
    for (const Cell* c : machine->children)
        if (!finitegeometry(c))
            return false;
    Simulation_setreach(machine.get(), Simulation_boxpad(&s));
    ProximityGrid_build(machine.get(), s.gridresolution, false);
    // The two initialisers run from left to right, so A takes the active end and N the record
    // count, in the order they were written.
    int32_t A = ByteReader_i32(&r), N = ByteReader_i32(&r);
    // The active end must lie within 0 to N. The size test uses the finished record size for all N
    // before memory is reserved; longer active records are caught by the overrun flag while they
    // are read.
    if (r.overrun || N < 0 || A < 0 || A > N || (uint64_t)N * AUTOSAVE_FINISHED_BYTES > r.size - r.pos)
        return false;
    std::vector<Particle>& records = s.particles.records;
    // Rounds to a multiple of 5000 that leaves room for more than 1000 further particles: N = 3999
    // reserves 5000, N = 4000 reserves 10000. The sum is done in 64 bits so that a large N cannot
    // overflow.
    records.reserve((size_t)(((int64_t)N + 6000) / 5000 * 5000));
    // Cell indices in the records may run from -1 to cells - 1; anything else fails the restore.
    int cells = Cell_count(machine.get());
    for (int32_t i = 0; i < N; i++) {
        Particle p = Particle_new(0, 0);
        if (!Particle_readbinary(&r, &p) || p.cellindex < -1 || p.cellindex >= cells)
            return false;
        // The pointer is not in the file and is set to the loaded machine. It stays valid when
        // ownership passes on below, because release() does not move the cell.
        p.beamline = machine.get();
        records.push_back(std::move(p));
    }
    if (!readfullprecision(&r, records))
        return false;
    s.particles.activeend = (size_t)A;
    // From here the plain pointer owns the machine. No failing return follows, so the tree cannot
    // be lost on the way to the caller.
    s.machine = machine.release();
    Simulation_fillnearby(&s);

    // The old contents are freed first, since the assignment below would overwrite the old machine
    // pointer.
    Simulation_free(sim);
    *sim = std::move(s);
    *q = std::move(queue);
    Genome_free(g);
    *g = std::move(genome);
    return true;
}

// Called repeatedly during a run; most of the work is skipped until the interval has passed.
void Simulation_autosave(Simulation* sim, const RecheckQueue* q, const Genome* g, const AutosaveSettings& s,
                         double* runstart, AutosaveTagFn tag, bool final)
{
    // Switching auto-save off also deletes an existing file, so a later run cannot pick up an
    // outdated state.
    if (s.off) {
        platform_removefile(s.file.c_str());
        return;
    }
    // With runstart 100 and an interval of 60, nothing is saved until seconds() reaches 160. A
    // final save ignores the interval.
    if (!final && *runstart + s.interval > seconds())
        return;
    if (!sim->machine)
        return;
    printmessage("Auto-saving...");
    aperture_flushlogs(); // the logs hold every line made before the saved state
    std::string data = Simulation_autosavedata(sim, q, g, tag);
    // A file that cannot be written is skipped; the previous save stays.
    bool written = platform_replacefile(s.file.c_str(), data.data(), data.size());
    *runstart = seconds();
    // The interval has been restarted whether or not the write succeeded, so a failing disk is
    // tried again after a full interval and not at each call.
    if (written)
        printmessage("Done");
    else
        printmessagef("Could not write '%s' (%s): the previous auto-save is kept", s.file.c_str(),
                      platform_errortext(platform_fileerror()).c_str());
}

// After the state is loaded, the field maps and scattering tables are attached again, and the
// interval for the next save starts now.
bool Simulation_restore(Simulation* sim, RecheckQueue* q, Genome* g, const AutosaveSettings& s, double* runstart,
                        AutosaveTagFn tag)
{
    if (s.off) {
        platform_removefile(s.file.c_str());
        return false;
    }
    printmessage("Searching for auto-saved file...");
    std::string data;
    bool wrongversion = false;
    bool restored = platform_readwhole(s.file.c_str(), data) &&
                    Simulation_restoredata(data, sim, q, g, tag, &wrongversion);
    // Only a file of another version is deleted; one that fails for a different reason stays on
    // disk.
    if (wrongversion)
        platform_removefile(s.file.c_str());
    if (!restored) {
        printmessage("No file present");
        return false;
    }
    // The list is searched from the end, and only the last top-level "BMagnet" triggers the
    // loading. The decrement inside the condition keeps the unsigned index from passing zero, also
    // for an empty list.
    const std::vector<Cell*>& top = sim->machine->children;
    for (size_t i = top.size(); i-- > 0;)
        if (top[i] && strsamei(top[i]->type.c_str(), "BMagnet")) {
            BMagnet_loadfieldmaps(top[i]);
            break;
        }
    if (autosave_attachscatter)
        attachscatter(sim->machine, 0);
    printmessagef("Restored simulation at %.1fns", sim->t * 1e9);
    *runstart = seconds();
    return true;
}

// An unknown state gives an empty string, not null, so the result can go straight into a printf
// format.
const char* particlestatename(int state)
{
    switch (state) {
    case PARTICLE_FINISHED: return "Finished";
    case PARTICLE_ACTIVE: return "Active";
    case PARTICLE_STOPPED: return "Stopped";
    case PARTICLE_REIMPACT: return "Reimpact";
    case PARTICLE_WRONGENERGY: return "WrongEnergy";
    case PARTICLE_SCATTERSLOW: return "ScatterSlow";
    case PARTICLE_SCATTERFAST: return "ScatterFast";
    case PARTICLE_DECAYED: return "Decayed";
    default: return "";
    }
}

bool Simulation_writebeam(const ParticleStore* store, const char* file, int format, double value)
{
    (void)value;
    // Format 5 is the only one written; any other returns false without touching the file.
    if (format != 5)
        return false;
    std::string out = "particle,state, weight, x,y,z (metres), Vx,Vy,Vz (gamma m/s), proper time (s)\r\n";
    char line[512];
    for (const Particle& p : store->records) {
        // Species -1 and other values outside the table leave the first column empty instead of
        // indexing past the names.
        const char* species = p.species >= 0 && p.species < SPECIES_COUNT ? species_name(p.species) : "";
        // Nine significant digits tell any two single-precision values apart but round doubles.
        // Each number takes at most 16 characters, so the eight of them need no more than 128 of
        // the 512 bytes.
        snprintf(line, sizeof line, "%s,%s, %.9lg, %.9lg,%.9lg,%.9lg, %.9lg,%.9lg,%.9lg, %.9lg\r\n", species,
                 particlestatename(p.state), p.weight, p.x, p.y, p.z, p.Ux, p.Uy, p.Uz, p.propertime);
        out += line;
    }
    // The text is built in memory and handed over in one call, whose result tells the caller
    // whether the file was written.
    return platform_replacefile(file, out.data(), out.size());
}
