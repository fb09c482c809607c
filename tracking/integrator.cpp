// The charge-to-mass table, the scattering hook and the crossing-time finder.
#include "tracking/integrator.h"

#include <atomic>
#include <cmath>

// Gives the integrator its charge-to-mass lookup and finds when a particle crosses a surface. The
// lookup reads a table published through an atomic pointer, built on first use. The finder narrows
// a time bracket by advancing copies of the particle through Particle_advance, which goes through
// scatteradvance when that is set and a table is given, else through plain RK4.
ScatterAdvance scatteradvance = nullptr;
thread_local bool scatterdeterministic = false;

namespace {

struct ChargePerMass {
    double v[SPECIES_COUNT];
    ChargePerMass()
    {
        species_build();
        // A species without positive mass gets 0, which also avoids a division by zero; its U then
        // feels no field.
        for (int i = 0; i < SPECIES_COUNT; i++)
            v[i] = species_mass(i) > 0 ? species_charge(i) / species_mass(i) : 0;
    }
};

std::atomic<const double*> chargepermass{nullptr}; // the table once built

double lookup(const double* v, int species) { return species >= 0 && species < SPECIES_COUNT ? v[species] : 0; }

// The function-local static is constructed once even if several threads arrive together; the
// release store pairs with the acquire load, so a thread that sees the pointer also sees the
// filled table.
[[gnu::noinline, gnu::cold]] double buildandlookup(int species)
{
    static const ChargePerMass table;
    chargepermass.store(table.v, std::memory_order_release);
    return lookup(table.v, species);
}

} // namespace

// The lookup on every step is a leaf; the first call builds the table out of line.
double species_chargepermass(int species)
{
    const double* v = chargepermass.load(std::memory_order_acquire);
    if (!v)
        return buildandlookup(species);
    return lookup(v, species);
}

bool crossingtime(const Particle* p0, double t0, const Particle* p1, double t1, SurfaceFn f, const void* ctx,
                  const ScatterTable* table, Particle* out, double* tout)
{
    // Points into p0's own list, so that list must stay unchanged until the search ends; the local
    // copies below carry no list.
    const Nearby nb = Particle_nearbylist(p0);
    double f0 = f(ctx, p0), f1 = f(ctx, p1);
    if (f0 * f1 > 0) {
        Particle_copystate(out, p1);
        *tout = t1;
        return false;
    }
    // dir makes f * dir rise across the bracket. A probe exactly on the surface counts as the
    // lower end, so a probe that becomes the upper end lies strictly past it.
    const double dir = f0 >= f1 ? -1 : 1;
    // The bracket: its two ends and the lower end as it was when the round began.
    Particle lo, hi, start, x;
    Particle_copystate(&lo, p0);
    Particle_copystate(&hi, p1);
    double tlo = t0, thi = t1, flo = f0, fhi = f1;
    double tstart = t0;
    auto probe = [&](double tau) {
        // Each probe restarts from the round's lower end, stream position included, so the result
        // for tau does not depend on earlier probes in the round.
        Particle_copystate(&x, &start);
        Particle_advance(&x, nb, tstart, tau - tstart, table);
        double fx = f(ctx, &x);
        if (fx * dir <= 0) {
            Particle_copystate(&lo, &x);
            tlo = tau;
            flo = fx;
        } else {
            Particle_copystate(&hi, &x);
            thi = tau;
            fhi = fx;
        }
        return fx;
    };
    auto inside = [&](double tau) { return tlo < tau && tau < thi; };
    for (int round = 1; round <= 199; round++) {
        Particle_copystate(&start, &lo);
        tstart = tlo;
        const double tlo0 = tlo, thi0 = thi, flo0 = flo, fhi0 = fhi;
        double ts = (tlo * fhi - thi * flo) / (fhi - flo);
        if (tlo < ts && ts < thi) {
            double fs = probe(ts);
            // Twice the Newton step with the secant slope, meant to land beyond the root and close
            // the bracket from the other side. With times 0 and 1, f = -1 and 3, ts is 0.25; if fs
            // = 0.1, t2 = 0.25 - 0.2 / 4 = 0.2.
            double t2 = ts - 2 * fs * (thi0 - tlo0) / (fhi0 - flo0);
            if (inside(t2))
                probe(t2);
        } else if (ts == tlo || ts == thi) {
            // The secant point fell on an end, as when f is 0 there; probe a little inside that
            // end instead. For a bracket from 0 to 1 the step is about 1.4e-9.
            double step = std::sqrt(2e-18 * (std::fabs(tlo) + std::fabs(thi)) * (thi - tlo));
            double tn = ts != tlo ? thi - step : tlo + step;
            if (inside(tn))
                probe(tn);
        }
        double tm = 0.5 * (tlo + thi);
        // No double lies strictly between the ends, so the bracket cannot shrink further. The
        // result is false only if the interval was empty from the start, t0 >= t1.
        if (!inside(tm)) {
            Particle_copystate(out, &hi);
            *tout = thi;
            return t0 < thi;
        }
        probe(tm);
    }
    Particle_copystate(out, &hi);
    *tout = thi;
    return true;
}
