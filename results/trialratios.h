// The ratio table of the TrialTypes: how often each kind of trial is drawn.
// The configuration's "TrialType ratios" line sets it; genome making draws from it.
// TRIALTYPE-TABLE: the names here, in index order, are those of the TrialType table.
#pragma once

enum {
    TRIALTYPE_DISTRIBUTION = 13, // the Gaussian fitted to the best results; the first added after CellCommute
    TRIALTYPE_COUNT = 14,
};

// Name of TrialType i (0 = Random ... 12 = CellCommute, 13 = Distribution).
extern const char* const trialtypenames[TRIALTYPE_COUNT];
// Current ratio of each TrialType, a non-negative integer (built-in values at start).
extern int trialtyperatios[TRIALTYPE_COUNT];
// Puts the built-in ratios back.
void trialratios_reset();
