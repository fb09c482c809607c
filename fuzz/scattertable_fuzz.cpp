// Fuzzes the scattering tables of the data folder: the input holds a whole table
// (byte 0: number of points - 1, mod 3; bytes 1-2: length of the index text, little
// endian; the index text; then the event files, the rest cut into equal parts).
// A table that loads is used at once: muons across its momentum range advance
// through the material for a nanosecond. A fatal message of the loader ends the
// input: the harness catches it with the loader's frames unwound.
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "fuzz/fuzzmessages.h"
#include "tracking/particle.h"
#include "tracking/scatter.h"
#include "tracking/species.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    fuzzmessages_fatalthrows = true;
    species_build();
    const int N = 1 + data[0] % 3;
    size_t indexbytes = std::min<size_t>(size - 3, (size_t)data[1] | (size_t)data[2] << 8);
    fuzzfolder::write("datafiles/fuzz_0.dat", data + 3, indexbytes);
    const uint8_t* events = data + 3 + indexbytes;
    const size_t each = (size - 3 - indexbytes) / (size_t)N;
    for (int k = 1; k <= 3; k++) {
        std::string name = "datafiles/fuzz_" + std::to_string(k) + ".dat";
        if (k <= N)
            fuzzfolder::write(name.c_str(), events + (size_t)(k - 1) * each, each);
        else
            platform_removefile(name.c_str());
    }
    std::unique_ptr<ScatterTable> t;
    try {
        t = ScatterTable_load("datafiles/fuzz_%d.dat");
    } catch (const FuzzFatal&) {
        return 0;
    }
    if (!t)
        return 0;
    // One round per event: a table of more than 1e5 events per metre is a long
    // advance by design, not a hang.
    for (const ScatterPointData& pt : t->points)
        if (!(pt.cumulative.back() <= 1e5))
            return 0;
    const double kappa = scatter_kappa(species_mass(MUPLUS));
    for (int i = 0; i < t->N; i++) {
        Particle p = Particle_new(12345u, (uint32_t)i + 1);
        p.species = MUPLUS;
        p.Uz = t->points[(size_t)i].p / kappa;
        p.Ux = 0.1 * p.Uz;
        Particle_scatter(&p, Nearby{nullptr, 0}, 0, 1e-9, t.get());
    }
    return 0;
}
