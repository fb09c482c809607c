// The Distribution TrialType: a Gaussian search distribution over the genome, its
// mean, per-parameter scale and step size adapted from the Distribution trials that
// the store records. Like every TrialType it is a pure function of the stored
// results and the random stream: nothing is kept between trials; the distribution
// is rebuilt by replaying the store.
//
// The replay is a separable evolution strategy with cumulative step-size
// adaptation. In store order, the results from the first Distribution trial ("#gen"
// 13) on, whatever their TrialType, form generations of lambda = 4 + floor(1.5 ln m)
// (m parameters; half the usual size, so that a few hundred runs make many
// generations); each complete generation moves the
// mean to the weighted recombination of its best mu = lambda / 2, adapts the step
// size from the length of the evolution path, and the per-parameter variances from
// the path (rank one) and the selected steps (rank mu). The new genome is drawn
// around the resulting mean. Levels are used as fractions level / (L - 1) of the
// range; a level at an end of the range counts as the mean of the Gaussian's tail
// beyond that end (what the clamped sample was expected to be), so that the mean
// can move past an end (at most one scale, so that one sample in six still lands
// inside) and most of its samples then land on it. The first mean is the weighted recombination of the best mu results
// stored before the first Distribution trial (the middle of every range when there
// is none), the first step size 0.3.
//
// Beside the per-parameter variances the replay learns a full covariance (rank one
// from the path, rank mu from the selected steps, at the slower rates of a full
// covariance). Where the number of results allows its estimate, the child is drawn
// with its correlations (and the per-parameter scales, which adapt faster), so that
// a long campaign also follows the correlated directions of the design.
//
// Once enough results are stored, the child is not the first sample of the
// distribution but the best of several as a separable quadratic model of the score,
// fitted to the best stored results, rates them (pre-selection): the replay takes
// the child as a sample like any other, and the model, cheap next to a tracker run,
// spares runs on samples that the results already say are poor.
#pragma once
#include "results/optimiser.h"

#include <string>
#include <vector>

// Fewer candidates than this give the empty genome.
enum { DISTRIBUTION_MINCANDIDATES = 4 };
// From this many candidates on, DISTRIBUTION_DRAWS genomes are drawn and the one that
// a score model fitted to the best DISTRIBUTION_MODELRESULTS candidates rates highest
// is the child.
enum { DISTRIBUTION_MODELMIN = 8, DISTRIBUTION_DRAWS = 32, DISTRIBUTION_MODELRESULTS = 200 };
// Up to this many parameters the replay also learns a full covariance; once the replay
// has taken as many results as a mean and a full covariance have free values,
// distribution_fullmin(m) = (m + 1)(m + 2) / 2 (946 for 42 parameters), the child is
// drawn with it.
enum { DISTRIBUTION_FULLMAX = 100 };
size_t distribution_fullmin(size_t parameters);

// The search distribution after the replay (coordinates are fractions of the range).
struct DistributionFit {
    std::vector<std::string> names; // parameters: the best candidate's entries, in its order
    std::vector<double> mean;
    std::vector<double> variance;   // per-parameter variance C (the scale is sigma * sqrt(C))
    std::vector<double> path;       // step-size evolution path
    std::vector<double> covpath;    // covariance evolution path
    std::vector<double> covariance; // full m x m covariance (row major) at the rates of a full one; empty above DISTRIBUTION_FULLMAX
    bool full = false;              // samples take the correlations of the full covariance
    size_t replayed = 0;            // results replayed, from the first Distribution trial on
    double sigma = 0.3;             // step size
    int lambda = 0, mu = 0;         // generation size and parents recombined
    int generations = 0;            // complete generations replayed
    int pending = 0;                // results of the generation still open
};

// A separable quadratic model of the score over the fractions x of the ranges:
// score ~ sum_j (b_j x_j + q_j x_j^2) + constant, fitted by ridge regression on
// standardised terms. Only the order of its predictions is used.
struct ScoreModel {
    std::vector<double> shift, scale; // per term (x_0..x_m-1, then x_0^2..): mean, 1/s.d. (0: constant term)
    std::vector<double> coef;         // per standardised term
};
// The fit over the best `most` candidates (ties: the earlier first); parameters that a
// genome lacks sit in the middle of their range. No terms for no candidates.
ScoreModel scoremodel_fit(const std::vector<Candidate>& candidates, const std::vector<std::string>& names,
                          int most = DISTRIBUTION_MODELRESULTS);
// The model's score for fractions x (one per name of the fit), less its constant.
double scoremodel_predict(const ScoreModel& model, const std::vector<double>& x);

// The replay over the candidates (store order: oldest first).
DistributionFit distribution_fit(const std::vector<Candidate>& candidates);
// A genome drawn from the fit: level = (L - 1) * (mean + sigma * sqrt(C) .* z), z
// standard normal, rounded and clamped; with full set, sqrt(C) .* (A z) in place of
// sqrt(C) .* z, A the Cholesky factor of the full covariance's correlation matrix
// (the same m deviates drawn, the same per-parameter scales).
Genome distribution_sample(const DistributionFit& fit);
// The TrialType: empty genome below DISTRIBUTION_MINCANDIDATES candidates; from
// DISTRIBUTION_MODELMIN on the best rated of DISTRIBUTION_DRAWS samples.
Genome distribution(const std::vector<Candidate>& candidates);
// A standard normal deviate from two frnd draws (Box-Muller).
double normaldeviate();
