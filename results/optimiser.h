// Genome making: a steady-state evolutionary search whose population is the stored
// results of the lattice (the results list and the lattice's sample file). A
// TrialType drawn from the ratio table derives a child from parents picked by
// tournaments; a child equal to a stored genome is made again.
#pragma once
#include "results/result.h"
#include "results/trialratios.h"

#include <vector>

enum {
    TRIALTYPE_SETFROMFILE = -1, // the last candidate's genome (recheck mode)
    TRIALTYPE_CHOOSE = -2,      // draw from the ratio table
};

// One member of the population: a genome text and its score.
struct Candidate {
    const std::string* genome;
    double score;
};

// The new genome for the lattice: TrialType `trialtype` (0..13), SetFromFile (-1), or
// one drawn by the ratios (TRIALTYPE_CHOOSE). Candidates: the list's records of the
// lattice, then "samplefiles/<lattice>.txt" in reverse file order.
Genome makegenome(const ResultList& results, const char* lattice, int trialtype);
// The same over a given population (the piece makegenome runs after gathering it).
Genome makegenomefrom(const std::vector<Candidate>& candidates, const char* lattice, int trialtype);
// A TrialType index by the ratio table, replaced by Random with chance max(1, n)^-0.4
// while the Distribution cannot run (fewer than DISTRIBUTION_MINCANDIDATES candidates,
// or its ratio 0).
int choosetrialtype(int n);
// The parent of a tournament of random size (metadata dropped); the empty genome for
// no candidates. *best, when given, receives the winner's score.
Genome tournament(const std::vector<Candidate>& candidates, double* best = nullptr);
// Two tournaments, the second repeated up to 10 times while both parents are equal.
void twoparents(const std::vector<Candidate>& candidates, Genome* a, Genome* b);
// One child of TrialType t (0..13) without the repeat test.
Genome maketrial(int t, const std::vector<Candidate>& candidates);

// ---- the TrialTypes on given parents (P, or A and B), drawing what each draws ----
Genome mutate(const Genome& p);
Genome crossover(const Genome& a, const Genome& b);
Genome interpolate(const Genome& a, const Genome& b);
Genome extrapolate(const Genome& a, const Genome& b);
// Extrapolate's weight of A, t = 0.5 + 0.25 / (p - 0.5); B's is 1 - t.
double extrapolateweight(float p);
Genome muspherical(const Genome& p);
Genome muone(const Genome& p);
Genome extreme(const Genome& p);
// Extreme's new level for v with exponent e (a level at a limit with e < 1 draws frnd).
double extremelevel(int v, double e);
Genome localgrad(const std::vector<Candidate>& candidates);
Genome toposmooth(const Genome& p);
// CellDouble (10), CellDelete (11), CellCommute (12): family and cell drawn ...
Genome celledit(const Genome& p, int kind);
// ... or given: family prefix x, cell number n.
Genome celleditat(const Genome& p, int kind, const std::string& x, long long n);
