// The ratio table of the thirteen TrialTypes: how often each kind of trial is drawn.
// The configuration's "TrialType ratios" line sets it; genome making draws from it.
// TRIALTYPE-TABLE: the names here, in index order, are those of the TrialType table.
#pragma once

enum { TRIALTYPE_COUNT = 13 };

// Name of TrialType i (0 = Random ... 12 = CellCommute).
extern const char* const trialtypenames[TRIALTYPE_COUNT];
// Current ratio of each TrialType, a non-negative integer (built-in values at start).
extern int trialtyperatios[TRIALTYPE_COUNT];
// Puts the built-in ratios back.
void trialratios_reset();
