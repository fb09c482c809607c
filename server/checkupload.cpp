// Verification of uploaded results with the client's readers and signature.
#include "server/checkupload.h"
#include "server/confirm.h"

#include "core/files.h"
#include "core/strings.h"
#include "results/binary.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "server/latticecache.h"

#include <cmath>
#include <map>
#include <optional>
#include <cstring>
#include <strings.h>

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = lc(c);
    return s;
}

std::string printable(const std::string& s, size_t max)
{
    std::string out;
    for (char c : s) {
        if (out.size() >= max)
            break;
        // Control bytes, line ends among them, become '?', so the text stays on one line. The cast
        // lets bytes from 0x80 up through unchanged. The limit counts bytes, not characters.
        out += ((unsigned char)c < ' ' || c == 0x7f) ? '?' : c;
    }
    return out;
}

// The lattices the records of one upload name, each looked up once: the records
// of one file are checked against one state of the server's files.
struct UploadLattices {
    std::map<std::string, std::optional<ServerLattice>> seen; // by the name as the record spells it
    const ServerLattice* find(const std::string& name)
    {
        auto it = seen.find(name);
        if (it == seen.end()) {
            ServerLattice lattice;
            bool known = serverlatticedigests(name, &lattice);
            // A failed lookup is stored too, as an empty optional, so an unknown name is also
            // looked up only once per upload.
            it = seen.emplace(name, known ? std::optional<ServerLattice>(std::move(lattice)) : std::nullopt).first;
        }
        // The pointer stays valid while further names are added, because inserting into a std::map
        // does not move its entries.
        return it->second ? &*it->second : nullptr;
    }
};

// Why a record is refused, or null when it is accepted; then *out holds what is stored.
const char* verdict(const Result& r, UploadLattices* lattices, StoredRecord* out)
{
    // The plain tests on the line come first, then the record is rebuilt and compared with the
    // upload. *out is filled only after the last test, so a refused record leaves it untouched.
    const char* genome = r.genome.c_str();
    const char* text = r.text.c_str();
    if (strncasecmp(text, "TEST", 4) == 0)
        return "test record";
    float version = Result_version(text);
    if (version < RESULTS_MINVER)
        return "version below the minimum";
    std::optional<std::string> name = Result_lattice(text);
    if (!name)
        return "no lattice";
    const ServerLattice* found = lattices->find(*name);
    if (!found)
        return "unknown lattice";
    const ServerLattice& lattice = *found;
    std::string stored = Result_storedchecksum(text);
    if (stored.empty())
        return "no signature";
    ResultFormat precision = Result_precision(genome, text);
    std::vector<double> scores = Result_scores(text);
    if (scores.empty())
        return "no score";
    // These counts steer the rebuilding and the tolerance below, so they are bounded before they
    // are used.
    if (precision.scoredecimals > 20 || precision.workdecimals > 20)
        return "malformed result line";
    if (precision.workunit && *precision.workunit != "Mpts")
        return "unknown work unit";

    // The record rebuilt from what its signature covers.
    double score = Result_meanscore(scores, precision);
    Genome g = Genome_parse(genome, false);
    char versiontext[40];
    char letter = Result_versionletter(text);
    // Version 4.4 gives "v4.4", with the letter x "v4.4x". The format without %c simply ignores
    // the extra argument. %g rounds to six digits, which hides the float's inexact tail.
    snprintf(versiontext, sizeof versiontext, letter ? "v%g%c" : "v%g", (double)version, letter);
    ResultFormat format = precision;
    format.genomedigits = 3;
    Result kept = Result_binline(&g, score, Result_work(text), versiontext, lattice.name.c_str(), stored, "", format);
    std::string content;
    // The signature is computed over the rebuilt record, not the uploaded lines, so what is stored
    // is what was verified.
    bool good = resultsignature(kept.genome.c_str(), kept.text.c_str(), lattice.digests, &content) == stored;
    // Rebuilding must not change the signed content or the version. This is tested before the
    // signature, so a line that does not survive the rebuild is called malformed and not badly
    // signed.
    if (content != resultsignedcontent(genome, text) || Result_version(kept.text.c_str()) != version)
        return "malformed result line";
    if (!good)
        return "bad signature";
    // The number a reader takes as the score must be the signed one.
    double tolerance = 0.5 * std::pow(0.1, precision.scoredecimals) * (1 + 1e-9);
    // Written as a negated <= so that a NaN, which fails every comparison, is refused.
    if (!(std::fabs(r.score - score) <= tolerance) || !(std::fabs(scores[0] - score) <= tolerance))
        return "score differs from its signed value";
    out->lattice = lower(lattice.name);
    // The lower-case name keeps spellings that differ only in case from giving different keys.
    out->key = out->lattice + '\n' + content; // resultkey of the record, from its parts at hand
    out->result = std::move(kept);
    out->meta = confirmmeta(r.genome);
    return nullptr;
}

} // namespace

