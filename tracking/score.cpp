/*
 * Rates a finished run by one number that still ranks runs when almost no muon gets through.
 * Weights are summed by final state, then the store is sorted by arc position to find how far the
 * leading muons came, and two linear blends join the measures without jumps. Scoring reorders the
 * store; the error estimate only reads it.
 */
#include "tracking/score.h"

#include "tracking/grid.h"
#include "tracking/step.h"

#include <algorithm>
#include <cmath>

namespace {

bool ismuon(const Particle& p) { return p.species == MUPLUS || p.species == MUMINUS; }

} // namespace

double score_blendF(double F, double S2)
{
    if (F >= 0.001)
        return 100 * F;
    if (F < 0.0005)
        return S2;
    // Linear between the limits, so the score has no jump: F = 0.00075 gives 0.0375 + S2 / 2.
    return (100 * F * (F - 0.0005) + S2 * (0.001 - F)) / 0.0005;
}

double score_blendW(double W, double S1, double S0)
{
    if (W >= 0.001)
        return S1;
    if (W < 0.0005)
        return S0;
    return (S1 * (W - 0.0005) + S0 * (0.001 - W)) / 0.0005;
}

ScoreParts Simulation_scoreparts(Simulation* sim)
{
    ScoreParts r{};
    std::vector<Particle>& records = sim->particles.records;
    double a = 0, b = 0;
    for (const Particle& p : records) {
        if (!ismuon(p))
            continue;
        if (p.state == PARTICLE_FINISHED)
            r.F += p.weight;
        if (p.state == PARTICLE_WRONGENERGY) {
            r.W += p.weight;
            // In this state both time fields are read as ratios: g = 0.8, or else h = 1.25, adds
            // -0.2 times the weight.
            double g = p.decaytime, h = p.releasetime;
            if (g > 0 && g < 1)
                a += p.weight * (g - 1);
            else if (h > 1)
                a += p.weight * (1 / h - 1);
        }
        // Finished muons enter b but add nothing to a, so they pull S1 towards 0.
        if (p.state == PARTICLE_FINISHED || p.state == PARTICLE_WRONGENERGY)
            b += p.weight;
    }
    r.S1 = b != 0 ? a / b : -1;

    // S0: the store sorted by arc position; equal positions are ordered by
    // identity so the order never depends on how the store was arranged before.
    struct Key {
        double s;
        uint32_t id, seed, sequence;
        size_t at;
    };
    // Positions are taken before any record moves; after the sort and the move, keys[i] describes
    // records[i], which the S0 loop relies on.
    std::vector<Key> keys(records.size());
    for (size_t i = 0; i < records.size(); i++)
        keys[i] = Key{Particle_arcposition(&records[i]), records[i].id, records[i].seed, records[i].sequence, i};
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        if (x.s != y.s)
            return x.s < y.s;
        if (x.id != y.id)
            return x.id < y.id;
        if (x.seed != y.seed)
            return x.seed < y.seed;
        if (x.sequence != y.sequence)
            return x.sequence < y.sequence;
        return x.at < y.at;
    });
    std::vector<Particle> sorted;
    sorted.reserve(records.size());
    for (const Key& k : keys)
        sorted.push_back(std::move(records[k.at]));
    records = std::move(sorted);
    // Sorting mixes active and finished records: none is active any more once a
    // run is scored, and the active end keeps its count for a store that is.
    double sum = 0, sumarc = 0;
    // The muon that brings the sum to 0.001 counts with its full weight.
    for (size_t i = records.size(); i-- > 0 && sum < 0.001;) {
        const Particle& p = records[i];
        if (!ismuon(p))
            continue;
        sum += p.weight;
        sumarc += p.weight * keys[i].s;
    }
    r.S0 = -2;
    const Cell* m = sim->machine;
    if (sum > 0 && m && Cell_count(m) > 0) {
        const Cell* lastcell = m->children.back();
        double end = lastcell->rt.s + Cell_getnum(lastcell, "length");
        // A mean halfway along the machine gives 0.5 - 2 = -1.5.
        r.S0 = (sumarc / sum) / end - 2;
    }
    r.S2 = score_blendW(r.W, r.S1, r.S0);
    r.score = score_blendF(r.F, r.S2);
    return r;
}

double Simulation_score(Simulation* sim) { return Simulation_scoreparts(sim).score; }

double Simulation_scoreerror(const Simulation* sim)
{
    double F = 0, sq = 0;
    for (const Particle& p : sim->particles.records)
        if (ismuon(p) && p.state == PARTICLE_FINISHED) {
            F += p.weight;
            sq += p.weight * p.weight;
        }
    if (F < 0.001)
        return 0;
    // For equal weights this is the binomial error: 250 of 1000 through give F = 0.25, sq =
    // 0.00025 and 1.37. The max keeps a rounded F above 1 from making the root NaN.
    return 100 * std::sqrt(sq * std::max(0.0, 1 - F));
}
