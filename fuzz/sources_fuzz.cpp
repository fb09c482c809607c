// Fuzzes a particle source's file: any bytes as the file that a rod source
// (FUZZ_RODSOURCE: CSV of eight or nine columns) or a MARS source (FUZZ_MARSSOURCE)
// cell names, read into the beam while the cell is placed. The input's length
// chooses the divisor and the copies in time and about the axis, so that every
// path is reached.
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "lattice/cell.h"
#include "tracking/components/marssource.h"
#include "tracking/components/rodsource.h"
#include "tracking/simulation.h"
#include "tracking/species.h"

#include <cstddef>
#include <cstdint>

#if defined(FUZZ_RODSOURCE)
static const ComponentType& type = rodsource_type;
static const char* const typename_ = "RodSource";
static const char* const written = "datafiles/fuzz.csv"; // the cell names "fuzz.txt"
#else
static const ComponentType& type = marssource_type;
static const char* const typename_ = "MARSsource";
static const char* const written = "datafiles/fuzz.txt";
#endif

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    displaymode = 2;
    species_build();
    fuzzfolder::write(written, data, size);
    Simulation sim;
    Simulation_setdefaults(&sim);
    sim.runseed = 99;
    sim.particledivisor = 1 + (int)(size % 2);
    CellPtr c(Cell_new(CELL_ELEMENT, "source"));
    c->type = typename_;
    c->rt.place = Frame_identity();
    Cell_setstr(c.get(), "file", "fuzz.txt");
    Cell_setnum(c.get(), "timespread", (double)(size % 3));
    Cell_setnum(c.get(), "axial", (double)(size / 3 % 3));
    Cell_setnum(c.get(), "rodangle", 0.3);
    Cell_setnum(c.get(), "sigma", 1e-9);
    type.readcell(c.get(), &sim);
    return 0;
}
