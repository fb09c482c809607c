// The "rodsource" component type (rod source: a target rod that emits the initial beam from a particle file).
#pragma once
#include "tracking/componenttype.h"

// Bytes of run-time data of this type.
constexpr int RODSOURCE_RTD_BYTES = 48;

extern const ComponentType rodsource_type;
