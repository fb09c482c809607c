/*
 * Fills the template's start-up values and edits its allow set one bit at a time.
 */
#include "tracking/simulation.h"

#include "platform/clock.h"
#include "tracking/species.h"

void Simulation_setallowed(Simulation* sim, int species, bool on)
{
    if (species < 0 || species >= 8 * SPECIES_ALLOW_BYTES)
        return;
    // Species 14 is bit 6 of byte 1.
    uint8_t bit = (uint8_t)(1u << (species & 7));
    if (on)
        sim->allow[species >> 3] |= bit;
    else
        sim->allow[species >> 3] &= (uint8_t)~bit;
}

void Simulation_setdefaults(Simulation* sim)
{
    // The rest energies read below come from this table, so it is built first.
    species_build();
    sim->dt = 1e-11;
    sim->boundsloop = 10;
    sim->seed = platform_seed();
    for (uint8_t& b : sim->allow)
        b = 0xFF;
    for (int i = 0; i < SPECIES_COUNT; i++)
        Simulation_setallowed(sim, i, species_restenergy(i) > 0);
    Simulation_setallowed(sim, EPLUS, false);
    Simulation_setallowed(sim, EMINUS, false);
    Simulation_setallowed(sim, PIZERO, false);
}
