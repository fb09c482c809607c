// The Distribution TrialType: a Gaussian fitted to the best stored results of the
// lattice, sampled for the new genome. Like every TrialType it is a pure function
// of the stored results and the random stream: the step size is not kept anywhere
// but re-derived from the Distribution trials that the store records.
#pragma once
#include "results/optimiser.h"

#include <string>
#include <vector>

// Fewer candidates than this give the empty genome.
enum { DISTRIBUTION_MINCANDIDATES = 4 };

// The fitted search distribution, in genome levels.
struct DistributionFit {
    std::vector<std::string> names; // parameters: the best candidate's entries, in its order
    std::vector<double> mean;       // weighted recombination of the top mu
    std::vector<double> scale;      // per-parameter spread of the top mu around the mean (at least 1)
    // sqrt(w_i) (x_i - mean) of the top mu: sampled with independent weights they
    // give the top mu's covariance (full rank when mu exceeds the parameter count).
    std::vector<std::vector<double>> deviations;
    double diagonal = 1; // share of the variance drawn per parameter instead of along the deviations
    double norm = 1;     // 1 / the root-mean-square scale: the shape has unit mean variance
    double sigma = 150;  // step size (levels)
    int mu = 0;          // results recombined
    int rank = 1;        // a trial succeeds by beating the rank-th best result before it (mu / 3)
    int trials = 0;      // Distribution trials that the step size was adapted from
    int successes = 0;   // of those, the successful ones
};

// The fit over the candidates (store order: oldest first). The step size starts at
// 150 levels; every Distribution trial ("#gen" 13) with at least `rank` results
// before it changes log(sigma): up by 0.8/3 when it scored above the rank-th best of
// them, down by 0.2/3 otherwise (a success rate of one in five keeps the step),
// within [1, 500] levels.
DistributionFit distribution_fit(const std::vector<Candidate>& candidates);
// A genome drawn from the fit: mean + sigma * norm * (sqrt(1 - diagonal) * sum_i g_i
// deviation_i + sqrt(diagonal) * scale .* h) with g, h standard normal (levels
// truncated and clamped).
Genome distribution_sample(const DistributionFit& fit);
// The TrialType: empty genome below DISTRIBUTION_MINCANDIDATES candidates.
Genome distribution(const std::vector<Candidate>& candidates);
// A standard normal deviate from two frnd draws (Box-Muller).
double normaldeviate();
