// Fuzzes Lattice_read: any bytes as a lattice text, with a genome that fills itself.
// A fatal message of the reader jumps back here instead of ending the process, so
// the frames it leaves are not unwound and what they held stays allocated: leak
// detection is off for this program (below), whatever the command line says.
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "fuzz/fuzzmessages.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "lattice/latticefile_internal.h"
#include "lattice/genome.h"

#include <cstdint>
#include <string>

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// The reader's logs ("oddtree.log") go to a private folder, not where the fuzzer runs.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    Genome g;
    Genome_init(&g);
    latticesteplimit = 2000;
    fuzzmessages_armed = true;
    if (setjmp(fuzzmessages_ended) == 0) {
        Cell* params = nullptr;
        Cell* c = Lattice_read(text.c_str(), &g, "fuzz", false, &params);
        Cell_free(c, false);
        Cell_free(params, false);
    } else {
        currentparser = nullptr; // the abandoned read's cells stay allocated
    }
    fuzzmessages_armed = false;
    return 0;
}
