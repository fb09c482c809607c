// Runs whose "-param:cell.attrib=value" settings override an attribute that the
// genome sets: the genome is made to say what was built, so that the store never
// holds a design that was not run.
#pragma once
#include "lattice/genome.h"

#include <string>
#include <vector>

// The "-param:cell.attrib=value" settings with a numeric value, in command-line order,
// each attribute once (its last setting, the one the beamline builder leaves in force).
struct ParamSetting {
    std::string text;  // "cell.attrib=value" as written
    std::string cell;  // cell name
    std::string attr;  // attribute name
    double value;      // the number the beamline builder reads from it
};
std::vector<ParamSetting> cellparamsettings(const char* cmdline);

// The genome level whose value in [lo, hi] is nearest to x, or -1 when x lies more
// than half a level step outside the range (or the range is empty).
int paramlevel(double x, double lo, double hi, int32_t maxlevel);

// After a build of lattice with genome g: every overridden attribute that the genome
// sets gets the genome level that corresponds to the overriding value, with a
// message naming it. False, with a message saying which setting, when a value has
// no level (outside the parameter's range, or an attribute that follows the genome
// other than through one range): the run is then not to be recorded.
bool fitparamoverrides(const char* lattice, Genome* g, const char* cmdline);
