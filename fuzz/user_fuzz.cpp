// Fuzzes the user-name file: any bytes as "user.txt", read in the background mode.
// A name with a forbidden character is fatal (the message is counted and the read
// is unwound); an empty one ends the process after the message box, which jumps
// back here instead (the read holds nothing on the heap then).
#include "client/user.h"
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "fuzz/fuzzmessages.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// ---- no window in the background mode ----
bool windowopen() { return false; }
std::string askusernamewindow() { abort(); }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzfolder::write("user.txt", data, size);
    dropusername();
    fuzzmessages_fatalthrows = true;
    fuzzmessages_fatals = 0;
    fuzzmessages_armed = true;
    if (setjmp(fuzzmessages_ended) == 0) {
        try {
            readusername();
        } catch (const FuzzFatal&) {
        }
        // A name that was accepted is one line without trailing white space or a forbidden character.
        if (fuzzmessages_fatals == 0 &&
            (username.empty() || username.find_first_of("/\\:?*<>|\r\n") != std::string::npos ||
             (unsigned char)username.back() <= 32))
            abort();
    }
    fuzzmessages_armed = false;
    return 0;
}
