// The "blockage" row of the component-type table. Its operations are
// placeholders until the component itself is built: no field, no interaction,
// no material, nothing drawn, an empty bounding box.
#include "tracking/components/blockage.h"

namespace {

bool intercept(void*, const Particle*, const Particle*, double, double, int, const ScatterTable*, Simulation*, Particle*, double*)
{
    return false;
}

bool inmaterial(const void*, double, double, double, double) { return false; }

void drawcomponent(const void*, DrawState*) {}

void initrtd(void*, Cell*) {}

void readcell(Cell*, Simulation*) {}

} // namespace

const ComponentType blockage_type = {
    "blockage",
    BLOCKAGE_RTD_BYTES,
    nullptr,
    intercept,
    inmaterial,
    drawcomponent,
    initrtd,
    readcell,
    nullptr,
};
