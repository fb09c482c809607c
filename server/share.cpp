// The share block of an upload answer; see share.h.
#include "server/share.h"

#include "server/projectserver.h"
#include "server/confirm.h"
#include "server/keyhash.h"
#include "server/store.h"

#include <algorithm>
#include <cstdio>

std::string shareblock(Store* store, const std::vector<std::string>& lattices, const ShareOptions& options,
                       const std::vector<std::string>& handedout)
{
    if (options.records <= 0)
        return "";
    std::vector<std::string> names;
    for (const std::string& l : lattices)
        if (names.size() < (size_t)SHARE_LATTICES_MAX && std::find(names.begin(), names.end(), l) == names.end())
            names.push_back(l);
    std::string records;
    int count = std::min(options.records, SHARE_RECORDS_MAX);
    for (const std::string& l : names) {
        int taken = 0;
        for (const Result& r : confirmsample(store, l, count + (int)handedout.size())) {
            if (taken == count)
                break;
            if (r.genome.find_first_of("\r\n") != std::string::npos || r.text.find_first_of("\r\n") != std::string::npos
                || std::find(handedout.begin(), handedout.end(), r.genome) != handedout.end())
                continue;
            records += htmlescape(r.genome) + "\r\n" + htmlescape(r.text) + "\r\n";
            taken++;
        }
    }
    if (records.empty())
        return "";
    int pace = std::clamp(options.pace, SHARE_PACE_MIN, SHARE_PACE_MAX);
    return "<pre id='share' pace='" + std::to_string(pace) + "'>" + records + "</pre>\n";
}

void sharetag(ServerAnswer* answer, const std::string& ifnonematch, const ShareOptions& options)
{
    if (answer->status != 200)
        return;
    // A fixed key: the tag must be the same on every server of the campaign and after a restart.
    static const uint64_t key[2] = {0x5a656c7661722d73ULL, 0x616d706c652d7467ULL};
    KeyHash h = KeyHash_of(answer->body.data(), answer->body.size(), key);
    char tag[40];
    snprintf(tag, sizeof tag, "\"%016llx%016llx\"", (unsigned long long)h.hi, (unsigned long long)h.lo);
    int pace = options.records > 0 ? std::clamp(options.pace, SHARE_PACE_MIN, SHARE_PACE_MAX) : 6 * 3600;
    answer->headers.emplace_back("ETag", tag);
    answer->headers.emplace_back("Cache-Control", "max-age=" + std::to_string(pace));
    // "If-None-Match" holds one tag, a list of them, or "*".
    size_t first = ifnonematch.find_first_not_of(" \t");
    bool match = ifnonematch.find(tag) != std::string::npos || (first != std::string::npos && ifnonematch[first] == '*');
    if (match) {
        answer->status = 304;
        answer->body.clear();
    }
}
