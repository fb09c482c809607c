// The ratio table of the TrialTypes with its built-in values.
#include "results/trialratios.h"

namespace {
// TRIALTYPE-TABLE
const int builtin[TRIALTYPE_COUNT] = {0, 3, 3, 3, 3, 3, 3, 1, 3, 1, 1, 1, 1, 200};
} // namespace

// TRIALTYPE-TABLE
const char* const trialtypenames[TRIALTYPE_COUNT] = {
    "Random", "Mutate", "Crossover", "Interpolate", "Extrapolate", "MuSpherical", "MuOne",
    "Extreme", "LocalGrad", "TopoSmooth", "CellDouble", "CellDelete", "CellCommute", "Distribution",
};

int trialtyperatios[TRIALTYPE_COUNT] = {0, 3, 3, 3, 3, 3, 3, 1, 3, 1, 1, 1, 1, 200};

void trialratios_reset()
{
    for (int i = 0; i < TRIALTYPE_COUNT; i++)
        trialtyperatios[i] = builtin[i];
}
