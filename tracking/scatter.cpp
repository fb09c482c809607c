// Scattering tables: loading and sharing by file pattern, the choice of table
// point and the advance of a particle through material.
#include "tracking/scatter.h"

#include "core/messages.h"
#include "core/strings.h"
#include "platform/files.h"
#include "tracking/datafile.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

const char* const scatter_kindname[SCATTER_KINDS] = {"None",      "Nuclear",   "Hard electron", "Soft electron",
                                                     "Resonance", "Discrete", "Cherenkov"};

void (*scatterloadscreen)(const long kindcounts[SCATTER_KINDS], const char* file, int records) = nullptr;

bool scatter_filename(const char* pattern, int k, std::string* out)
{
    out->clear();
    int conversions = 0;
    for (const char* c = pattern; *c; c++) {
        if (*c != '%') {
            out->push_back(*c);
            continue;
        }
        if (c[1] == '%') {
            out->push_back('%');
            c++;
        } else if (c[1] == 'd' && conversions == 0) {
            *out += std::to_string(k);
            conversions++;
            c++;
        } else {
            return false;
        }
    }
    return conversions == 1;
}

namespace {

float float32le(const unsigned char* b)
{
    uint32_t bits = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// The index file's numbers: white space separates them. False when fewer than n lines of four.
bool readindex(const std::string& text, std::vector<ScatterPointData>* points)
{
    const char* c = text.c_str();
    for (ScatterPointData& pt : *points) {
        double v[4];
        for (double& x : v) {
            char* end;
            x = strtod(c, &end);
            if (end == c)
                return false;
            c = end;
        }
        pt.p = v[0];
        pt.mu = v[1];
        pt.sigma2 = v[2];
        pt.tau2 = v[3];
    }
    return true;
}

// The guide's bucket of a positive momentum: its bits without the low mantissa
// bits, which rise with the momentum.
constexpr int GUIDE_BITS = 3;        // buckets per octave: 2^GUIDE_BITS
constexpr uint64_t GUIDE_MAX = 4096; // buckets at most
uint64_t guidebucket(double p)
{
    uint64_t bits;
    memcpy(&bits, &p, sizeof bits);
    return bits >> (52 - GUIDE_BITS);
}

void makeguide(ScatterTable* t)
{
    t->guide.clear();
    for (int i = 0; i < t->N; i++) {
        const double p = t->points[(size_t)i].p;
        if (!(p > 0 && p < HUGE_VAL) || (i > 0 && !(t->points[(size_t)i - 1].p <= p)))
            return;
    }
    if (t->N == 0)
        return;
    const uint64_t first = guidebucket(t->points.front().p), last = guidebucket(t->points.back().p);
    if (last - first >= GUIDE_MAX)
        return;
    t->guidefirst = first;
    t->guide.resize((size_t)(last - first + 1));
    int below = -1;
    for (uint64_t k = first; k <= last; k++) {
        while (below + 1 < t->N && guidebucket(t->points[(size_t)below + 1].p) < k)
            below++;
        t->guide[(size_t)(k - first)] = below;
    }
}

std::vector<std::unique_ptr<ScatterTable>>& cache()
{
    static std::vector<std::unique_ptr<ScatterTable>> tables;
    return tables;
}

} // namespace

std::unique_ptr<ScatterTable> ScatterTable_load(const char* pattern)
{
    std::string name;
    if (!scatter_filename(pattern, 0, &name))
        fatalf("Scattering table name %s must hold one %%d for the file number", pattern);
    auto t = std::make_unique<ScatterTable>();
    t->pattern = pattern;
    std::vector<std::string> files;
    for (int k = 1;; k++) {
        std::string data;
        scatter_filename(pattern, k, &name);
        if (!platform_isfile(name.c_str()) || !platform_readwhole(name.c_str(), data))
            break;
        files.push_back(std::move(data));
    }
    t->N = (int)files.size();
    t->points.resize(files.size());
    for (int k = 1; k <= t->N; k++) {
        scatter_filename(pattern, k, &name);
        const std::string& data = files[(size_t)k - 1];
        ScatterPointData& pt = t->points[(size_t)k - 1];
        const size_t n = data.size() / SCATTER_RECORD_BYTES;
        if (n == 0)
            fatalf("Scattering table file %s holds no event record", name.c_str());
        pt.events.resize(n);
        pt.cumulative.resize(n);
        const unsigned char* b = (const unsigned char*)data.data();
        double sum = 0, lossrate = 0;
        for (size_t j = 0; j < n; j++, b += SCATTER_RECORD_BYTES) {
            ScatterEvent& e = pt.events[j];
            e.rate = float32le(b);
            e.loss = float32le(b + 4);
            e.transverse = float32le(b + 8);
            e.kind = (int8_t)b[12];
            // The free path is drawn from the total rate: a negative or infinite one
            // would never end the advance.
            if (!(e.rate >= 0) || std::isinf(e.rate))
                fatalf("Scattering table file %s: record %zu has a rate of %g per metre, not a finite "
                       "number of at least 0",
                       name.c_str(), j + 1, (double)e.rate);
            sum += e.rate;
            pt.cumulative[j] = sum;
            lossrate += (double)e.rate * e.loss;
            if (e.kind >= 1 && e.kind < SCATTER_KINDS)
                t->kindcounts[e.kind]++;
        }
        pt.M = lossrate; // mu is added once the index is read
        if (displaymode == 0 && scatterloadscreen)
            scatterloadscreen(t->kindcounts, name.c_str(), (int)n);
    }
    if (t->N > 0) {
        scatter_filename(pattern, 0, &name);
        std::string text;
        if (!platform_isfile(name.c_str()) || !platform_readwhole(name.c_str(), text))
            fatalf("Could not open scattering table index %s", name.c_str());
        if (!readindex(text, &t->points))
            fatalf("Scattering table index %s holds fewer than %d lines of four numbers", name.c_str(), t->N);
        for (ScatterPointData& pt : t->points)
            pt.M += pt.mu;
    }
    makeguide(t.get());
    return t;
}

const ScatterTable* scattertable_forpattern(const char* scatterdata)
{
    std::string path;
    if (!datafilepath(scatterdata, &path))
        fatalf("Scattering table name %s is not a file of the data folder", scatterdata ? scatterdata : "");
    for (const auto& t : cache())
        if (strsamei(t->pattern.c_str(), path.c_str()))
            return t.get();
    std::unique_ptr<ScatterTable> t = ScatterTable_load(path.c_str());
    if (!t)
        return nullptr;
    scatteradvance = Particle_scatter;
    cache().push_back(std::move(t));
    return cache().back().get();
}

namespace {

// The particle's next uniform draw, hashrand at its sequence number, from the window.
double nextdraw(Particle* p, HashWindow* w) { return w->rand(p->seed, p->sequence++); }

// ScatterTable_choose with the draw made by draw().
template <class Draw> int choose(const ScatterTable* t, double p, Draw draw)
{
    // lo: the last point at or below p (-1: none), by bisection between points
    // lo and hi; the guide narrows them to p's bucket when p is positive.
    int lo = -1, hi = t->N;
    const size_t buckets = t->guide.size();
    if (buckets > 0 && p > 0) {
        const uint64_t g = guidebucket(p), k = g - t->guidefirst;
        if (g < t->guidefirst) {
            hi = 0;
        } else if (k >= buckets) {
            lo = t->N - 1;
        } else {
            lo = t->guide[(size_t)k];
            hi = k + 1 < buckets ? t->guide[(size_t)k + 1] + 1 : t->N;
        }
    }
    while (lo + 1 < hi) {
        int mid = (lo + hi) / 2;
        if (t->points[(size_t)mid].p > p)
            hi = mid;
        else
            lo = mid;
    }
    if (lo < 0)
        return SCATTER_BELOW;
    if (hi == t->N)
        return SCATTER_ABOVE;
    const double plo = t->points[(size_t)lo].p;
    const double u = (t->points[(size_t)hi].p - plo) * draw();
    return p - plo > u ? hi : lo;
}

} // namespace

int ScatterTable_choose(const ScatterTable* t, double p, Particle* particle)
{
    return choose(t, p, [particle] { return Particle_rand(particle); });
}

namespace {

// A point in the unit ball from three draws per try.
Vec unitball(Particle* p, HashWindow* w)
{
    for (;;) {
        Vec r{2 * nextdraw(p, w) - 1, 2 * nextdraw(p, w) - 1, 2 * nextdraw(p, w) - 1};
        if (Vec_length2(r) <= 1)
            return r;
    }
}

// The part of r at right angles to U (P: the |U| the round began with).
Vec perpendicular(Vec r, Vec U, double P2) { return r - (Vec_dot(r, U) / P2) * U; }

bool choosepoint(const ScatterTable* t, Particle* p, HashWindow* w, double P, double kappa, int* i)
{
    *i = choose(t, kappa * P, [p, w] { return nextdraw(p, w); });
    if (*i == SCATTER_BELOW) {
        p->state = PARTICLE_SCATTERSLOW;
        return false;
    }
    if (*i == SCATTER_ABOVE) {
        p->state = PARTICLE_SCATTERFAST;
        return false;
    }
    return true;
}

} // namespace

void ScatterRounds_start(ScatterRounds* r, const Particle* p, double t, double h, const ScatterTable* table)
{
    r->table = table;
    r->kappa = scatter_kappa(species_mass(p->species));
    r->t = t;
    r->tend = t + h;
    r->draws.fill(p->seed, p->sequence); // mixed while the round's momentum is worked out
}

bool Particle_scatterround(Particle* p, ScatterRounds* r)
{
    // 1. The table point for the momentum at the start of the round.
    const Vec U{p->Ux, p->Uy, p->Uz};
    r->P = Vec_length(U);
    int i;
    if (!choosepoint(r->table, p, &r->draws, r->P, r->kappa, &i))
        return false;
    r->pt = &r->table->points[(size_t)i];
    // 2. Free path to the next discrete event.
    const double u = std::max(1e-8, nextdraw(p, &r->draws));
    const double v = 1 / std::sqrt(1 / (r->P * r->P) + 1 / SPEED_OF_LIGHT2);
    r->L = -std::log(u) / r->pt->cumulative.back();
    r->dt = r->L / v;
    // 3. The rest of the interval when the event lies beyond it (or the
    // total rate is 0 and the path is infinite).
    r->last = false;
    if (!(r->t + r->dt <= r->tend) || scatterdeterministic) {
        r->last = true;
        r->dt = r->tend - r->t;
        r->L = v * r->dt;
    }
    return true;
}

bool Particle_scatterafter(Particle* p, ScatterRounds* r)
{
    const ScatterTable* table = r->table;
    const ScatterPointData& pt = *r->pt;
    const double kappa = r->kappa, P = r->P, L = r->L;
    r->t += r->dt;
    // 5. Continuous loss, straggling and transverse kick over L.
    double H, G, F;
    if (scatterdeterministic) {
        H = -pt.M * L / kappa;
        G = F = 0;
    } else {
        HashGaussStream g{p->seed, &r->draws};
        H = g.gauss(-pt.mu * L, pt.sigma2 * L, p->sequence++) / kappa;
        G = g.gauss(0, pt.tau2 * L, p->sequence++) / kappa;
        F = g.gauss(0, pt.tau2 * L, p->sequence++) / kappa;
    }
    Vec U{p->Ux, p->Uy, p->Uz};
    Vec rp = perpendicular(unitball(p, &r->draws), U, P * P);
    const double rl = Vec_length(rp);
    const double kick = std::sqrt(G * G + F * F);
    U = U + (H / P) * U;
    // The kick turns U only: added at right angles it would lengthen |U| by
    // about P theta^2 / 2, a momentum gain that no loss in the table offsets.
    if (rl > 0 && kick > 0) {
        const double lost = Vec_length(U);
        U = U + (kick / rl) * rp;
        U = (lost / Vec_length(U)) * U;
    }
    p->Ux = U.x;
    p->Uy = U.y;
    p->Uz = U.z;
    // 6.
    if (r->last)
        return false;
    // 7. A discrete event at t.
    const double Pe = Vec_length(U);
    int i;
    if (!choosepoint(table, p, &r->draws, Pe, kappa, &i))
        return false;
    const ScatterPointData& ev = table->points[(size_t)i];
    const double x = ev.cumulative.back() * nextdraw(p, &r->draws);
    int lo = -1, hi = (int)ev.cumulative.size() - 1;
    while (lo + 1 < hi) {
        int mid = (lo + hi) / 2;
        if (ev.cumulative[(size_t)mid] > x)
            hi = mid;
        else
            lo = mid;
    }
    const ScatterEvent& e = ev.events[(size_t)hi];
    const double Q = e.transverse / kappa, D = e.loss / kappa;
    Vec n = perpendicular(unitball(p, &r->draws), U, Pe * Pe);
    const double nl = Vec_length(n);
    n = nl > 0 ? (1 / nl) * n : Vec{0, 0, 0};
    U = U + Q * n - (D / Pe) * U;
    p->Ux = U.x;
    p->Uy = U.y;
    p->Uz = U.z;
    return true;
}

void Particle_scatter(Particle* p, Nearby nb, double t, double h, const ScatterTable* table)
{
    if (!table) {
        Particle_rk4(p, nb, t, h);
        return;
    }
    ScatterRounds r;
    ScatterRounds_start(&r, p, t, h, table);
    do {
        if (!Particle_scatterround(p, &r))
            return;
        // 4. The integrator over the round.
        Particle_rk4(p, nb, r.t, r.dt);
    } while (Particle_scatterafter(p, &r));
}
