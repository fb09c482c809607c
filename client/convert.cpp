// The conversion switches; see convert.h.
#include "client/convert.h"

#include "core/bytes.h"
#include "core/messages.h"
#include "platform/files.h"
#include "results/binary.h"
#include "results/resultsfile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {
// Every format gets both arguments, so a message without a detail ends in a spare "%s" that the
// empty default fills. The result is always 1, the exit status convertresults passes on.
int refuse(const char* format, const char* path, const char* detail = "")
{
    printmessagef(format, path, detail);
    return 1;
}

// Compares the files themselves, not the spelling of the paths, so "a.dat" and "./a.dat" match, as
// do links to one file. An output that does not exist yet counts as different.
bool samefile(const char* a, const char* b)
{
    std::error_code e;
    return std::filesystem::equivalent(a, b, e) && !e;
}
} // namespace

int convertresults(const char* in, const char* out, bool tobinary)
{
    if (!platform_isfile(in))
        return refuse(platform_isfolder(in) ? "Cannot convert '%s': it is a folder%s" : "Cannot convert '%s': no such file%s",
                      in);
    std::string data;
    if (!platform_readwhole(in, data))
        return refuse("Cannot convert '%s': it cannot be read (%s)", in, strerror(errno));
    if (samefile(in, out))
        return refuse("Cannot convert '%s': the output would replace the input%s", in);

    // Input shorter than four bytes compares unequal and so counts as text.
    bool binaryin = data.compare(0, 4, "MB01") == 0;
    ResultList list;
    if (!tobinary) {
        if (!binaryin)
            return refuse("Cannot convert '%s': it is not a binary results file%s", in);
        ByteReader reader = ByteReader_make(data.data(), data.size());
        // This reader serves only the header check; the load below starts again from the whole
        // data.
        if (ResultBinaryHeader_load(&reader).resultcount < 0)
            return refuse("Cannot convert '%s': its binary results header is damaged%s", in);
        list = Results_loadbinarydata(data, resultformat_client());
    } else {
        if (binaryin)
            return refuse("Cannot convert '%s': it is a binary results file, not a text one%s", in);
        ResultsReader reader;
        // The text now belongs to the reader, so the blank test below must look there and not in
        // data.
        reader.data = std::move(data);
        Result r;
        while (Results_readrecord(&reader, nullptr, nullptr, true, &r))
            list.push_back(std::move(r));
        bool blank = reader.data.find_first_not_of(" \t\r\n") == std::string::npos;
        // An empty or white-space input converts to zero results; other text without a single
        // record is refused.
        if (list.empty() && !blank)
            return refuse("Cannot convert '%s': it holds no results records%s", in);
    }
    // First step that touches out: each refusal above leaves an existing output as it was.
    bool written = tobinary ? Results_savebinary(list, out) : Results_save(list, out, false);
    if (!written)
        return refuse("Could not write '%s'%s", out);
    printmessagef("Converted %d results from '%s' to '%s'", (int)list.size(), in, out);
    return 0;
}
