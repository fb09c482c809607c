// Fuzzes the upload servers list: any bytes as "servers.csv", and a server picked
// from it when it has a usable line.
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "net/downloads.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    displaymode = 2;
    fuzzfolder::write("servers.csv", data, size);
    for (int k = 0; k < 3; k++) {
        UploadServer server;
        if (!pickserver(&server))
            break;
        volatile size_t n = server.host.size() + server.user.size() + server.password.size();
        (void)n;
    }
    return 0;
}
