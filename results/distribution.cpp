// The Distribution TrialType: a separable evolution strategy replayed from the
// Distribution trials of the store.
#include "results/distribution.h"

#include "core/numbers.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

const int TRIAL = TRIALTYPE_DISTRIBUTION;
const double SIGMA_START = 0.3;
const double SIGMA_MIN = 1e-4, SIGMA_MAX = 2;
const double MODEL_RIDGE = 0.003; // ridge of the score model per fitted result

// Fractions of the range of every parameter of the fit, from a genome text (a
// parameter the genome lacks sits in the middle).
std::vector<double> fractions(const std::string& text, const std::vector<std::string>& names)
{
    Genome g = Genome_parse(text.c_str(), false);
    double top = Genome_maxlevel(&g);
    std::vector<double> x(names.size(), 0.5);
    for (size_t j = 0; j < names.size(); j++) {
        int at = Genome_find(&g, names[j].c_str());
        if (at >= 0)
            x[j] = g.values[(size_t)at] / top;
    }
    return x;
}

// Strategy constants of a separable evolution strategy in m dimensions.
struct Strategy {
    std::vector<double> w; // recombination weights of the best mu
    double mueff, cs, ds, cc, c1, cmu, chin;
    double c1full, cmufull; // the rates of a full covariance
    double top = 999;      // the highest level
    explicit Strategy(int m, int mu)
    {
        for (int i = 0; i < mu; i++)
            w.push_back(std::log(mu + 0.5) - std::log(i + 1.0));
        double sum = std::accumulate(w.begin(), w.end(), 0.0), sq = 0;
        for (double& x : w) {
            x /= sum;
            sq += x * x;
        }
        double n = m;
        mueff = 1 / sq;
        cs = (mueff + 2) / (n + mueff + 5);
        ds = 1 + 2 * std::max(0.0, std::sqrt((mueff - 1) / (n + 1)) - 1) + cs;
        cc = (4 + mueff / n) / (n + 4 + 2 * mueff / n);
        double one = 2 / ((n + 1.3) * (n + 1.3) + mueff);
        double rankmu = std::min(1 - one, 2 * (mueff - 2 + 1 / mueff) / ((n + 2) * (n + 2) + mueff));
        // The diagonal learns (n + 2) / 3 times faster than a full covariance would.
        c1 = std::min(1.0, one * (n + 2) / 3);
        cmu = std::min(1 - c1, rankmu * (n + 2) / 3);
        c1full = one;
        cmufull = rankmu;
        chin = std::sqrt(n) * (1 - 1 / (4 * n) + 1 / (21 * n * n));
    }
};

// A level at the end of its range says only that the sample went that far or
// beyond: the step is taken to the mean of the Gaussian's tail past the end (the
// sample's expectation given that it was clamped), so that a mean can move past an
// end of the range, where its samples then land on the end.
double unclamped(double x, double mean, double scale, double top)
{
    double lo = 0.5 / top, hi = 1 - 0.5 / top;
    if (!(scale > 0) || (x > lo && x < hi))
        return x;
    bool upper = x >= hi;
    double a = upper ? (1 - mean) / scale : mean / scale; // distance to the end, in scales
    // phi(a) / (1 - Phi(a)), the tail mean beyond a; for large a about a + 1/a.
    double tail = a > 8 ? a + 1 / a : std::exp(-0.5 * a * a) / std::sqrt(2 * M_PI) / (0.5 * std::erfc(a / std::sqrt(2.0)));
    double beyond = scale * tail;
    return upper ? std::max(x, mean + beyond) : std::min(x, mean - beyond);
}

