// Fuzzes Cish_run. The first byte chooses the reading mode (code only, or the
// lattice form: "#" markers, text first, newline ends code) and whether the tree is
// also dumped; the rest is the text.
// A step limit stands in for the user's patience with endless loops written in the
// text itself, which are the language's own and not faults.
#include "lattice/cish.h"

#include "platform/files.h"

#include <cstddef>
#include <cstdint>

namespace {
int sink(const char* text)
{
    return text[0] == '\x01'; // lets the fuzzer reach the stop flag
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Cish* cish = Cish_new();
    if (data[0] & 1)
        Cish_setmode(cish, "#", "#", 3);
    cish->texthandler = sink;
    cish->steplimit = 2000;
    cish->logfolder = platform_tempfolder(); // oddtree.log stays out of the source tree
    if (data[0] & 2) { // the same run by its parts, with the tree dumped in between
        CishTree tree(Cish_parse(cish, (const char*)data + 1, size - 1));
        volatile size_t n = Cish_dump(tree.get()).size();
        (void)n;
        Cish_exec(tree.get());
    } else
        Cish_run(cish, (const char*)data + 1, size - 1);
    Cish_free(cish);
    return 0;
}
