// Fuzzes the auto-save reader. The input is the file without its tag: the tag is
// appended here, so the fuzzer reaches the section readers behind the tag check.
#include "core/messages.h"
#include "tracking/autosave.h"
#include "tracking/beamline.h"
#include "tracking/species.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    displaymode = 2;
    species_build();
    std::string bytes((const char*)data, size);
    int n = 0;
    bytes += autosavetag(bytes.data(), bytes.size(), &n);
    Simulation sim;
    RecheckQueue q;
    Genome g;
    bool wrongversion = false;
    if (Simulation_restoredata(bytes, &sim, &q, &g, autosavetag, &wrongversion))
        Simulation_free(&sim);
    return 0;
}