// One generation's update from its trials (fractions and scores).
void update(DistributionFit* f, const Strategy& s, const std::vector<std::vector<double>>& x,
            const std::vector<double>& score)
{
    size_t m = f->mean.size();
    std::vector<size_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return score[a] > score[b]; });
    std::vector<double> yw(m, 0.0), zw(m, 0.0), rankmu(m, 0.0), y(m);
    const bool full = !f->covariance.empty();
    std::vector<double> rankmufull(full ? m * m : 0, 0.0);
    // A result that another TrialType made may lie far outside the distribution:
    // its step counts with at most the length sqrt(m) + 2m/(m + 2) in units of
    // the scale, about the longest a sample of the distribution takes.
    double longest = std::sqrt((double)m) + 2.0 * m / (m + 2.0);
    for (int i = 0; i < f->mu; i++) {
        const std::vector<double>& xi = x[order[(size_t)i]];
        double length = 0;
        for (size_t j = 0; j < m; j++) {
            double xj = unclamped(xi[j], f->mean[j], f->sigma * std::sqrt(f->variance[j]), s.top);
            y[j] = (xj - f->mean[j]) / f->sigma; // the step the trial took
            length += y[j] * y[j] / f->variance[j];
        }
        double cut = std::min(1.0, longest / std::sqrt(std::max(length, 1e-300)));
        for (size_t j = 0; j < m; j++) {
            double yj = cut * y[j];
            yw[j] += s.w[(size_t)i] * yj;
            zw[j] += s.w[(size_t)i] * yj / std::sqrt(f->variance[j]);
            rankmu[j] += s.w[(size_t)i] * yj * yj;
        }
        if (full)
            for (size_t j = 0; j < m; j++)
                for (size_t k = 0; k <= j; k++)
                    rankmufull[j * m + k] += s.w[(size_t)i] * (cut * y[j]) * (cut * y[k]);
    }
    double a = std::sqrt(s.cs * (2 - s.cs) * s.mueff), norm = 0;
    for (size_t j = 0; j < m; j++) {
        f->mean[j] += f->sigma * yw[j];
        f->path[j] = (1 - s.cs) * f->path[j] + a * zw[j];
        norm += f->path[j] * f->path[j];
    }
    norm = std::sqrt(norm);
    f->generations++;
    bool held = norm / std::sqrt(1 - std::pow(1 - s.cs, 2.0 * f->generations)) < (1.4 + 2 / (m + 1.0)) * s.chin;
    double b = std::sqrt(s.cc * (2 - s.cc) * s.mueff);
    for (size_t j = 0; j < m; j++) {
        f->covpath[j] = (1 - s.cc) * f->covpath[j] + (held ? b * yw[j] : 0);
        double c = f->variance[j];
        c = (1 - s.c1 - s.cmu) * c + s.c1 * (f->covpath[j] * f->covpath[j] + (held ? 0 : s.cc * (2 - s.cc) * c)) +
            s.cmu * rankmu[j];
        f->variance[j] = std::clamp(c, 1e-12, 1e6);
    }
    if (full) {
        const double keep = 1 - s.c1full - s.cmufull, stall = held ? 0 : s.cc * (2 - s.cc);
        for (size_t j = 0; j < m; j++)
            for (size_t k = 0; k <= j; k++) {
                double c = keep * f->covariance[j * m + k] +
                           s.c1full * (f->covpath[j] * f->covpath[k] + stall * f->covariance[j * m + k]) +
                           s.cmufull * rankmufull[j * m + k];
                if (j == k)
                    c = std::clamp(c, 1e-12, 1e6);
                f->covariance[j * m + k] = f->covariance[k * m + j] = c;
            }
    }
    f->sigma = std::clamp(f->sigma * std::exp(s.cs / s.ds * (norm / s.chin - 1)), SIGMA_MIN, SIGMA_MAX);
    // A mean past an end of a range stays within one scale of it: five samples in
    // six land on the end, the sixth still looks back inside.
    for (size_t j = 0; j < m; j++) {
        double scale = f->sigma * std::sqrt(f->variance[j]);
        f->mean[j] = std::clamp(f->mean[j], -scale, 1 + scale);
    }
}

// The weighted recombination of the best (up to mu) of the given results: the
// first mean.
std::vector<double> firstmean(const std::vector<Candidate>& cands, std::vector<size_t> before,
                              const std::vector<std::string>& names, int mu)
{
    std::vector<double> mean(names.size(), 0.5);
    if (before.empty())
        return mean;
    std::stable_sort(before.begin(), before.end(), [&](size_t a, size_t b) { return cands[a].score > cands[b].score; });
    int k = std::min(mu, (int)before.size());
    Strategy s((int)names.size(), k);
    std::fill(mean.begin(), mean.end(), 0.0);
    for (int i = 0; i < k; i++) {
        std::vector<double> x = fractions(*cands[before[(size_t)i]].genome, names);
        for (size_t j = 0; j < names.size(); j++)
            mean[j] += s.w[(size_t)i] * x[j];
    }
    return mean;
}

// The Cholesky factor L of the symmetric positive semi-definite n x n matrix a (row
// major), in place in its lower triangle; a pivot that rounding takes to zero or
// below is kept just above it.
void cholesky(std::vector<double>& a, size_t n)
{
    for (size_t j = 0; j < n; j++) {
        double d = a[j * n + j];
        for (size_t k = 0; k < j; k++)
            d -= a[j * n + k] * a[j * n + k];
        d = std::sqrt(std::max(d, 1e-300));
        a[j * n + j] = d;
        for (size_t i = j + 1; i < n; i++) {
            double v = a[i * n + j];
            for (size_t k = 0; k < j; k++)
                v -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = v / d;
        }
    }
}

