// Fuzzes the bending-magnet field-map plane file: any bytes as one plane file,
// read into the first plane of a map set, and the field looked up at a few points
// of the grid when the file was accepted. A whole plane is more than 2000 lines;
// the seed corpus holds one, so the fuzzer's input length follows it.
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "tracking/components/bmagnet.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    displaymode = 2;
    fuzzfolder::write("datafiles/plane.txt", data, size);
    static std::unique_ptr<BMagnetMaps> maps(new BMagnetMaps());
    if (BMagnet_readplane("datafiles/plane.txt", maps->node[0]) != 0)
        return 0;
    static const double points[][3] = {{0, 0, 0}, {0.3, 0.02, -0.7}, {-2.2, -0.01, 0.1}, {1.0, 0.14, 1.0}};
    volatile double sink = 0;
    for (const double* q : points) {
        double B[3];
        BMagnet_maplookup(maps.get(), q[0], q[1], q[2], B);
        sink = sink + B[0] + B[1] + B[2];
    }
    (void)sink;
    return 0;
}
