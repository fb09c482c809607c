// The "solenoid" row of the component-type table. Its operations are
// placeholders until the component itself is built: no field, no interaction,
// no material, nothing drawn, an empty bounding box.
#include "tracking/components/solenoid.h"

namespace {

void fieldat(const void*, double, double, double, double, double[6]) {}

bool intercept(void*, const Particle*, const Particle*, double, double, int, const ScatterTable*, Simulation*, Particle*, double*)
{
    return false;
}

bool inmaterial(const void*, double, double, double, double) { return false; }

void drawcomponent(const void*, DrawState*) {}

void initrtd(void*, Cell*) {}

void readcell(Cell*, Simulation*) {}

} // namespace

const ComponentType solenoid_type = {
    "solenoid",
    SOLENOID_RTD_BYTES,
    fieldat,
    intercept,
    inmaterial,
    drawcomponent,
    initrtd,
    readcell,
    nullptr,
};
