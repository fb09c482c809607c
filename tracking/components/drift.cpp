/*
 * Defines the drift row of the component table, with every operation null.
 */
#include "tracking/components/drift.h"

const ComponentType drift_type = {"drift", RTD_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 LANEFIELD_NONE, false, false};
