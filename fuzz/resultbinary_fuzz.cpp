// Fuzzes the binary results reader: header checks, field reading and genome bits.
#include "core/messages.h"
#include "results/binary.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    displaymode = 2; // no prompts for the warnings of unknown fields
    std::string bytes((const char*)data, size);
    ResultList list = Results_loadbinarydata(bytes, resultformat_client());
    (void)list;
    return 0;
}
