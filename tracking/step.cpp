// Sub-steps, losses, the merge of decay products, compaction and the arc position.
#include "tracking/step.h"

#include "core/messages.h"
#include "tracking/components/rf.h"
#include "tracking/components/solenoid.h"
#include "tracking/decay.h"
#include "tracking/grid.h"
#include "tracking/lanes.h"
#include "tracking/scatter.h"
#include "tracking/species.h"
#include "tracking/threads.h"

#include <algorithm>
#include <utility>

bool (*syncintercept)(void* rtd, const Particle* p0, const Particle* p1, double t0, double t1, int worker,
                      const ScatterTable* scatter, Simulation* sim, Particle* out, double* tout) = nullptr;

void lostparticlein(Particle* p, Cell* cell, std::vector<LossRecord>* losses)
{
    if (cell) {
        LossRecord r{cell, p->weight, 0, 0, 0};
        if (p->species >= 0) {
            r.energy = Particle_kinetic(p) * p->weight / ELEMENTARY_CHARGE;
            double q = species_charge(p->species);
            if (q > 0)
                r.positive = p->weight;
            else if (q < 0)
                r.negative = p->weight;
        }
        if (losses) {
            losses->push_back(r);
        } else {
            std::vector<LossRecord> one{r};
            Simulation_mergelosses(&one);
        }
    }
    Particle_freenearby(p);
}

void Simulation_mergelosses(std::vector<LossRecord>* losses)
{
    for (const LossRecord& r : *losses) {
        double* t = r.cell->rt.losses;
        t[0] += r.weight;
        t[1] += r.energy;
        t[2] += r.positive;
        t[3] += r.negative;
    }
    losses->clear();
}

namespace {

// A loss of the worker's current record in its current step.
void lose(Particle* p, Cell* cell, StepWorker* w)
{
    std::vector<LossRecord>* losses = w ? w->losses : nullptr;
    const size_t before = losses ? losses->size() : 0;
    lostparticlein(p, cell, losses);
    if (losses && losses->size() > before) {
        losses->back().step = w->step;
        losses->back().who = w->who;
    }
}

// Steps 1 to 3 of a sub-step: the cell the particle is in, the bore and the
// scattering material.
struct SubstepStart {
    int index;
    Cell* here;
    const ScatterTable* table;
};

// False when the bore stopped the particle (state set, loss accounted).
bool substepstart(Particle* p, double t0, const ProximityGrid* grid, StepWorker* w, SubstepStart* st)
{
    // 1. The top-level cell the particle is in, by its local arc coordinate.
    int index = p->cellindex < 0 ? 0 : p->cellindex;
    const Segment* seg = nullptr;
    if (grid && !grid->segments.empty()) {
        const int n = (int)grid->segments.size();
        if (index >= n)
            index = n - 1;
        double s, r2;
        Segment_localsquare(grid->segments[(size_t)index], p->x, p->y, p->z, &s, &r2);
        if (s < 0) {
            while (s < 0 && index > 0) {
                index--;
                Segment_localsquare(grid->segments[(size_t)index], p->x, p->y, p->z, &s, &r2);
            }
        } else {
            while (!(s < grid->segments[(size_t)index].length) && index + 1 < n) {
                index++;
                Segment_localsquare(grid->segments[(size_t)index], p->x, p->y, p->z, &s, &r2);
            }
        }
        seg = &grid->segments[(size_t)index];
        // 2. The bore: its radius r = sqrt(r2) beyond it, decided on r2.
        if (seg->bore != 0 && r2 >= seg->bore2) {
            p->state = PARTICLE_STOPPED;
            lose(p, seg->cell, w);
            return false;
        }
    }
    st->index = index;
    st->here = seg ? seg->cell : nullptr;
    const Nearby nb = Particle_nearbylist(p);

    // 3. Scattering material: the last component in the list that holds the point.
    st->table = nullptr;
    for (int i = nb.count - 1; i >= 0; i--) {
        const Cell* c = nb.cells[i];
        const ComponentType* type = c->rt.ctype;
        if (c->rt.scatter && type && type->inmaterial && type->inmaterial(c->rt.rtd, p->x, p->y, p->z, t0)) {
            st->table = (const ScatterTable*)c->rt.scatter;
            break;
        }
    }
    return true;
}

// Steps 5 to 8 of a sub-step, given the particle p1 advanced from t0 to t1. Bit k
// of far set: the k-th component with a field (from the end of the list) is a
// solenoid whose coil the step cannot reach (its intercept would find nothing).
double substepend(Particle* p, const Particle* p1, const SubstepStart& st, double t0, double t1, Simulation* sim,
                  int mode, StepWorker* w, uint32_t far = 0)
{
    const int worker = w ? w->index : 0;
    if (p1->state != 0) {
        Particle_copystate(p, p1);
        lose(p, st.here, w);
        return t1;
    }
    const Nearby nb = Particle_nearbylist(p);
    // 6. Intercepts: the earliest wins; on equal times the one met first in the
    // scan (the later in the list) stays.
    const Particle* result = p1;
    double tresult = t1;
    Particle hit;
    Particle candidate;
    Cell* hitcell = nullptr;
    double best = 9e99;
    for (int i = nb.count - 1, k = 0; i >= 0; i--) {
        Cell* c = nb.cells[i];
        const ComponentType* type = c->rt.ctype;
        if (!type)
            continue;
        if (type->fieldat) {
            const bool unreachable = far != 0 && k < 32 && (far >> k & 1) && type == &solenoid_type;
            k++;
            if (unreachable)
                continue;
        }
        auto fn = type->intercept;
        if (mode == STEP_SYNC)
            fn = type == &rf_type ? syncintercept : nullptr;
        if (!fn)
            continue;
        double tc;
        if (fn(c->rt.rtd, p, p1, t0, t1, worker, st.table, sim, &candidate, &tc) && tc < best) {
            best = tc;
            Particle_copystate(&hit, &candidate);
            result = &hit;
            tresult = tc;
            hitcell = c;
        }
    }
    Particle_copystate(p, result);
    // 7. A fate from the intercept.
    if (p->state != 0)
        lose(p, hitcell, w);
    // 8. The cell of step 1.
    p->cellindex = st.index;
    return tresult;
}

} // namespace

