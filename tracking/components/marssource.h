// The "marssource" component type (MARS source: initial beam read from a MARS-format particle file).
#pragma once
#include "tracking/componenttype.h"

extern const ComponentType marssource_type;
