// Genome making by TrialType. The sequence of random draws of each TrialType is
// part of its behaviour: for a given generator state the child is fixed.
#include "results/optimiser.h"

#include "core/messages.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "results/distribution.h"
#include "results/resultsfile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <numeric>
#include <string>
#include <unordered_map>

namespace {

const int L = 1000; // levels 0 .. L-1 of the three-digit genomes made here

// Stores a level computed as a real number: truncated toward zero, then clamped by Genome_set.
void setlevel(Genome* g, const std::string& name, double x)
{
    // NaN is the one value unequal to itself. It becomes level 0 here, since converting it to an
    // integer is undefined.
    if (!(x == x))
        x = 0;
    // The bounds fit in an int32_t, so the cast is defined even for huge steps, such as those of
    // extrapolate near p = 0.5.
    x = std::clamp(std::trunc(x), -2e9, 2e9);
    Genome_set(g, name.c_str(), (int32_t)x);
}

// The ordinary entries of a genome text, one call per entry, as Genome_parse reads them
// (malformed entries skipped, levels clamped to 0 .. L-1). fn(name, length, level).
template <typename Fn>
void eachentry(const std::string& text, Fn fn)
{
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        const char* semi = (const char*)memchr(p, ';', (size_t)(end - p));
        // An entry counts only once its ';' is found, so a last entry without one is not reported.
        if (!semi)
            return;
        const char* eq = (const char*)memchr(p, '=', (size_t)(semi - p));
        // Entries starting with '#' are metadata and never reach fn, so callers can compare or
        // measure genomes by design entries alone.
        if (eq && eq > p && *p != '#') {
            const char* v = eq + 1;
            while (v < semi && (*v == ' ' || (*v >= '\t' && *v <= '\r')))
                v++;
            bool negative = false;
            if (v < semi && (*v == '+' || *v == '-'))
                negative = *v++ == '-';
            if (v < semi && *v >= '0' && *v <= '9') {
                long long x = 0;
                // The cap keeps x * 10 + 9 far inside long long however many digits follow. The
                // loop still consumes them all, and the level ends at L - 1 anyway.
                for (; v < semi && *v >= '0' && *v <= '9'; v++)
                    x = std::min(x * 10 + (*v - '0'), 1LL << 40);
                if (negative)
                    x = 0;
                fn(p, (size_t)(eq - p), (int)std::min<long long>(x, L - 1));
            }
        }
        p = semi + 1;
    }
}

// Lower-cased names of a genome mapped to their entry index.
struct NameIndex {
    std::unordered_map<std::string, int> map;
    std::string key;
    explicit NameIndex(const Genome& g)
    {
        for (int i = 0; i < g.count; i++)
            map.emplace(g.names[(size_t)i], i); // names are stored lower-cased
    }
    int find(const char* name, size_t n)
    {
        key.assign(name, n);
        for (char& c : key)
            c = lc(c);
        auto it = map.find(key);
        return it == map.end() ? -1 : it->second;
    }
};

// Genome_equal(child, candidate parsed without metadata) for a child whose names are distinct.
bool sameasany(const Genome& child, const std::vector<Candidate>& candidates)
{
    NameIndex index(child);
    // Holds, for each entry of the child, the last candidate that matched it. An entry repeated in
    // a candidate therefore counts once, and nothing needs resetting between candidates.
    std::vector<int> seen((size_t)child.count, -1);
    for (size_t j = 0; j < candidates.size(); j++) {
        int count = 0, matched = 0;
        eachentry(*candidates[j].genome, [&](const char* name, size_t n, int level) {
            count++;
            int i = index.find(name, n);
            if (i >= 0 && child.values[(size_t)i] == level && seen[(size_t)i] != (int)j) {
                seen[(size_t)i] = (int)j;
                matched++;
            }
        });
        // Both counts are needed: matched alone would accept a candidate with extra entries. An
        // empty child equals any candidate that has no ordinary entries.
        if (count == child.count && matched == child.count)
            return true;
    }
    return false;
}

Genome emptygenome()
{
    Genome g;
    Genome_init(&g);
    return g;
}

} // namespace

// ---- the TrialTypes ----