UploadCheck checkupload(const std::string& data)
{
    UploadCheck check;
    ResultList list;
    check.binary = data.size() >= 4 && data.compare(0, 4, "MB01") == 0;
    if (check.binary) {
        ByteReader file = ByteReader_make(data.data(), data.size());
        // The header is read separately because an empty list alone would not tell an invalid
        // header from a file without records.
        check.unreadable = ResultBinaryHeader_load(&file).resultcount < 0;
        list = Results_loadbinarydata(data, resultformat_client());
    } else {
        // The data is already in memory, so it is set directly and pos starts at 0. The reader
        // lets every version through, so old records reach verdict and are listed as refused with
        // a reason, not dropped silently.
        ResultsReader reader;
        reader.data = data;
        Result r;
        // Every record of the file's structure; the tests follow below.
        while (Results_readrecord(&reader, nullptr, nullptr, true, &r, true))
            list.push_back(std::move(r));
    }
    // Local to this call, so uploads checked at the same time share no lookups, and the next
    // upload looks the lattices up anew.
    UploadLattices lattices;
    for (size_t i = 0; i < list.size(); i++) {
        StoredRecord s;
        const char* why = verdict(list[i], &lattices, &s);
        if (why)
            check.refused.push_back(
                {(int)i + 1, why, printable(list[i].genome, 200) + " | " + printable(list[i].text, 200)});
        else
            check.accepted.push_back(std::move(s));
    }
    return check;
}

std::string uploaduser(const std::string& filename)
{
    std::string stem = filename;
    size_t slash = stem.find_last_of("/\\");
    if (slash != std::string::npos)
        stem = stem.substr(slash + 1);
    size_t dot = stem.rfind('.');
    // A dot in first place does not start an extension, so ".txt" keeps its whole name.
    if (dot != std::string::npos && dot > 0)
        stem = stem.substr(0, dot);
    // Steps behind three dashes in turn. For the stem "d-t-x-jo-ann" at becomes 2, 4 and 6, giving
    // "jo-ann" with its own dash kept. "a-b" runs out of dashes and is used whole, and "d-t-x-"
    // leaves an empty name.
    size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; i++) {
        at = stem.find('-', at);
        if (at != std::string::npos)
            at++;
    }
    std::string user = printable(at == std::string::npos ? stem : stem.substr(at), 64);
    return user.empty() ? "unknown" : user;
}

std::string uploadfolder(const std::string& folder)
{
    return printable(folder, 32);
}

std::vector<std::string> serverlattices()
{
    return cachedlattices();
}

std::string serverlattice(const std::string& name)
{
    if (!safefilename(name.c_str()))
        return "";
    // Returns the server's own spelling, not the caller's.
    for (const std::string& l : cachedlattices())
        if (strsamei(l.c_str(), name.c_str()))
            return l;
    return "";
}

std::map<std::string, std::string> serverlatticeprints()
{
    std::map<std::string, std::string> prints;
    static const char digits[] = "0123456789abcdef";
    for (const std::string& name : cachedlattices()) {
        ServerLattice l;
        // A lattice whose digests cannot be had gets no entry at all, not an empty print.
        if (!serverlatticedigests(name, &l))
            continue;
        std::string text;
        // The order of the three digests is part of the print, since servers compare the text as a
        // whole. Each byte gives two digits, high half first, so 0x3f is written "3f".
        for (const std::string* d : {&l.digests.file4, &l.digests.data12, &l.digests.data12once}) {
            if (!text.empty())
                text += '-';
            for (unsigned char c : *d) {
                text += digits[c >> 4];
                text += digits[c & 15];
            }
        }
        // This local hides the helper of the same name, so the letters are converted here in
        // place.
        std::string lower = name;
        for (char& c : lower)
            c = lc(c);
        prints[lower] = text;
    }
    return prints;
}