double Simulation_substep(Particle* p, double t0, double t1, const ProximityGrid* grid, Simulation* sim, int mode,
                          StepWorker* w)
{
    SubstepStart st;
    if (!substepstart(p, t0, grid, w, &st))
        return t0;
    // 4. The particle advanced over the whole sub-step.
    Particle p1;
    Particle_copystate(&p1, p);
    Particle_advance(&p1, Particle_nearbylist(p), t0, t1 - t0, st.table);
    return substepend(p, &p1, st, t0, t1, sim, mode, w);
}

namespace {

// What a chunk's step keeps of a record in the lane batch.
struct Pending {
    uint64_t who; // as LossRecord::who
    SubstepStart start;
};

// The chunk's records through one step: the full first sub-steps of those whose
// fields are solenoids' alone go in lanes, the rest on the scalar path. In
// scattering material the rounds of the scattering advance run lane by lane,
// each particle's draws in the scalar path's order, and the integrator steps of
// the rounds in lanes, each lane at its own time and with its own step.
struct ChunkStep {
    Simulation* sim;
    const ProximityGrid* grid;
    const BlockSteps* b;
    StepWorker* w;
    Particle* records;
    std::vector<Particle>* made;
    int32_t j;
    double t, tend;
    bool refresh;
    bool active = false;
    uint64_t progress = 0;
    LaneBatch batch;
    Pending pending[LANES_MAX];
    int nmatter = 0; // records in material, with the particle each advances and its rounds
    Pending matter[LANES_MAX];
    Particle moved[LANES_MAX];
    ScatterRounds rounds[LANES_MAX];
    LaneBatch run; // the integrator steps of the rounds under way

    Particle* recordof(uint64_t who) { return who & MADE_BIT ? &(*made)[(size_t)(who & ~MADE_BIT)] : &records[who]; }

    // The rest of the record's step from t0: sub-steps, refresh, decays, the notes.
    void finish(Particle* p, double t0, uint64_t who)
    {
        w->who = who;
        while (t0 < tend && p->state == 0)
            t0 = Simulation_substep(p, t0, tend, grid, sim, b->mode, w);
        if (p->state == 0) {
            if (refresh && grid)
                Particle_nearbyfrom(p, grid);
            if (b->decays && p->decaysleft != 0 && p->decaytime <= p->propertime) {
                Particle_decaycheck(p, w->index, sim, made);
                while (w->made->size() < made->size())
                    w->made->push_back(MadeInfo{j, NEVER_ENDED, who});
            }
        }
        if (p->state == 0)
            active = true;
        else if (who & MADE_BIT)
            (*w->made)[(size_t)(who & ~MADE_BIT)].ended = j;
        else
            w->ended[who] = j;
    }

    // No decay of a batch's records may move the products among them.
    void roomforproducts()
    {
        if (made->capacity() < made->size() + (size_t)LANES_MAX * DECAY_MAXPRODUCTS)
            made->reserve(2 * made->capacity() + (size_t)LANES_MAX * DECAY_MAXPRODUCTS);
    }

