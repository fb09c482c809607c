// Sub-steps, losses, the merge of decay products, compaction and the arc position.
#include "tracking/step.h"

#include "core/messages.h"
#include "tracking/components/blockage.h"
#include "tracking/components/rf.h"
#include "tracking/components/rodsource.h"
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

// The crossings of a component type's material faces that its intercept does
// not cut at (see Blockage_materialfaces); none for a type whose intercept ends
// the particle at every face (the solenoid's coil) or that holds no material.
using MaterialFaces = bool (*)(const void* rtd, const Particle* p0, const Particle* p1, double t0, double t1,
                               const ScatterTable* scatter, bool all, Particle* out, double* tout);
MaterialFaces materialfaces(const ComponentType* type)
{
    if (type == &blockage_type)
        return Blockage_materialfaces;
    if (type == &rodsource_type)
        return RodSource_materialfaces;
    return nullptr;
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
            const bool unreachable = far != 0 && k < 32 && (far >> k & 1) && type->reachpretest;
            k++;
            if (unreachable)
                continue;
        }
        auto fn = type->intercept;
        if (mode == STEP_SYNC)
            fn = type->rfsync ? syncintercept : nullptr;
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
    // Faces of material: the sub-step also ends where the particle enters or
    // leaves a component's material (state unchanged), so that its path in
    // material does not depend on where the faces fall in the step. An earlier
    // intercept stays; so does one at the same time.
    for (int i = nb.count - 1; i >= 0; i--) {
        const Cell* c = nb.cells[i];
        if (!c->rt.scatter)
            continue;
        const MaterialFaces fn = materialfaces(c->rt.ctype);
        double tc;
        if (fn && fn(c->rt.rtd, p, p1, t0, t1, st.table, mode == STEP_SYNC, &candidate, &tc) && tc < best) {
            best = tc;
            Particle_copystate(&hit, &candidate);
            result = &hit;
            tresult = tc;
            hitcell = st.here; // a loss on the way (scattering out of range) is the cell's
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

    // Records kept in lanes from step to step: those whose list holds solenoids
    // and components that neither intercept nor hold material, and whose last step
    // went whole in lanes. Their store records are stale while they are kept; a
    // record leaves (written back) when its cell or the bore would act, when an
    // intercept may find something, when a decay or a refresh is due, and at the
    // block's end. The order in which a step's records are advanced changes no
    // bits: each is advanced alone, and the block's merge orders its events.
    static constexpr int KEPT_BATCHES = 4, KEPT_MAX = KEPT_BATCHES * LANES_MAX;
    int nkept = 0;
    LaneBatch keptbatch[KEPT_BATCHES];
    LanePack keptpack[KEPT_BATCHES];
    struct Kept {
        uint64_t who;
        const Segment* seg;
        int index;
        double chargepermass, decaytime;
        bool decays;
        int unchecked; // steps to come whose start needs no look at the cell and bore
        int nrods;     // rod targets in the list: tested for their material and reach every step
        const void* rods[2];
        bool rodsout; // this step: no rod can be met
    } keptinfo[KEPT_MAX];

    // Whether a list may be kept in lanes: solenoids, components without a field
    // that neither intercept nor hold material, and up to two rod targets (noted).
    static bool keptlist(Nearby nb, Kept* k)
    {
        k->nrods = 0;
        for (int c = 0; c < nb.count; c++) {
            const Cell* cell = nb.cells[c];
            const ComponentType* type = cell->rt.ctype;
            if (!cell->rt.scatter && !(type && !type->fieldat && type->intercept))
                continue;
            if (type != &rodsource_type || k->nrods == 2)
                return false;
            k->rods[k->nrods++] = cell->rt.rtd;
        }
        return true;
    }
    double reach = 0; // farther than any particle goes in a step of the block, m
    // By record (then by product): MARK_FREE, MARK_KEPT, MARK_ENDED, or the step
    // in which the record was advanced among the kept ones.
    static constexpr int32_t MARK_FREE = -1, MARK_KEPT = -2, MARK_ENDED = -3;
    std::vector<int32_t>* marks;
    size_t first, nrecords, firstproduct;
    // The records a step advances on their own, and those for the next step (no
    // record twice: one advanced in step j is marked j). The order in which a
    // step's records are advanced changes no bits.
    std::vector<uint64_t>*todo, *next;
    std::vector<uint64_t>* returning; // left the kept lanes before the step: advanced in it

    // Record who through step j unless it is kept, ended or advanced in step j
    // already; then on the next step's list unless it ended.
    void advance(uint64_t who)
    {
        int32_t& m = markof(who);
        if (m == MARK_KEPT || m == MARK_ENDED || m == j)
            return;
        m = j;
        // A decay appends to the list that holds the decaying product.
        if (who & MADE_BIT)
            roomfor(1);
        record(who);
        const int32_t after = markof(who);
        if (after != MARK_KEPT && after != MARK_ENDED)
            next->push_back(who);
    }

    int32_t& markof(uint64_t who)
    {
        const size_t at = who & MADE_BIT ? nrecords + (size_t)(who & ~MADE_BIT) - firstproduct : (size_t)who - first;
        if (at >= marks->size())
            marks->resize(std::max(at + 1, 2 * marks->size()), MARK_FREE);
        return (*marks)[at];
    }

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
        if (p->state == 0) {
            active = true;
            return;
        }
        if (who & MADE_BIT)
            (*w->made)[(size_t)(who & ~MADE_BIT)].ended = j;
        else
            w->ended[who] = j;
        markof(who) = MARK_ENDED;
    }

    // Takes record p, whose step ended whole in lanes with nothing in reach, into
    // the kept lanes when its list allows it and there is room.
    void keep(Particle* p, uint64_t who)
    {
        if (nkept == KEPT_MAX || p->state != 0 || !grid || grid->segments.empty())
            return;
        const int index = p->cellindex;
        if (index < 0 || (size_t)index >= grid->segments.size())
            return;
        const Nearby nb = Particle_nearbylist(p);
        Kept k{who, &grid->segments[(size_t)index], index, species_chargepermass(p->species), p->decaytime,
               b->decays && p->decaysleft != 0, 0, 0, {nullptr, nullptr}, false};
        if (!keptlist(nb, &k))
            return;
        probe.n = 0;
        if (!lanes_add(&probe, p, nb))
            return;
        // The lanes are kept in classes by the number of their field components
        // (none, one, more), so that a vector's lanes mostly sum as many fields: the
        // new lane goes at the end of its class, the first lane of each class
        // above moving to the end of its own.
        const int c = laneclass(probe.ncomp[0]);
        int hole = nkept++;
        settle();
        for (int cc = KEPT_CLASSES - 1; cc > c; cc--) {
            const int firstofcc = classend[cc - 1];
            if (firstofcc != hole) {
                movelane(firstofcc, hole);
                hole = firstofcc;
            }
        }
        for (int cc = c; cc < KEPT_CLASSES; cc++)
            classend[cc]++;
        lanes_move(&keptbatch[hole / LANES_MAX], hole % LANES_MAX, &probe, 0);
        keptinfo[hole] = k;
        lanes_packlane(&keptbatch[hole / LANES_MAX], hole % LANES_MAX, &keptpack[hole / LANES_MAX]);
        markof(who) = MARK_KEPT;
    }

    static constexpr int KEPT_CLASSES = 3;
    int classend[KEPT_CLASSES] = {0, 0, 0}; // class c holds lanes [classend[c - 1], classend[c])
    static int laneclass(int ncomp) { return std::min(ncomp, KEPT_CLASSES - 1); }
    // The batches' counts from the number of kept lanes.
    void settle()
    {
        for (int q = 0; q < KEPT_BATCHES; q++)
            keptbatch[q].n = std::clamp(nkept - q * LANES_MAX, 0, LANES_MAX);
    }
    void movelane(int from, int to)
    {
        lanes_move(&keptbatch[to / LANES_MAX], to % LANES_MAX, &keptbatch[from / LANES_MAX], from % LANES_MAX);
        keptinfo[to] = keptinfo[from];
        lanes_packlane(&keptbatch[to / LANES_MAX], to % LANES_MAX, &keptpack[to / LANES_MAX]);
    }

    // Kept lane i back into its record.
    Particle* putback(int i)
    {
        Particle* p = recordof(keptinfo[i].who);
        lanes_store(&keptbatch[i / LANES_MAX], i % LANES_MAX, p);
        return p;
    }
    // Kept lane i leaves: the last lane of its class takes its place, and the
    // last lane of each class above moves into the gap below it. Only lanes from
    // i on move.
    void drop(int i)
    {
        const int c = laneclass(keptbatch[i / LANES_MAX].ncomp[i % LANES_MAX]);
        int hole = i;
        for (int cc = c; cc < KEPT_CLASSES; cc++) {
            const int lastofcc = classend[cc] - 1; // at or after the hole
            if (lastofcc != hole)
                movelane(lastofcc, hole);
            hole = lastofcc;
            classend[cc]--;
        }
        nkept--;
        settle();
        lanes_packlane(&keptbatch[nkept / LANES_MAX], nkept % LANES_MAX, &keptpack[nkept / LANES_MAX]);
    }
    // Every kept record back into the store.
    void putbackall()
    {
        for (int i = 0; i < nkept; i++) {
            putback(i);
            markof(keptinfo[i].who) = MARK_FREE;
        }
        nkept = 0;
        for (int& e : classend)
            e = 0;
    }

    // The refresh of kept lane i after its step (no decay due): its record takes
    // the end point and the new list; false when the lane must leave (its record
    // then holds what the lane had), true when it stays, with the new list's
    // solenoids when they changed.
    bool refreshkept(int i)
    {
        Particle* p = putback(i);
        if (!Particle_nearbyfrom(p, grid))
            return true;
        const Nearby nb = Particle_nearbylist(p);
        if (!keptlist(nb, &keptinfo[i]))
            return false;
        LaneBatch& kb = keptbatch[i / LANES_MAX];
        const int l = i % LANES_MAX;
        probe.n = 0;
        if (!lanes_add(&probe, p, nb))
            return false;
        bool same = kb.ncomp[l] == probe.ncomp[0];
        for (int c = 0; same && c < probe.ncomp[0]; c++)
            same = kb.comp[c][l] == probe.comp[c][0];
        if (same)
            return true;
        if (laneclass(probe.ncomp[0]) != laneclass(kb.ncomp[l]))
            return false;
        kb.ncomp[l] = probe.ncomp[0];
        kb.bends[l] = probe.bends[0];
        for (int c = 0; c < probe.ncomp[0]; c++)
            kb.comp[c][l] = probe.comp[c][0];
        lanes_packlane(&kb, l, &keptpack[i / LANES_MAX]);
        return true;
    }
    LaneBatch probe;

    // Kept lane i leaves before step j: its record is advanced with the others.
    void leavebefore(int i)
    {
        putback(i);
        markof(keptinfo[i].who) = MARK_FREE;
        returning->push_back(keptinfo[i].who);
        drop(i);
    }

    // The kept records through step j. Those whose cell or bore would act leave
    // before the step and are advanced with the others; the rest take the step in
    // lanes, and those that then need more than the lanes give leave after it.
    void stepkept()
    {
        if (nkept == 0)
            return;
        const int n = (int)grid->segments.size();
        for (int i = nkept - 1; i >= 0; i--) {
            Kept& k = keptinfo[i];
            if (k.nrods > 0) {
                // A rod's material leaves the step to the scattering advance.
                const LaneBatch& kb = keptbatch[i / LANES_MAX];
                const int l = i % LANES_MAX;
                bool inrod = false;
                k.rodsout = true;
                for (int r = 0; r < k.nrods; r++) {
                    inrod = inrod || rodsource_type.inmaterial(k.rods[r], kb.x[l], kb.y[l], kb.z[l], t);
                    k.rodsout = k.rodsout && RodSource_outofreachat(k.rods[r], kb.x[l], kb.y[l], kb.z[l], t, tend);
                }
                if (inrod) {
                    leavebefore(i);
                    continue;
                }
            }
            if (k.unchecked > 0) {
                k.unchecked--;
                continue;
            }
            const LaneBatch& kb = keptbatch[i / LANES_MAX];
            const int l = i % LANES_MAX;
            const Segment& g = *k.seg;
            double s, r2;
            Segment_localsquare(g, kb.x[l], kb.y[l], kb.z[l], &s, &r2);
            const bool below = k.index > 0, above = k.index + 1 < n;
            if ((s < 0 && below) || (!(s < g.length) && above) || (g.bore != 0 && r2 >= g.bore2)) {
                leavebefore(i);
                continue;
            }
            // In a straight cell, the steps to come cannot take the particle to
            // the cell's ends or the bore before it has gone as far as the
            // nearest of them (less a margin far above the rounding of s and r).
            if (g.angle == 0) {
                double room = 1e9;
                if (below)
                    room = std::min(room, s);
                if (above)
                    room = std::min(room, g.length - s);
                if (g.bore != 0)
                    room = std::min(room, g.bore - std::sqrt(r2));
                const double steps = (room - 1e-6) / reach;
                k.unchecked = steps >= 1 ? (int)std::min(steps, 1e6) : 0;
            }
        }
        const double h = tend - t;
        for (int q = 0; q * LANES_MAX < nkept; q++) {
            LaneBatch* kb = &keptbatch[q];
            kb->n = std::min(LANES_MAX, nkept - q * LANES_MAX);
            kb->t = t;
            kb->h = h;
            for (int l = 0; l < kb->n; l++)
                kb->k[l] = keptinfo[q * LANES_MAX + l].chargepermass * h;
            kb->save = &keptstart[q];
            lanes_rk4packed(kb, &keptpack[q]);
        }
        w->lanesteps += (uint64_t)nkept;
        progress += (uint64_t)nkept;
        active = true;
        // Leaving after the step: a lane whose end point stands goes back into its
        // record; the end point of one that may meet an intercept is kept aside
        // for the sub-step's end.
        int nleft = 0;
        for (int i = nkept - 1; i >= 0; i--) {
            const LaneBatch& kb = keptbatch[i / LANES_MAX];
            const int l = i % LANES_MAX;
            const uint32_t all = kb.ncomp[l] >= 32 ? ~0u : (1u << kb.ncomp[l]) - 1;
            const Kept& k = keptinfo[i];
            const bool whole = (kb.far[l] & all) == all && (k.nrods == 0 || k.rodsout);
            const bool decay = k.decays && k.decaytime <= kb.propertime[l];
            if (whole && !decay && (!refresh || refreshkept(i)))
                continue;
            leaving[nleft] = Leaving{k.who, whole, k.index, k.seg->cell, kb.far[l]};
            if (whole) {
                putback(i);
            } else {
                // The record takes the step's start point, the lane's end point
                // waits for the sub-step's end.
                Particle* p = recordof(k.who);
                const LaneStart& st = keptstart[i / LANES_MAX];
                p->x = st.x[l];
                p->y = st.y[l];
                p->z = st.z[l];
                p->Ux = st.ux[l];
                p->Uy = st.uy[l];
                p->Uz = st.uz[l];
                p->propertime = st.propertime[l];
                Particle_copystate(&leavingstate[nleft], p);
                lanes_store(&kb, l, &leavingstate[nleft]);
            }
            markof(k.who) = j;
            next->push_back(k.who);
            nleft++;
            drop(i);
        }
        for (int q = 0; q < nleft; q++) {
            const Leaving& e = leaving[q];
            roomfor(1);
            Particle* p = recordof(e.who);
            w->who = e.who;
            if (e.whole) {
                p->cellindex = e.index;
                finish(p, tend, e.who);
            } else {
                const SubstepStart st{e.index, e.here, nullptr};
                finish(p, substepend(p, &leavingstate[q], st, t, tend, sim, b->mode, w, e.far), e.who);
            }
            keep(recordof(e.who), e.who);
        }
    }
    LaneStart keptstart[KEPT_BATCHES]; // the kept lanes at the start of the step
    struct Leaving {
        uint64_t who;
        bool whole;
        int index;
        Cell* here;
        uint32_t far;
    } leaving[KEPT_MAX];
    Particle leavingstate[KEPT_MAX];

    // No decay of the next n records may move the products among them.
    void roomfor(size_t n)
    {
        if (made->capacity() < made->size() + n * DECAY_MAXPRODUCTS)
            made->reserve(2 * made->capacity() + n * DECAY_MAXPRODUCTS);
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
        roomfor(LANES_MAX);
        for (int i = 0; i < nmatter; i++) {
            const Pending& q = matter[i];
            Particle* p = recordof(q.who);
            w->who = q.who;
            finish(p, substepend(p, &moved[i], q.start, t, tend, sim, b->mode, w), q.who);
        }
        nmatter = 0;
    }

    // A component of p's list without a field whose intercept may find something
    // from p's start point this step (a rod source out of reach finds nothing).
    bool othersinreach(const Particle* p) const
    {
        const Nearby nb = Particle_nearbylist(p);
        for (int c = 0; c < nb.count; c++) {
            const ComponentType* type = nb.cells[c]->rt.ctype;
            if (!type || type->fieldat || !type->intercept)
                continue;
            if (type == &rodsource_type && RodSource_outofreach(nb.cells[c]->rt.rtd, p, t, tend))
                continue;
            return true;
        }
        return false;
    }

    void flush()
    {
        if (batch.n == 0)
            return;
        lanes_rk4(&batch);
        w->lanesteps += (uint64_t)batch.n;
        roomfor(LANES_MAX);
        for (int i = 0; i < batch.n; i++) {
            const Pending& q = pending[i];
            Particle* p = recordof(q.who);
            // No solenoid's coil in reach and no other component that can intercept
            // in either mode: the sub-step ends where the lane took the particle
            // (as substepend's scan would find), so the lane's values go straight in.
            const uint32_t all = batch.ncomp[i] >= 32 ? ~0u : (1u << batch.ncomp[i]) - 1;
            if ((batch.far[i] & all) == all && !(batch.others[i] && othersinreach(p))) {
                lanes_store(&batch, i, p);
                p->cellindex = q.start.index;
                finish(p, tend, q.who);
                keep(recordof(q.who), q.who);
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
        if (p->state != 0) {
            markof(who) = MARK_ENDED;
            return;
        }
        if (p->releasetime > tend) { // not released before the step ends
            active = true;
            return;
        }
        progress++;
        const double t0 = std::max(t, p->releasetime);
        if (t0 == t && (w->lanes < 0 ? !lanesoff : w->lanes != 0)) {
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
            if (b.refresh[j])
                fatal("bl is NULL in Simulation_advance_t");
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
    thread_local StepScratch own;
    StepScratch& scratch = w->scratch ? *w->scratch : own;
    std::vector<int32_t>& marks = scratch.marks;
    std::vector<uint64_t>&todo = scratch.todo, &next = scratch.next, &returning = scratch.returning;
    marks.assign(last - first, ChunkStep::MARK_FREE);
    cs.marks = &marks;
    todo.clear();
    for (size_t i = first; i < last; i++)
        todo.push_back(i);
    cs.todo = &todo;
    cs.next = &next;
    cs.returning = &returning;
    cs.first = first;
    cs.nrecords = last - first;
    cs.firstproduct = firstproduct;
    double hmax = 0;
    for (int j = 0; j < b.count; j++)
        hmax = std::max(hmax, b.times[j + 1] - b.times[j]);
    cs.reach = 1.001 * SPEED_OF_LIGHT * hmax + 1e-9;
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
        next.clear();
        returning.clear();
        cs.stepkept();
        for (const uint64_t who : todo)
            cs.advance(who);
        for (const uint64_t who : returning)
            cs.advance(who);
        cs.flush();
        cs.flushmatter();
        for (size_t q = products; q < made.size(); q++)
            next.push_back(MADE_BIT | q);
        todo.swap(next);
        w->progress[j] += cs.progress;
        if (made.size() > products)
            cs.active = true;
        if (!cs.active)
            break;
        w->lastactive = std::max(w->lastactive, j);
    }
    cs.putbackall();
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
