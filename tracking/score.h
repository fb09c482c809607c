// The score of a finished run from the muons' final states: the percentage of
// muons through (F), falling back smoothly on how far wrong-energy muons missed
// the window (S1) and how far the best muons got (S0).
#pragma once
#include "tracking/simulation.h"

// The parts of the score, for display and tests.
struct ScoreParts {
    double F;  // weight of muons in state "Finished"
    double W;  // weight of muons in state "WrongEnergy"
    double S0; // mean arc position of the furthest muons over the machine length, - 2
    double S1; // mean shortfall of the wrong-energy muons from the window
    double S2; // S1 and S0 blended by W
    double score;
};

// The score (sorts the store by arc position ascending, which it keeps).
double Simulation_score(Simulation* sim);
ScoreParts Simulation_scoreparts(Simulation* sim);
// The standard error of the score from counting: the muons through are a sample of
// the source's particles, so the share F through varies from run to run by about
// sqrt(sum of w^2 over the muons through) (weights normalised to sum 1), times 100
// as the score. 0 where the score is not the share through (F below 0.1 %).
double Simulation_scoreerror(const Simulation* sim);
// The blends on their own: score from F, S2; S2 from W, S1, S0.
double score_blendF(double F, double S2);
double score_blendW(double W, double S1, double S0);
