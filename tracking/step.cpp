// Sub-steps, losses, the merge of decay products, compaction and the arc position.
#include "tracking/step.h"

#include "core/messages.h"
#include "tracking/components/rf.h"
#include "tracking/decay.h"
#include "tracking/grid.h"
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

double Simulation_substep(Particle* p, double t0, double t1, const ProximityGrid* grid, Simulation* sim, int mode,
                          StepWorker* w)
{
    std::vector<LossRecord>* losses = w ? w->losses : nullptr;
    const int worker = w ? w->index : 0;
    // 1. The top-level cell the particle is in, by its local arc coordinate.
    int index = p->cellindex < 0 ? 0 : p->cellindex;
    const Segment* seg = nullptr;
    if (grid && !grid->segments.empty()) {
        const int n = (int)grid->segments.size();
        if (index >= n)
            index = n - 1;
        double s, r;
        Segment_local(grid->segments[(size_t)index], p->x, p->y, p->z, &s, &r);
        if (s < 0) {
            while (s < 0 && index > 0) {
                index--;
                Segment_local(grid->segments[(size_t)index], p->x, p->y, p->z, &s, &r);
            }
        } else {
            while (!(s < grid->segments[(size_t)index].length) && index + 1 < n) {
                index++;
                Segment_local(grid->segments[(size_t)index], p->x, p->y, p->z, &s, &r);
            }
        }
        seg = &grid->segments[(size_t)index];
        // 2. The bore.
        if (seg->bore != 0 && seg->bore < r) {
            p->state = PARTICLE_STOPPED;
            lostparticlein(p, seg->cell, losses);
            return t0;
        }
    }
    Cell* here = seg ? seg->cell : nullptr;
    const Nearby nb = Particle_nearbylist(p);

    // 3. Scattering material: the last component in the list that holds the point.
    const ScatterTable* table = nullptr;
    for (int i = nb.count - 1; i >= 0; i--) {
        const Cell* c = nb.cells[i];
        const ComponentType* type = c->rt.ctype;
        if (c->rt.scatter && type && type->inmaterial && type->inmaterial(c->rt.rtd, p->x, p->y, p->z, t0)) {
            table = (const ScatterTable*)c->rt.scatter;
            break;
        }
    }

    // 4. The particle advanced over the whole sub-step.
    Particle p1;
    Particle_copystate(&p1, p);
    Particle_advance(&p1, nb, t0, t1 - t0, table);
    if (p1.state != 0) {
        Particle_copystate(p, &p1);
        lostparticlein(p, here, losses);
        return t1;
    }

    // 6. Intercepts: the earliest wins; on equal times the one met first in the
    // scan (the later in the list) stays.
    const Particle* result = &p1;
    double tresult = t1;
    Particle hit;
    Particle candidate;
    Cell* hitcell = nullptr;
    double best = 9e99;
    for (int i = nb.count - 1; i >= 0; i--) {
        Cell* c = nb.cells[i];
        const ComponentType* type = c->rt.ctype;
        if (!type)
            continue;
        auto fn = type->intercept;
        if (mode == STEP_SYNC)
            fn = type == &rf_type ? syncintercept : nullptr;
        if (!fn)
            continue;
        double tc;
        if (fn(c->rt.rtd, p, &p1, t0, t1, worker, table, sim, &candidate, &tc) && tc < best) {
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
        lostparticlein(p, hitcell, losses);
    // 8. The cell of step 1.
    p->cellindex = index;
    return tresult;
}

namespace {

// One step of record p (state 0) from t to tend: the release test, the sub-steps,
// the nearby refresh when due and the decay check. False when the record is not
// released before the step ends (it is not counted).
inline bool stepone(Particle* p, double t, double tend, bool refresh, const ProximityGrid* grid, Simulation* sim,
                    const BlockSteps& b, StepWorker* w)
{
    if (p->releasetime > tend)
        return false;
    double t0 = std::max(t, p->releasetime);
    while (t0 < tend && p->state == 0)
        t0 = Simulation_substep(p, t0, tend, grid, sim, b.mode, w);
    if (p->state == 0) {
        if (refresh && grid)
            Particle_nearbyfrom(p, grid);
        if (b.decays && p->decaysleft != 0 && p->decaytime <= p->propertime)
            Particle_decaycheck(p, w->index, sim, w->newparticles);
    }
    return true;
}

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
    Particle* records = sim->particles.records.data();
    std::vector<Particle>& made = *w->newparticles;
    std::vector<MadeInfo>& info = *w->made;
    std::vector<LossRecord>& losses = *w->losses;
    const size_t firstproduct = made.size();
    // The losses and products of record who in step j, just now.
    auto note = [&](size_t lossesbefore, int32_t j, uint64_t who) {
        for (size_t k = lossesbefore; k < losses.size(); k++) {
            losses[k].step = j;
            losses[k].who = who;
        }
        while (info.size() < made.size())
            info.push_back(MadeInfo{j, NEVER_ENDED, who});
    };
    for (int j = 0; j < b.count; j++) {
        const double t = b.times[j], tend = b.times[j + 1];
        const bool refresh = b.refresh[j] != 0;
        const size_t products = made.size(); // those made in earlier steps
        uint64_t progress = 0;
        bool active = false;
        for (size_t i = first; i < last; i++) {
            Particle* p = &records[i];
            if (p->state != 0)
                continue;
            const size_t before = losses.size();
            progress += stepone(p, t, tend, refresh, grid, sim, b, w);
            if (p->state != 0)
                w->ended[i] = j;
            else
                active = true;
            note(before, j, i);
        }
        for (size_t q = firstproduct; q < products; q++) {
            if (made[q].state != 0)
                continue;
            // A decay appends to the list that holds the decaying product.
            if (made.capacity() < made.size() + DECAY_MAXPRODUCTS)
                made.reserve(2 * made.capacity() + 64);
            Particle* p = &made[q];
            const size_t before = losses.size();
            progress += stepone(p, t, tend, refresh, grid, sim, b, w);
            if (made[q].state != 0)
                info[q].ended = j;
            else
                active = true;
            note(before, j, MADE_BIT | q);
        }
        w->progress[j] += progress;
        if (made.size() > products)
            active = true;
        if (!active)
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
