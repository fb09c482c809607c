// The listing switches, run after the beamline of a run is built: the component
// list, the LaTeX tables and the fixed solenoid-channel description of "-l42".
#pragma once
#include "client/run.h"

#include <string>

// The "-l42" description of a solenoid channel from the genome's parameters; a
// parameter that the genome lacks gets a random level and is added.
std::string l42listing(Genome* g);

// If a listing switch is present, writes its file between "Outputting %s..." and
// "Outputting %s... Done" and exits with status 0; otherwise does nothing.
void runlistings(const char* cmdline, RunSimulation* sim, Genome* g);