Genome mutate(const Genome& p)
{
    Genome c = emptygenome();
    double s = frnd(1.3);
    // One exponent q serves the whole child. As a^q = L/2 = 500, a change stays within 500 levels,
    // and a larger q makes most changes small. With 10 entries and s = 1, q is 10, and a draw at
    // half of a gives 500 / 2^10, about 0.5 level.
    double q = std::pow((double)p.count, s);
    double a = std::pow(0.5 * L, 1.0 / q);
    for (int i = 0; i < p.count; i++) {
        int sign = rnd(2) * 2 - 1;
        double delta = std::pow(frnd(a), q);
        setlevel(&c, p.names[(size_t)i], sign * delta + p.values[(size_t)i]);
    }
    return c;
}

Genome crossover(const Genome& a, const Genome& b)
{
    Genome c = emptygenome();
    // p is drawn once and is the chance of each entry to come from A, so some children are nearly
    // all A and others nearly all B.
    double p = frnd(1);
    for (int i = 0; i < a.count; i++) {
        int j = Genome_find(&b, a.names[(size_t)i].c_str());
        if (j < 0)
            continue;
        // Drawn only for entries both parents have. Moving it above the test would shift the
        // random stream for every later entry.
        double r = frnd(1);
        setlevel(&c, a.names[(size_t)i], p > r ? a.values[(size_t)i] : b.values[(size_t)j]);
    }
    return c;
}

// Interpolate and Extrapolate: A's level * t + B's level * u for the common entries.
Genome blend(const Genome& a, const Genome& b, double t, double u)
{
    Genome c = emptygenome();
    for (int i = 0; i < a.count; i++) {
        int j = Genome_find(&b, a.names[(size_t)i].c_str());
        if (j >= 0)
            setlevel(&c, a.names[(size_t)i], a.values[(size_t)i] * t + b.values[(size_t)j] * u);
    }
    return c;
}

Genome interpolate(const Genome& a, const Genome& b)
{
    // One weight for all entries puts the child on the straight line between the parents. With p =
    // 0.25, levels 200 and 600 give 50 + 450 = 500.
    float p = (float)frnd(1);
    float q = 1 - p;
    return blend(a, b, p, q);
}

double extrapolateweight(float p)
{
    // For p from 0 to 1 the second term is at least 0.5 in size, so t is at most 0 or at least 1
    // and the child never lies strictly between its parents. p = 0.75 gives t = 1.5 and B's weight
    // -0.5: levels 400 and 300 become 450.
    return 0.5 + 0.25 / ((double)p - 0.5);
}

Genome extrapolate(const Genome& a, const Genome& b)
{
    float p;
    // p = 0.5 would divide by zero in extrapolateweight, so it is drawn again.
    do
        p = (float)frnd(1);
    while (p == 0.5f);
    double t = extrapolateweight(p);
    return blend(a, b, t, 1 - t);
}

Genome muspherical(const Genome& p)
{
    Genome c = emptygenome();
    double s = frnd(1);
    // R is the Euclidean length of the whole step, not the change of one entry. With s = 0.5, R is
    // about 31.6, which over 40 entries is about 5 levels each.
    double R = std::pow((double)L, s);
    std::vector<double> d((size_t)p.count);
    double Q = 0;
    for (double& x : d) {
        x = frnd(2) - 1;
        Q += x * x;
    }
    // Q is 0 when there are no entries or every deviate is 0; the scale then has no effect and
    // only the division must be avoided.
    double scale = Q <= 0 ? 1 : R / std::sqrt(Q);
    for (int i = 0; i < p.count; i++)
        setlevel(&c, p.names[(size_t)i], p.values[(size_t)i] + scale * d[(size_t)i]);
    return c;
}

Genome muone(const Genome& p)
{
    // rnd(p.count) below needs at least one entry to pick from.
    if (p.count == 0)
        return p;
    double s = frnd(1);
    double d = std::pow((double)L, s) * (frnd(2) - 1);
    int k = rnd(p.count);
    Genome c = emptygenome();
    for (int i = 0; i < p.count; i++)
        setlevel(&c, p.names[(size_t)i], p.values[(size_t)i] + (i == k ? d : 0));
    return c;
}

double extremelevel(int v, double e)
{
    // Scales the distance from the middle level 500: e above 1 pushes outward, e between 0 and 1
    // pulls inward. Level 700 becomes 900 with e = 2 and 600 with e = 0.5.
    double x = (v - L / 2) * e;
    // Without the draw, every entry at a limit would be pulled to the same level. With e = 0.5,
    // level 0 gets a random level up to 250, the place where plain scaling would put it.
    if (e < 1 && v == 0)
        return frnd(L / 2 + x);
    if (e < 1 && v == L - 1)
        return L - frnd(L / 2 - x);
    return L / 2 + x;
}

