// The "bmagnet" row of the component-type table. Its operations are
// placeholders until the component itself is built: no field, no interaction,
// no material, nothing drawn, an empty bounding box.
#include "tracking/components/bmagnet.h"

namespace {

void fieldat(const void*, double, double, double, double, double[6]) {}

void drawcomponent(const void*, DrawState*) {}

void initrtd(void*, Cell*) {}

void readcell(Cell*, Simulation*) {}

} // namespace

const ComponentType bmagnet_type = {
    "bmagnet",
    BMAGNET_RTD_BYTES,
    fieldat,
    nullptr,
    nullptr,
    drawcomponent,
    initrtd,
    readcell,
    nullptr,
};
