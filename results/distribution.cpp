// The Distribution TrialType: weighted recombination of the top mu results, their
// covariance (per-parameter scale plus the span of their deviations), and a step
// size replayed from the success of the Distribution trials in the store.
#include "results/distribution.h"

#include "core/numbers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <queue>

namespace {

const int TRIAL = TRIALTYPE_DISTRIBUTION;
const double TARGET = 0.2;   // success rate that keeps the step size
const double DAMPING = 3;    // log-step change per trial is (success - TARGET) / DAMPING
const double SIGMA_START = 150, SIGMA_MIN = 1, SIGMA_MAX = 500; // levels

} // namespace

double normaldeviate()
{
    double u = 1 - frnd(1); // (0, 1]
    double v = frnd(1);
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
}

DistributionFit distribution_fit(const std::vector<Candidate>& cands)
{
    DistributionFit f;
    size_t n = cands.size();
    if (n == 0)
        return f;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cands[a].score > cands[b].score; });

    Genome best = Genome_parse(cands[order[0]].genome->c_str(), false);
    size_t m = (size_t)std::max(0, best.count);
    f.names = best.names;
    if (m == 0)
        return f;
    int mumax = std::max(2, (int)(4 + 3 * std::log((double)m)));
    f.mu = std::max(1, std::min((int)(n / 2), mumax));

    // Weights ln(mu + 1/2) - ln(i), normalised.
    std::vector<double> w((size_t)f.mu);
    for (int i = 0; i < f.mu; i++)
        w[(size_t)i] = std::log(f.mu + 0.5) - std::log(i + 1.0);
    double sum = std::accumulate(w.begin(), w.end(), 0.0);
    for (double& x : w)
        x /= sum;

    // Levels of the top mu (a parameter that a result lacks counts as mid-range).
    const double mid = 0.5 * (Genome_maxlevel(&best) + 1);
    std::vector<std::vector<double>> x((size_t)f.mu, std::vector<double>(m, mid));
    for (int i = 0; i < f.mu; i++) {
        Genome g = Genome_parse(cands[order[(size_t)i]].genome->c_str(), false);
        for (size_t j = 0; j < m; j++) {
            int at = Genome_find(&g, f.names[j].c_str());
            if (at >= 0)
                x[(size_t)i][j] = g.values[(size_t)at];
        }
    }
    f.mean.assign(m, 0.0);
    for (int i = 0; i < f.mu; i++)
        for (size_t j = 0; j < m; j++)
            f.mean[j] += w[(size_t)i] * x[(size_t)i][j];
    f.scale.assign(m, 0.0);
    f.deviations.assign((size_t)f.mu, std::vector<double>(m));
    for (int i = 0; i < f.mu; i++)
        for (size_t j = 0; j < m; j++) {
            double d = x[(size_t)i][j] - f.mean[j];
            f.deviations[(size_t)i][j] = std::sqrt(w[(size_t)i]) * d;
            f.scale[j] += w[(size_t)i] * d * d;
        }
    double meanvariance = 0;
    for (double& s : f.scale) {
        s = std::max(1.0, std::sqrt(s));
        meanvariance += s * s / (double)m;
    }
    // The top mu give the shape only: once they crowd together their spread says
    // nothing about how far to step, which the replayed step size decides.
    f.norm = 1 / std::sqrt(meanvariance);
    // Deviations of mu results span at most mu - 1 directions: the rest of the
    // variance is drawn per parameter.
    f.diagonal = std::clamp(1.0 - (double)(f.mu - 1) / (double)m, 0.2, 1.0);

    // Step size: replay the Distribution trials in store order against the k-th
    // best score of the results stored before each.
    f.rank = std::max(1, f.mu / 3);
    std::priority_queue<double, std::vector<double>, std::greater<double>> top;
    double logsigma = std::log(SIGMA_START);
    for (size_t k = 0; k < n; k++) {
        double s = cands[k].score;
        if ((int)top.size() == f.rank) {
            Genome g = Genome_parse(cands[k].genome->c_str(), true);
            if (Genome_get(&g, "#gen") == TRIAL) {
                bool success = s > top.top();
                f.trials++;
                f.successes += success;
                logsigma = std::clamp(logsigma + ((success ? 1.0 : 0.0) - TARGET) / DAMPING, std::log(SIGMA_MIN),
                                      std::log(SIGMA_MAX));
            }
        }
        top.push(s);
        if ((int)top.size() > f.rank)
            top.pop();
    }
    f.sigma = std::exp(logsigma);
    return f;
}

Genome distribution_sample(const DistributionFit& f)
{
    Genome c;
    Genome_init(&c);
    size_t m = f.mean.size();
    std::vector<double> step(m, 0.0);
    double along = std::sqrt(1 - f.diagonal), per = std::sqrt(f.diagonal);
    for (const std::vector<double>& d : f.deviations) {
        double g = normaldeviate();
        for (size_t j = 0; j < m; j++)
            step[j] += along * g * d[j];
    }
    for (size_t j = 0; j < m; j++) {
        double x = f.mean[j] + f.sigma * f.norm * (step[j] + per * f.scale[j] * normaldeviate());
        x = std::clamp(std::trunc(x == x ? x : 0), -2e9, 2e9);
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
    return distribution_sample(distribution_fit(cands));
}