// Solves (A + r I) c = b for the symmetric positive semi-definite n x n matrix A (row
// major) by Cholesky, r > 0 keeping it definite.
std::vector<double> ridgesolve(std::vector<double> a, std::vector<double> b, size_t n, double r)
{
    for (size_t i = 0; i < n; i++)
        a[i * n + i] += r;
    cholesky(a, n);
    for (size_t i = 0; i < n; i++) { // L y = b
        for (size_t k = 0; k < i; k++)
            b[i] -= a[i * n + k] * b[k];
        b[i] /= a[i * n + i];
    }
    for (size_t i = n; i-- > 0;) { // L^T c = y
        for (size_t k = i + 1; k < n; k++)
            b[i] -= a[k * n + i] * b[k];
        b[i] /= a[i * n + i];
    }
    return b;
}

// The model's terms for fractions x: x_j, then x_j^2.
void terms(const std::vector<double>& x, std::vector<double>* t)
{
    size_t m = x.size();
    t->resize(2 * m);
    for (size_t j = 0; j < m; j++) {
        (*t)[j] = x[j];
        (*t)[m + j] = x[j] * x[j];
    }
}

int trialtypeof(const std::string& text)
{
    Genome g = Genome_parse(text.c_str(), true);
    return Genome_get(&g, "#gen");
}

} // namespace

double normaldeviate()
{
    double u = 1 - frnd(1); // (0, 1]
    double v = frnd(1);
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
}

ScoreModel scoremodel_fit(const std::vector<Candidate>& cands, const std::vector<std::string>& names, int most)
{
    ScoreModel model;
    std::vector<size_t> order(cands.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cands[a].score > cands[b].score; });
    order.resize(std::min(order.size(), (size_t)std::max(0, most)));
    size_t n = order.size(), p = 2 * names.size();
    if (n == 0 || p == 0)
        return model;
    std::vector<std::vector<double>> rows(n);
    std::vector<double> y(n);
    double ymean = 0;
    for (size_t i = 0; i < n; i++) {
        terms(fractions(*cands[order[i]].genome, names), &rows[i]);
        y[i] = cands[order[i]].score;
        ymean += y[i] / (double)n;
    }
    model.shift.assign(p, 0.0);
    model.scale.assign(p, 0.0);
    for (size_t k = 0; k < p; k++) {
        double mean = 0, var = 0;
        for (size_t i = 0; i < n; i++)
            mean += rows[i][k] / (double)n;
        for (size_t i = 0; i < n; i++)
            var += (rows[i][k] - mean) * (rows[i][k] - mean) / (double)n;
        model.shift[k] = mean;
        model.scale[k] = var > 1e-18 ? 1 / std::sqrt(var) : 0; // a term constant over the fit drops out
    }
    // Normal equations of the standardised terms against the centred scores; the
    // ridge, a small share of the rows, keeps them solvable with fewer rows than
    // terms and damps what a few rows alone would set.
    std::vector<double> ata(p * p, 0.0), aty(p, 0.0), z(p);
    for (size_t i = 0; i < n; i++) {
        for (size_t k = 0; k < p; k++)
            z[k] = (rows[i][k] - model.shift[k]) * model.scale[k];
        for (size_t k = 0; k < p; k++) {
            aty[k] += z[k] * (y[i] - ymean);
            for (size_t l = 0; l <= k; l++)
                ata[k * p + l] += z[k] * z[l];
        }
    }
    for (size_t k = 0; k < p; k++)
        for (size_t l = 0; l < k; l++)
            ata[l * p + k] = ata[k * p + l];
    model.coef = ridgesolve(ata, aty, p, MODEL_RIDGE * (double)n);
    return model;
}

double scoremodel_predict(const ScoreModel& model, const std::vector<double>& x)
{
    std::vector<double> t;
    terms(x, &t);
    double v = 0;
    for (size_t k = 0; k < model.coef.size() && k < t.size(); k++)
        v += model.coef[k] * (t[k] - model.shift[k]) * model.scale[k];
    return v;
}

