// The viewer reads results files with the results store's record reader. The client
// may be appending to the file meanwhile: a last line without its line end is a
// record still being written, and is left out.
#include "viewer/loadfile.h"

#include "core/messages.h"
#include "results/resultsfile.h"

#include <cstdio>

ResultList viewer_loadfile(const char* path)
{
    ResultList list;
    ResultsReader reader;
    if (!ResultsReader_open(&reader, path))
        return list;
    printmessagef("Loading '%s'...", path);
    const std::string& d = reader.data;
    char last = d.empty() ? '\n' : d.back();
    bool cut = last != '\n' && last != '\r' && last != '\0';
    Result r;
    char buf[1200];
    while (Results_readrecord(&reader, nullptr, nullptr, true, &r, true)) {
        if (cut && reader.pos >= d.size())
            break;
        list.push_back(std::move(r));
        if (list.size() % 1000 == 0) {
            snprintf(buf, sizeof buf, "Loading '%s'... %d (%.1lf%%)", path, (int)list.size(),
                     100.0 * (double)reader.pos / (double)d.size());
            printstatus(buf);
        }
    }
    snprintf(buf, sizeof buf, "Loading '%s'... OK (%d results)", path, (int)list.size());
    printstatus(buf);
    return list;
}
