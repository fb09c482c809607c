// The "-aperture" row of the component-type table. Its operations are
// placeholders until the component itself is built: no field, no interaction,
// no material, nothing drawn, an empty bounding box.
#include "tracking/components/aperture.h"

namespace {

bool intercept(void*, const Particle*, const Particle*, double, double, int, const ScatterTable*, Simulation*, Particle*, double*)
{
    return false;
}

void drawcomponent(const void*, DrawState*) {}

void initrtd(void*, Cell*) {}

void readcell(Cell*, Simulation*) {}

} // namespace

const ComponentType aperture_type = {
    "-aperture",
    APERTURE_RTD_BYTES,
    nullptr,
    intercept,
    nullptr,
    drawcomponent,
    initrtd,
    readcell,
    nullptr,
};