Genome extreme(const Genome& p)
{
    if (p.count == 0)
        return p;
    int m = p.count;
    double s = frnd(1);
    int k = (int)std::floor(std::pow((double)m, s));
    double w = frnd(1.5) - 0.5;
    // w runs from -0.5 to 1. Positive values give e above 1 (w = 0.5 gives 2), the others give e
    // from 0 to 1 (w = -0.25 gives 0.5). The 1e-6 bound keeps 1 / w finite.
    double e = w > 1e-6 ? 1 / w : -2 * w;
    std::vector<double> level(p.values.begin(), p.values.end());
    for (int i = m - 1; i >= 0; i--) {
        // Selection sampling: entry i is taken with chance k / (i + 1), k being the number still
        // to take. Once k equals the entries left, each is taken, so exactly the initial k are
        // changed.
        if (rnd(i + 1) >= k)
            continue;
        k--;
        level[(size_t)i] = extremelevel(p.values[(size_t)i], e);
    }
    Genome c = emptygenome();
    for (int i = 0; i < m; i++)
        setlevel(&c, p.names[(size_t)i], level[(size_t)i]);
    return c;
}

Genome localgrad(const std::vector<Candidate>& cands)
{
    double sc = 0;
    Genome c = tournament(cands, &sc);
    if (c.count == 0)
        return c;
    int n = (int)cands.size(), m = c.count;
    double s = frnd(1);
    // At least 1, so that order.back() below exists, and at most n, the number of candidates there
    // are.
    int K = std::clamp((int)std::floor(std::pow((double)n, s)), 1, n);
    NameIndex index(c);
    std::vector<double> g((size_t)m);
    // Levels of C's entries in a candidate (L/2 when absent, the first occurrence counts).
    std::vector<int> stamp((size_t)m, -1);
    auto levels = [&](int j) {
        std::fill(g.begin(), g.end(), L / 2);
        eachentry(*cands[(size_t)j].genome, [&](const char* name, size_t len, int level) {
            int i = index.find(name, len);
            // stamp marks the entries already read from candidate j, so a repeated name keeps its
            // first level. This relies on j differing from the previous walk's marks.
            if (i >= 0 && stamp[(size_t)i] != j) {
                stamp[(size_t)i] = j;
                g[(size_t)i] = level;
            }
        });
    };
    std::vector<double> dist((size_t)n);
    std::vector<int> order;
    order.reserve((size_t)n);
    char buf[200];
    for (int j = n - 1; j >= 0; j--) {
        if (j % 100 == 0) {
            snprintf(buf, sizeof buf, "TrialType=%s, locating nearby genomes... %d", trialtypenames[8], j);
            printstatus(buf);
        }
        levels(j);
        double D = 0;
        for (int i = 0; i < m; i++) {
            double d = g[(size_t)i] - c.values[(size_t)i];
            D += d * d;
        }
        dist[(size_t)j] = D;
        order.push_back(j);
    }
    // The K nearest, ties in the order the walk met them (which a sorted insertion keeps too).
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dist[(size_t)a] < dist[(size_t)b]; });
    order.resize((size_t)K);
    std::vector<double> num((size_t)m, 0), den((size_t)m, 0);
    // The first walk left candidate numbers in stamp. Without this reset, reading such a candidate
    // again would skip its entries and leave them at L/2.
    std::fill(stamp.begin(), stamp.end(), -1);
    for (int j : order) {
        levels(j);
        double ds = cands[(size_t)j].score - sc;
        for (int i = 0; i < m; i++) {
            double d = g[(size_t)i] - c.values[(size_t)i];
            num[(size_t)i] += ds * d;
            den[(size_t)i] += d * d;
        }
    }
    std::vector<double> G((size_t)m);
    double N = 1e-99;
    for (int i = 0; i < m; i++) {
        // The least-squares slope of score against level on a line through C. Neighbours with d =
        // 10, ds = 2 and d = -20, ds = -4 give 100 / 500 = 0.2. The tiny term makes the slope 0
        // for an entry that no neighbour varies.
        G[(size_t)i] = num[(size_t)i] / (1e-20 + den[(size_t)i]);
        N += G[(size_t)i] * G[(size_t)i];
    }
    double r = frnd(2);
    // The distance of the farthest neighbour used, which is the radius within which the slopes
    // were measured.
    double rho = std::sqrt(dist[(size_t)order.back()]);
    // Half the range of r steps inside that radius, the other half beyond it: r = 0.5 gives rho /
    // 2, r = 1.5 about 2 rho and r = 1.9 about 10 rho. The constant just above 2 keeps the divisor
    // positive.
    double step = r <= 1 ? r * rho : rho / (2.000001 - r);
    Genome child = emptygenome();
    // Dividing by sqrt(N) makes the whole move step long, whatever the units of the score. With
    // all slopes 0 the start value of N avoids 0 / 0 and the child repeats C.
    for (int i = 0; i < m; i++)
        setlevel(&child, c.names[(size_t)i], c.values[(size_t)i] + step / std::sqrt(N) * G[(size_t)i]);
    return child;
}

