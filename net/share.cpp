// Results shared at the pace of the search; see share.h.
#include "net/share.h"

#include "core/messages.h"
#include "lattice/latticelist.h"
#include "net/downloads.h"
#include "net/send.h"
#include "platform/files.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

// Takes the records and pace a server offers in its upload answer and decides when the next send
// is due. sharefromresponse finds the block, stores its pace in the two globals and passes the
// unescaped records to sharemerge, which groups them by lattice and rewrites the sample files that
// gain something. sharesenddue reads the same globals, using the servers list until an answer has
// come. A pace read from text passes through clamppace, so it is either 0 (no sharing) or within
// the floor and ceiling.
double clamppace(double s)
{
    return s <= 0 ? 0 : std::clamp(s, SHARE_PACE_FLOOR, SHARE_PACE_CEILING);
}

// A whole decimal number of seconds; 0 for anything else.
double seconds_of(const std::string& text)
{
    // Digits only, so a sign, point or space makes the field no offer: "60" gives 60, "5" is
    // raised to 20, "1.5" gives 0.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return clamppace(atof(text.c_str()));
}

// The text of an HTML block: the five entities the server writes back to their characters.
std::string unescape(const std::string& s)
{
    static const struct {
        const char* entity;
        char c;
    } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        bool done = false;
        // One pass from left to right, and output is not scanned again: "&amp;lt;" becomes "&lt;",
        // not "<".
        if (s[i] == '&')
            for (const auto& e : entities)
                if (s.compare(i, strlen(e.entity), e.entity) == 0) {
                    out += e.c;
                    // The loop's own i++ takes the last step, hence the - 1: "&lt;" moves i by 3
                    // here.
                    i += strlen(e.entity) - 1;
                    done = true;
                    break;
                }
        if (!done)
            out += s[i];
    }
    return out;
}

} // namespace

double sharepace = 0;
bool shareanswered = false;

double sharepacefield(const std::string& field)
{
    return field.compare(0, 6, "share=") == 0 ? seconds_of(field.substr(6)) : 0;
}

double sharepaceoffered()
{
    std::string text;
    if (!platform_readwhole("servers.csv", text) || text.size() > (1u << 20))
        return 0;
    double pace = 0;
    size_t start = 0;
    for (int line = 0; start < text.size() && line < SERVERS_MAXLINES; line++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string l = text.substr(start, end - start);
        start = end + 1;
        while (!l.empty() && (unsigned char)l.back() <= ' ')
            l.pop_back();
        // Fields past the third; the first one of the form "share=S" counts.
        size_t at = 0;
        // f counts fields from 0 and at turns npos after the last one. In "h,u,p,5,share=60" field
        // 3 gives 0 and field 4 gives 60.
        for (int f = 0; at != std::string::npos; f++) {
            size_t comma = l.find(',', at);
            std::string field = l.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? comma : comma + 1;
            double p = f >= 3 ? sharepacefield(field) : 0;
            if (p > 0) {
                // 0 means no pace found yet, so the first one is taken as it is; min against 0
                // would stay 0.
                pace = pace == 0 ? p : std::min(pace, p);
                break;
            }
        }
    }
    return pace;
}

int sharemerge(const std::string& text)
{
    // The checked records by the lattice file they belong to (its own spelling).
    std::map<std::string, ResultList> bylattice;
    ResultsReader reader;
    reader.data = text;
    Result r;
    for (int n = 0; n < SHARE_READ_MAX && Results_readrecord(&reader, nullptr, resultchecksum, false, &r); n++) {
        std::optional<std::string> lattice = Result_lattice(r.text.c_str());
        std::string name = lattice ? latticefilename(lattice->c_str()) : "";
        // The name becomes part of a path below, so one with a slash or a leading dot, which could
        // lead out of samplefiles, is dropped with its record.
        if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
            continue;
        bylattice[name].push_back(r);
    }
    int added = 0;
    for (auto& [name, incoming] : bylattice) {
        std::string path = "samplefiles/" + name + ".txt";
        ResultList kept;
        ResultsReader old;
        // A file that does not open leaves kept empty, and the merge then creates it.
        if (ResultsReader_open(&old, path.c_str()))
            while (Results_readrecord(&old, nullptr, nullptr, true, &r))
                kept.push_back(r);
        std::set<std::string> seen;
        for (const Result& k : kept)
            seen.insert(recordkey(k));
        int fresh = 0;
        // seen grows as records are taken, so a duplicate within the answer is dropped as well as
        // one already in the file.
        for (const Result& n : incoming)
            if (seen.insert(recordkey(n)).second) {
                kept.push_back(n);
                fresh++;
            }
        if (fresh == 0)
            continue;
        // Best first, equal scores by their normal form: the file, and the order in
        // which the optimiser replays it, depend on which records came, not on when.
        std::vector<std::pair<std::string, Result>> order;
        // std::move is only a cast here; the record is moved inside emplace_back, after recordkey
        // has read it.
        for (Result& k : kept)
            order.emplace_back(recordkey(k), std::move(k));
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            return a.second.score != b.second.score ? a.second.score > b.second.score : a.first < b.first;
        });
        kept.clear();
        for (auto& o : order)
            kept.push_back(std::move(o.second));
        if (kept.size() > SHARE_KEPT)
            kept.resize(SHARE_KEPT);
        platform_makefolder("samplefiles");
        if (!Results_save(kept, path.c_str(), false)) {
            printmessagef("Could not write '%s' - check permissions", path.c_str());
            continue;
        }
        added += fresh;
    }
    return added;
}

int sharefromresponse(const std::string& response, double* pace)
{
    if (pace)
        *pace = 0;
    // Set before the block is looked for: an answer without one leaves the pace at 0, and the
    // servers list is no longer asked in this process.
    shareanswered = true;
    sharepace = 0;
    const std::string open = "<pre id='share' pace='";
    size_t at = response.find(open);
    if (at == std::string::npos)
        return 0;
    at += open.size();
    size_t quote = response.find("'>", at);
    size_t end = quote == std::string::npos ? quote : response.find("</pre>", quote);
    if (end == std::string::npos)
        return 0;
    double p = seconds_of(response.substr(at, quote - at));
    if (pace)
        *pace = p;
    sharepace = p;
    return sharemerge(unescape(response.substr(quote + 2, end - quote - 2)));
}

bool sharesenddue(const char* path, double now, double lastattempt)
{
    double pace = shareanswered ? sharepace : sharepaceoffered();
    if (pace <= 0)
        return false;
    // The send log's last line is the last send that delivered, in this process or
    // an earlier one: a client started for every run keeps the pace too.
    double logged = 0;
    if (platform_filetime("sendlog.log", &logged) && logged > lastattempt)
        lastattempt = logged;
    // With pace 60, lastattempt 1000 and a log time of 1030, a call at 1070 is not due, as only 40
    // seconds have passed.
    if (lastattempt > 0 && now - lastattempt < pace)
        return false;
    return sharesendable(path);
}

bool sharesendable(const char* path)
{
    ResultsReader reader;
    Result r;
    return ResultsReader_open(&reader, path) && Results_readrecord(&reader, nullptr, resultchecksum, false, &r);
}
