// The "RF" component type (RF cavity: accelerating gaps with synchronised phases).
#pragma once
#include "tracking/componenttype.h"

// Bytes of run-time data of this type.
constexpr int RF_RTD_BYTES = 80;

extern const ComponentType rf_type;