Genome toposmooth(const Genome& p)
{
    double w = frnd(1);
    Genome c = emptygenome();
    bool any = false;
    char num[32];
    for (int e = 0; e < p.count; e++) {
        const std::string& name = p.names[(size_t)e];
        double sum = 0;
        int count = 0;
        for (size_t i = 0; i < name.size();) {
            if (name[i] < '0' || name[i] > '9') {
                i++;
                continue;
            }
            size_t j = i;
            long long k = 0;
            while (j < name.size() && name[j] >= '0' && name[j] <= '9')
                k = std::min(k * 10 + (name[j++] - '0'), (long long)INT_MAX);
            // Each number in the name is varied on its own: "a3b4" looks for a4b4, a2b4, a3b5 and
            // a3b3. Numbers are printed without leading zeros, so "a09" looks for "a10" and "a8".
            for (long long nb : {k + 1, k - 1}) {
                snprintf(num, sizeof num, "%lld", nb);
                std::string other = name.substr(0, i) + num + name.substr(j);
                int at = Genome_find(&p, other.c_str());
                if (at >= 0) {
                    // Neighbour levels come from the parent, not from the child being built, so
                    // the result does not depend on the order of the entries.
                    sum += p.values[(size_t)at];
                    count++;
                }
            }
            i = j;
        }
        double v = p.values[(size_t)e];
        if (count > 0) {
            any = true;
            // With w = 0.5, a level of 400 whose neighbours are 500 and 700 becomes 200 + 300 =
            // 500.
            setlevel(&c, name, (1 - w) * v + w * (sum / count));
        } else {
            setlevel(&c, name, v);
        }
    }
    // Without a single neighbour the child would be a plain copy of the parent, so the empty
    // genome is returned instead.
    if (!any)
        return emptygenome();
    return c;
}

namespace {

// A name split as family prefix (the text before its first digit), number and rest.
struct CellName {
    bool member = false;
    std::string prefix, rest;
    long long k = 0;
};

// The name as a member of family x: x (case ignored), a number, the rest.
CellName asmember(const std::string& name, const std::string& x)
{
    CellName c;
    if (name.size() <= x.size() || strncasecmp(name.c_str(), x.c_str(), x.size()) != 0)
        return c;
    size_t j = x.size();
    if (name[j] < '0' || name[j] > '9')
        return c;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9')
        c.k = std::min(c.k * 10 + (name[j++] - '0'), (long long)INT_MAX);
    c.member = true;
    // The prefix keeps the spelling of this name, not that of x, so a renumbered entry differs
    // from its source only in the number.
    c.prefix = name.substr(0, x.size());
    c.rest = name.substr(j);
    return c;
}

std::string cellname(const CellName& c, long long k)
{
    return c.prefix + std::to_string(k) + c.rest;
}

} // namespace

namespace {
// These equal the TrialType numbers, because maketrial passes t straight on as the kind.
enum { CELL_DOUBLE = 10, CELL_DELETE = 11, CELL_COMMUTE = 12 };
} // namespace

Genome celledit(const Genome& p, int kind)
{
    std::vector<std::string> families;
    for (const std::string& name : p.names) {
        size_t d = name.find_first_of("0123456789");
        if (d == std::string::npos)
            continue;
        std::string f = name.substr(0, d);
        bool seen = false;
        for (const std::string& q : families)
            seen = seen || strsamei(q.c_str(), f.c_str());
        if (!seen)
            families.push_back(f);
    }
    if (families.empty() || p.count == 0)
        return emptygenome();
    std::string x = families[(size_t)rnd((int)families.size())];
    long long N;
    // Ends because x was taken from one of these names, so at least one member exists. Drawing
    // entries rather than cells favours cells with more entries.
    for (;;) {
        CellName c = asmember(p.names[(size_t)rnd(p.count)], x);
        if (c.member) {
            N = c.k;
            break;
        }
    }
    return celleditat(p, kind, x, N);
}

