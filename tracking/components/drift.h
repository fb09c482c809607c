// The "drift" component type: empty space; it uses no run-time data and has no operations.
#pragma once
#include "tracking/componenttype.h"

extern const ComponentType drift_type;
