// The "particle" component type: a cell that describes one particle of the
// initial beam, or the synchronous particle of the RF cavities ("Synchronous-"
// type names). Its readcell creates the particle and makes the cell inert.
#pragma once
#include "tracking/componenttype.h"

extern const ComponentType particle_type;

// The readcell operation of particle cells.
void particle_readcell(Cell* cell, Simulation* sim);
