// Fuzzes the recheck queue: any bytes as the queue file, its head taken (with the
// signature test) and, when it gives a genome, the run recorded, which pops the head
// or writes the quarantine entry back in front of the file.
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "lattice/checksum.h"
#include "lattice/latticelist.h"
#include "results/queue.h"
#include "results/resultchecksum.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool fileattrs(const char*, std::vector<std::string>* values)
{
    values->clear();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool made = false;
    if (!made) { // two lattices that exist; names of others are lattices that are gone
        fuzzfolder::write("lattices/Fuzz.txt", "Drift d\n", 8);
        fuzzfolder::write("lattices/lat.txt", "x = [0 1]\n", 10);
        freelatticecache();
        latticefileattrs = fileattrs;
        checksum_setcaching(true);
        made = true;
    }
    fuzzfolder::write("queue.txt", data, size);
    RecheckQueue q;
    q.path = "queue.txt";
    q.rechecks = 2 + (int)(size % 4);
    ResultFormat format = resultformat_client();
    for (int run = 0; run < 3; run++) {
        Genome g;
        std::string lattice = run == 2 ? "lat" : "";
        Queue_take(&g, &lattice, resultchecksum, &q);
        if (g.count < 0)
            continue;
        ResultList results;
        recordresult(&g, 1.5 + run, 1.0, lattice.c_str(), resultchecksum, "", &results, format, &q);
    }
    platform_removefile("results.dat");
    platform_removefile("results.txt");
    return 0;
}
