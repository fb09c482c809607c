// The "rodsource" row of the component-type table. Its operations are
// placeholders until the component itself is built: no field, no interaction,
// no material, nothing drawn, an empty bounding box.
#include "tracking/components/rodsource.h"

namespace {

bool intercept(void*, const Particle*, const Particle*, double, double, int, const ScatterTable*, Simulation*, Particle*, double*)
{
    return false;
}

bool inmaterial(const void*, double, double, double, double) { return false; }

void drawcomponent(const void*, DrawState*) {}

void initrtd(void*, Cell*) {}

// A source only fills the beam; its cell takes no part in tracking.
void readcell(Cell* cell, Simulation*) { cell->kind = CELL_INERT; }

} // namespace

const ComponentType rodsource_type = {
    "rodsource",
    RODSOURCE_RTD_BYTES,
    nullptr,
    intercept,
    inmaterial,
    drawcomponent,
    initrtd,
    readcell,
    nullptr,
};
