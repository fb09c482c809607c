// Fuzzes the configuration file: any bytes as "config.txt", read, completed with
// the defaults and the renames of older keys, every answer parsed into the
// settings, written back and read again.
#include "client/config.h"
#include "client/settings.h"
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "results/trialratios.h"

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
    fuzzfolder::write("config.txt", data, size);
    settings = Settings();
    trialratios_reset();
    bool unreadable = false;
    Config c = Config_read("config.txt", &unreadable);
    Config_complete(&c);
    Config_apply(&c);
    volatile size_t n = trialratiostext().size();
    (void)n;
    if (Config_write(&c, "config.txt")) {
        Config again = Config_read("config.txt");
        if (again.pairs.size() > c.pairs.size())
            abort(); // a written line read back as two
        Config_free(&again);
    }
    Config_free(&c);
    return 0;
}