DistributionFit distribution_fit(const std::vector<Candidate>& cands)
{
    DistributionFit f;
    size_t n = cands.size();
    if (n == 0)
        return f;
    size_t best = 0;
    for (size_t k = 1; k < n; k++)
        if (cands[k].score > cands[best].score)
            best = k;
    f.names = Genome_parse(cands[best].genome->c_str(), false).names;
    size_t m = f.names.size();
    if (m == 0)
        return f;
    f.lambda = 4 + (int)(1.5 * std::log((double)m));
    f.mu = f.lambda / 2;
    Strategy s((int)m, f.mu);
    f.variance.assign(m, 1.0);
    f.path.assign(m, 0.0);
    f.covpath.assign(m, 0.0);
    if (m <= DISTRIBUTION_FULLMAX) {
        f.covariance.assign(m * m, 0.0);
        for (size_t j = 0; j < m; j++)
            f.covariance[j * m + j] = 1;
    }
    f.sigma = SIGMA_START;

    std::vector<std::vector<double>> x;
    std::vector<double> score;
    bool started = false;
    std::vector<size_t> before; // the results stored before the first Distribution trial
    for (size_t k = 0; k < n; k++) {
        bool trial = trialtypeof(*cands[k].genome) == TRIAL;
        if (!trial && !started) {
            before.push_back(k);
            continue;
        }
        if (!started) {
            started = true;
            f.mean = firstmean(cands, before, f.names, f.mu);
        }
        x.push_back(fractions(*cands[k].genome, f.names));
        score.push_back(cands[k].score);
        f.replayed++;
        if ((int)x.size() == f.lambda) {
            update(&f, s, x, score);
            x.clear();
            score.clear();
        }
    }
    if (!started)
        f.mean = firstmean(cands, before, f.names, f.mu);
    f.pending = (int)x.size();
    f.full = !f.covariance.empty() && f.replayed >= distribution_fullmin(m);
    return f;
}

size_t distribution_fullmin(size_t m) { return (m + 1) * (m + 2) / 2; }

Genome distribution_sample(const DistributionFit& f)
{
    Genome c;
    Genome_init(&c);
    double top = Genome_maxlevel(&c);
    const size_t m = f.mean.size();
    // With the full covariance: its correlation matrix's factor applied to the
    // deviates, then the per-parameter scales.
    std::vector<double> z;
    if (f.full) {
        std::vector<double> r(m * m), a(m), w(m);
        for (size_t j = 0; j < m; j++)
            a[j] = std::sqrt(f.covariance[j * m + j]);
        for (size_t j = 0; j < m; j++)
            for (size_t k = 0; k < m; k++)
                r[j * m + k] = f.covariance[j * m + k] / (a[j] * a[k]);
        cholesky(r, m);
        for (size_t j = 0; j < m; j++)
            w[j] = normaldeviate();
        z.assign(m, 0.0);
        for (size_t j = 0; j < m; j++)
            for (size_t k = 0; k <= j; k++)
                z[j] += r[j * m + k] * w[k];
    }
    for (size_t j = 0; j < m; j++) {
        double x = top * (f.mean[j] + f.sigma * std::sqrt(f.variance[j]) * (f.full ? z[j] : normaldeviate()));
        x = std::clamp(std::round(x == x ? x : 0), -2e9, 2e9);
        Genome_set(&c, f.names[j].c_str(), (int32_t)x);
    }
    return c;
}

Genome distribution(const std::vector<Candidate>& cands)
{
    if (cands.size() < DISTRIBUTION_MINCANDIDATES) {
        Genome g;
        Genome_init(&g);
        return g;
    }
    DistributionFit f = distribution_fit(cands);
    // The score model is separable: its choice would keep the children, and so the
    // steps the covariance learns from, along the coordinates.
    if (cands.size() < DISTRIBUTION_MODELMIN || f.full)
        return distribution_sample(f);
    // Pre-selection: of several samples of the distribution, the one the score model
    // of the best results rates highest (levels outside a range rated at its end,
    // where the builder puts them).
    ScoreModel model = scoremodel_fit(cands, f.names);
    Genome best;
    double rating = 0;
    std::vector<double> x(f.names.size());
    for (int k = 0; k < DISTRIBUTION_DRAWS; k++) {
        Genome c = distribution_sample(f);
        double top = Genome_maxlevel(&c);
        for (size_t j = 0; j < x.size(); j++)
            x[j] = std::clamp(c.values[j] / top, 0.0, 1.0);
        double r = scoremodel_predict(model, x);
        if (k == 0 || r > rating) {
            best = c;
            rating = r;
        }
    }
    return best;
}
