// The "marssource" row of the component-type table. Its operations are
// placeholders until the component itself is built: no field, no interaction,
// no material, nothing drawn, an empty bounding box.
#include "tracking/components/marssource.h"

namespace {

// A source only fills the beam; its cell takes no part in tracking.
void readcell(Cell* cell, Simulation*) { cell->kind = CELL_INERT; }

} // namespace

const ComponentType marssource_type = {
    "marssource",
    RTD_NONE,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    readcell,
    nullptr,
};