    void flushmatter()
    {
        if (nmatter == 0)
            return;
        int live[LANES_MAX], nlive = 0;
        for (int i = 0; i < nmatter; i++) {
            Particle_copystate(&moved[i], recordof(matter[i].who));
            ScatterRounds_start(&rounds[i], &moved[i], t, tend - t, matter[i].start.table);
            if (Particle_scatterround(&moved[i], &rounds[i]))
                live[nlive++] = i;
        }
        run.perlane = true;
        while (nlive > 0) {
            run.n = 0;
            for (int q = 0; q < nlive; q++) {
                const int i = live[q];
                lanes_addat(&run, &moved[i], Particle_nearbylist(recordof(matter[i].who)), rounds[i].t,
                            rounds[i].dt);
            }
            lanes_rk4(&run);
            int kept = 0;
            for (int q = 0; q < nlive; q++) {
                const int i = live[q];
                lanes_store(&run, q, &moved[i]);
                if (Particle_scatterafter(&moved[i], &rounds[i]) && Particle_scatterround(&moved[i], &rounds[i]))
                    live[kept++] = i;
            }
            nlive = kept;
        }
        w->lanesteps += (uint64_t)nmatter;
        roomforproducts();
        for (int i = 0; i < nmatter; i++) {
            const Pending& q = matter[i];
            Particle* p = recordof(q.who);
            w->who = q.who;
            finish(p, substepend(p, &moved[i], q.start, t, tend, sim, b->mode, w), q.who);
        }
        nmatter = 0;
    }

    void flush()
    {
        if (batch.n == 0)
            return;
        lanes_rk4(&batch);
        w->lanesteps += (uint64_t)batch.n;
        roomforproducts();
        for (int i = 0; i < batch.n; i++) {
            const Pending& q = pending[i];
            Particle* p = recordof(q.who);
            // No solenoid's coil in reach and no other component that intercepts
            // in either mode: the sub-step ends where the lane took the particle
            // (as substepend's scan would find), so the lane's values go straight in.
            const uint32_t all = batch.ncomp[i] >= 32 ? ~0u : (1u << batch.ncomp[i]) - 1;
            if ((batch.far[i] & all) == all && !batch.others[i]) {
                lanes_store(&batch, i, p);
                p->cellindex = q.start.index;
                finish(p, tend, q.who);
                continue;
            }
            Particle p1;
            Particle_copystate(&p1, p);
            lanes_store(&batch, i, &p1);
            w->who = q.who;
            finish(p, substepend(p, &p1, q.start, t, tend, sim, b->mode, w, batch.far[i]), q.who);
        }
        batch.n = 0;
    }

    void record(uint64_t who)
    {
        Particle* p = recordof(who);
        if (p->state != 0)
            return;
        if (p->releasetime > tend) { // not released before the step ends
            active = true;
            return;
        }
        progress++;
        const double t0 = std::max(t, p->releasetime);
        if (t0 == t && !lanesoff) {
            w->who = who;
            SubstepStart st;
            if (!substepstart(p, t0, grid, w, &st)) {
                finish(p, t0, who);
                return;
            }
            if (!st.table && lanes_add(&batch, p, Particle_nearbylist(p))) {
                pending[batch.n - 1] = Pending{who, st};
                if (batch.n == LANES_MAX)
                    flush();
                return;
            }
            if (st.table && scatteradvance == Particle_scatter && lanes_fit(Particle_nearbylist(p))) {
                matter[nmatter++] = Pending{who, st};
                if (nmatter == LANES_MAX)
                    flushmatter();
                return;
            }
            Particle p1;
            Particle_copystate(&p1, p);
            Particle_advance(&p1, Particle_nearbylist(p), t0, tend - t0, st.table);
            finish(p, substepend(p, &p1, st, t0, tend, sim, b->mode, w), who);
            return;
        }
        finish(p, t0, who);
    }
};

} // namespace

void Simulation_advancechunk(Simulation* sim, size_t first, size_t last, const BlockSteps& b, StepWorker* w)
{
    const ProximityGrid* grid = ProximityGrid_of(sim->machine);
    if (!sim->machine) {
        for (int j = 0; j < b.count; j++)
            if (b.refresh[j]) {
                printmessage("[FATAL] bl is NULL in Simulation_advance_t");
                return;
            }
    }
    std::vector<Particle>& made = *w->newparticles;
    const size_t firstproduct = made.size();
    ChunkStep cs;
    cs.sim = sim;
    cs.grid = grid;
    cs.b = &b;
    cs.w = w;
    cs.records = sim->particles.records.data();
    cs.made = &made;
    for (int j = 0; j < b.count; j++) {
        cs.j = w->step = j;
        cs.t = b.times[j];
        cs.tend = b.times[j + 1];
        cs.refresh = b.refresh[j] != 0;
        cs.active = false;
        cs.progress = 0;
        cs.batch.n = 0;
        cs.batch.t = cs.t;
        cs.batch.h = cs.tend - cs.t;
        const size_t products = made.size(); // those made in earlier steps
        for (size_t i = first; i < last; i++)
            cs.record(i);
        for (size_t q = firstproduct; q < products; q++) {
            // A decay appends to the list that holds the decaying product.
            if (made.capacity() < made.size() + DECAY_MAXPRODUCTS)
                made.reserve(2 * made.capacity() + 64);
            cs.record(MADE_BIT | q);
        }
        cs.flush();
        cs.flushmatter();
        w->progress[j] += cs.progress;
        if (made.size() > products)
            cs.active = true;
        if (!cs.active)
            break;
        w->lastactive = std::max(w->lastactive, j);
    }
}