Genome celleditat(const Genome& p, int kind, const std::string& x, long long N)
{
    long long M = 0;
    if (kind == CELL_COMMUTE) {
        bool below = false, above = false;
        for (const std::string& name : p.names) {
            CellName c = asmember(name, x);
            below = below || (c.member && c.k == N - 1);
            above = above || (c.member && c.k == N + 1);
        }
        if (!below && !above)
            return emptygenome();
        // The cell below is preferred; the one above serves only when there is none below.
        M = below ? N - 1 : N + 1;
    }
    Genome child = emptygenome();
    for (int i = 0; i < p.count; i++) {
        const std::string& name = p.names[(size_t)i];
        int v = p.values[(size_t)i];
        CellName c = asmember(name, x);
        if (!c.member) {
            Genome_set(&child, name.c_str(), v);
            continue;
        }
        switch (kind) {
        case CELL_DOUBLE:
            // Two separate tests, since cell N passes both: it stays and is also copied to N + 1.
            // Doubling cell 2 of 1, 2, 3 gives 1, 2, 2 and 3 as cells 1 to 4.
            if (c.k <= N)
                Genome_set(&child, name.c_str(), v);
            if (c.k >= N)
                Genome_set(&child, cellname(c, c.k + 1).c_str(), v);
            break;
        case CELL_DELETE:
            // Cell N matches neither test and so is left out, while higher cells move down to
            // close the gap.
            if (c.k < N)
                Genome_set(&child, name.c_str(), v);
            else if (c.k > N)
                Genome_set(&child, cellname(c, c.k - 1).c_str(), v);
            break;
        default:
            if (c.k == N)
                Genome_set(&child, cellname(c, M).c_str(), v);
            else if (c.k == M)
                Genome_set(&child, cellname(c, N).c_str(), v);
            else
                Genome_set(&child, name.c_str(), v);
        }
    }
    return child;
}

namespace {

Genome setfromfile(const std::vector<Candidate>& cands, const char* lattice)
{
    if (cands.empty()) {
        printmessagef("[WARNING] Could not find genome for lattice %s, trying random/empty one...",
                      lattice ? lattice : "");
        return emptygenome();
    }
    // In a population gathered by makegenome the last candidate is the first record of the sample
    // file, or the last matching result when that file gives none.
    Genome g = Genome_parse(cands.back().genome->c_str(), true);
    Genome_dropmeta(&g);
    return g;
}

} // namespace

int choosetrialtype(int n)
{
    double S = 0;
    for (int i = 0; i < TRIALTYPE_COUNT; i++)
        S += trialtyperatios[i];
    double r = frnd(S);
    int choice = 0;
    // Each type owns a stretch of S as long as its ratio, so a ratio of 0 is never chosen here. If
    // rounding leaves r at 0 or above to the end, choice stays 0.
    for (int i = TRIALTYPE_COUNT - 1; i >= 0; i--) {
        r -= trialtyperatios[i];
        if (r < 0) {
            choice = i;
            break;
        }
    }
    // A share of Random trials, max(1, n)^-0.4, keeps the other TrialTypes exploring;
    // once the Distribution can run (and is drawn at all), its own spread explores
    // better than a uniform genome, and forced Random trials stop.
    double u = frnd(1);
    bool distribution = trialtyperatios[TRIALTYPE_DISTRIBUTION] > 0 && n >= DISTRIBUTION_MINCANDIDATES;
    // The chance falls slowly with n: it is 1 for n = 1 and 32^-0.4 = 0.25 for n = 32.
    if (!distribution && std::pow((double)std::max(1, n), -0.4) > u)
        choice = 0;
    return choice;
}

