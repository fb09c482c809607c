// The "-aperture" component type (apertures: walls, energy windows, moments and output files).
#pragma once
#include "tracking/componenttype.h"

// Bytes of run-time data of this type.
constexpr int APERTURE_RTD_BYTES = 376;

extern const ComponentType aperture_type;
