// The "bmagnet" component type (bending magnet: field maps).
#pragma once
#include "tracking/componenttype.h"

// Bytes of run-time data of this type.
constexpr int BMAGNET_RTD_BYTES = 56;

extern const ComponentType bmagnet_type;