Genome tournament(const std::vector<Candidate>& cands, double* best)
{
    int n = (int)cands.size();
    if (n == 0)
        return emptygenome();
    double s = frnd(1.25);
    // T sets the selection pressure. For n = 100, s = 0 gives 1 (a random parent), s = 0.5 gives
    // 9, s = 1 gives 63 and s = 1.25 gives 95 (nearly always the best).
    int T = std::max(1, (int)((1 - std::exp(-std::pow((double)n, s) / n)) * n));
    int start = rnd(n);
    int step = 1;
    if (n >= 2)
        do
            step = 1 + rnd(n - 1);
        while (std::gcd(step, n) != 1);
    int index = start, winner = -1;
    double top = -9e99;
    for (int t = 0; t < T; t++) {
        // The strict comparison lets the first candidate met win a tie, and the random start and
        // step decide which that is.
        if (cands[(size_t)index].score > top) {
            top = cands[(size_t)index].score;
            winner = index;
        }
        index = (int)(((long long)index + step) % n);
    }
    // Reached when no score exceeds -9e99, NaN included; the first entrant then wins so that the
    // index stays valid.
    if (winner < 0)
        winner = start;
    if (best)
        *best = cands[(size_t)winner].score;
    Genome g = Genome_parse(cands[(size_t)winner].genome->c_str(), true);
    Genome_dropmeta(&g);
    return g;
}

void twoparents(const std::vector<Candidate>& cands, Genome* a, Genome* b)
{
    *a = tournament(cands);
    *b = tournament(cands);
    // The limit lets a population of identical genomes through; the two parents may then still be
    // equal.
    for (int i = 0; i < 10 && Genome_equal(a, b); i++)
        *b = tournament(cands);
}

Genome maketrial(int t, const std::vector<Candidate>& cands)
{
    // The least number of candidates for each TrialType, by index. Those from 9 on need none here
    // because they return the empty genome themselves when there is nothing to work on.
    static const int needs[TRIALTYPE_COUNT] = {0, 1, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    int n = (int)cands.size();
    if (t < 0 || t >= TRIALTYPE_COUNT || n < needs[t] || t == 0)
        return emptygenome();
    if (t >= 2 && t <= 4) {
        Genome a, b;
        twoparents(cands, &a, &b);
        return t == 2 ? crossover(a, b) : t == 3 ? interpolate(a, b) : extrapolate(a, b);
    }
    if (t == 8)
        return localgrad(cands);
    if (t == TRIALTYPE_DISTRIBUTION)
        return distribution(cands);
    // Drawn only after the types that pick their own parents have returned, since a tournament
    // here would use up random numbers and change their children.
    Genome p = tournament(cands);
    switch (t) {
    case 1:
        return mutate(p);
    case 5:
        return muspherical(p);
    case 6:
        return muone(p);
    case 7:
        return extreme(p);
    case 9:
        return toposmooth(p);
    default:
        return celledit(p, t);
    }
}

Genome makegenomefrom(const std::vector<Candidate>& cands, const char* lattice, int trialtype)
{
    int t = trialtype == TRIALTYPE_CHOOSE ? choosetrialtype((int)cands.size()) : trialtype;
    const char* name = t == TRIALTYPE_SETFROMFILE ? "SetFromFile" : trialtypenames[std::clamp(t, 0, TRIALTYPE_COUNT - 1)];
    char buf[200];
    snprintf(buf, sizeof buf, "Making new genome, TrialType=%s...", name);
    printmessage(buf);
    Genome child;
    if (t == TRIALTYPE_SETFROMFILE) {
        child = setfromfile(cands, lattice);
    } else {
        for (int attempt = 1;; attempt++) {
            child = maketrial(t, cands);
            // After 100 attempts a repeated child is accepted, because some types can offer
            // nothing new, such as type 0, whose child is always empty.
            if (attempt >= 100 || !sameasany(child, cands))
                break;
        }
        // Set after the comparison: sameasany counts all the child's entries but skips metadata in
        // candidates, so an earlier "#gen" would hide every match.
        Genome_set(&child, "#gen", t);
    }
    snprintf(buf, sizeof buf, "Making new genome, TrialType=%s... Done", name);
    printstatus(buf);
    return child;
}

Genome makegenome(const ResultList& results, const char* lattice, int trialtype)
{
    std::vector<Candidate> cands;
    // Candidates point into results and samples rather than copying the texts, so both lists must
    // stay unchanged until makegenomefrom returns.
    for (const Result& r : results)
        if (Result_islattice(r.text.c_str(), lattice))
            cands.push_back(Candidate{&r.genome, r.score});
    std::string sample = std::string("samplefiles/") + (lattice ? lattice : "") + ".txt";
    ResultList samples = Results_load(sample.c_str(), lattice);
    for (size_t i = samples.size(); i-- > 0;)
        cands.push_back(Candidate{&samples[i].genome, samples[i].score});
    return makegenomefrom(cands, lattice, trialtype);
}
