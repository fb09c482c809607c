// The "blockage" component type (blockage: absorbing or scattering solid shapes).
#pragma once
#include "tracking/componenttype.h"

// Bytes of run-time data of this type.
constexpr int BLOCKAGE_RTD_BYTES = 140;

extern const ComponentType blockage_type;