void Simulation_mergenew(Simulation* sim, std::vector<Particle>* lists, int nlists)
{
    size_t k = 0;
    for (int i = 0; i < nlists; i++)
        k += lists[i].size();
    if (k == 0)
        return;
    std::vector<Particle>& r = sim->particles.records;
    size_t at = Simulation_makeroom(sim, k);
    for (int i = 0; i < nlists; i++) {
        for (Particle& n : lists[i])
            r[at++] = std::move(n);
        lists[i].clear();
    }
    sim->particles.activeend += k;
}

size_t Simulation_makeroom(Simulation* sim, size_t k)
{
    std::vector<Particle>& r = sim->particles.records;
    const size_t activeend = sim->particles.activeend;
    if (k == 0)
        return activeend;
    const size_t size = r.size();
    const size_t finished = size - activeend;
    if (r.capacity() < size + k)
        r.reserve(r.capacity() + k + 5000);
    if (k >= finished) {
        r.resize(size + k);
        for (size_t q = size; q-- > activeend;)
            r[q + k] = std::move(r[q]);
    } else {
        for (size_t q = 0; q < k; q++)
            r.push_back(std::move(r[activeend + q]));
    }
    return activeend;
}

namespace {

// One move of the compaction: the ended record i (below j) takes the active record
// j. A fully decayed record disappears: the store's last record fills j and the
// store shrinks (when j was the last record it is gone, and the scan goes on below
// it); any other ended record swaps places with j.
void fillgap(std::vector<Particle>& r, long i, long* j, void (*moved)(void*, size_t, size_t), void* context)
{
    if (moved)
        moved(context, (size_t)*j, (size_t)i);
    if (r[(size_t)i].state == PARTICLE_DECAYED) {
        Particle_freenearby(&r[(size_t)i]);
        r[(size_t)i] = std::move(r[(size_t)*j]);
        if ((size_t)*j != r.size() - 1)
            r[(size_t)*j] = std::move(r.back());
        r.pop_back();
        if ((size_t)*j >= r.size())
            (*j)--;
    } else {
        std::swap(r[(size_t)i], r[(size_t)*j]);
    }
}

} // namespace

void Simulation_compact(Simulation* sim)
{
    std::vector<Particle>& r = sim->particles.records;
    long i = 0, j = (long)sim->particles.activeend - 1;
    for (;;) {
        while (i < j && r[(size_t)i].state == 0)
            i++;
        while (j >= 0 && r[(size_t)j].state != 0)
            j--;
        if (i >= j)
            break;
        fillgap(r, i, &j, nullptr, nullptr);
    }
    sim->particles.activeend = (size_t)(j + 1);
}

void Simulation_compactholes(Simulation* sim, const std::vector<size_t>& holes)
{
    Simulation_compactholes(sim, holes, nullptr, nullptr);
}

void Simulation_compactholes(Simulation* sim, const std::vector<size_t>& holes, void (*moved)(void*, size_t, size_t),
                             void* context)
{
    std::vector<Particle>& r = sim->particles.records;
    long j = (long)sim->particles.activeend - 1;
    size_t next = 0;
    for (;;) {
        // Records below j change only where i stops, so the scan from the start
        // meets exactly the listed records, in order, and stops at j without one.
        long i = next < holes.size() && (long)holes[next] < j ? (long)holes[next++] : j;
        while (j >= 0 && r[(size_t)j].state != 0)
            j--;
        if (i >= j)
            break;
        fillgap(r, i, &j, moved, context);
    }
    sim->particles.activeend = (size_t)(j + 1);
}

double Particle_arcposition(const Particle* p)
{
    const Cell* bl = p->beamline;
    if (!bl || p->cellindex < 0 || p->cellindex >= Cell_count(bl))
        return -9e99;
    const ProximityGrid* grid = ProximityGrid_of(bl);
    double s, r;
    if (grid && (size_t)p->cellindex < grid->segments.size()) {
        const Segment& g = grid->segments[(size_t)p->cellindex];
        Segment_local(g, p->x, p->y, p->z, &s, &r);
        return g.s + s;
    }
    Segment g = Segment_of(bl->children[(size_t)p->cellindex]);
    Segment_local(g, p->x, p->y, p->z, &s, &r);
    return g.s + s;
}
