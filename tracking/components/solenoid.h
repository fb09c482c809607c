// The "solenoid" component type (solenoid: current sheet field to third order off axis, coils that stop particles).
#pragma once
#include "tracking/componenttype.h"

// Bytes of run-time data of this type.
constexpr int SOLENOID_RTD_BYTES = 120;

extern const ComponentType solenoid_type;
