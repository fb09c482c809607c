// The share block of an upload answer; see share.h.
#include "server/share.h"

#include "server/projectserver.h"
#include "server/store.h"

#include <algorithm>

std::string shareblock(Store* store, const std::vector<std::string>& lattices, const ShareOptions& options)
{
    if (options.records <= 0)
        return "";
    std::vector<std::string> names;
    for (const std::string& l : lattices)
        if (names.size() < (size_t)SHARE_LATTICES_MAX && std::find(names.begin(), names.end(), l) == names.end())
            names.push_back(l);
    std::string records;
    int count = std::min(options.records, SHARE_RECORDS_MAX);
    for (const std::string& l : names)
        for (const Result& r : Store_best(store, l.c_str(), count)) {
            if (r.genome.find_first_of("\r\n") != std::string::npos || r.text.find_first_of("\r\n") != std::string::npos)
                continue;
            records += htmlescape(r.genome) + "\r\n" + htmlescape(r.text) + "\r\n";
        }
    if (records.empty())
        return "";
    int pace = std::clamp(options.pace, SHARE_PACE_MIN, SHARE_PACE_MAX);
    return "<pre id='share' pace='" + std::to_string(pace) + "'>" + records + "</pre>\n";
}
