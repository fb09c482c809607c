// Verification of uploaded results with the client's readers and signature.
#include "server/checkupload.h"

#include "core/strings.h"
#include "lattice/checksum.h"
#include "lattice/latticelist.h"
#include "net/downloads.h"
#include "results/binary.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex clientcode; // the client's lattice list and digest caches are process-wide

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

std::string printable(const std::string& s, size_t max)
{
    std::string out;
    for (char c : s) {
        if (out.size() >= max)
            break;
        out += ((unsigned char)c < ' ' || c == 0x7f) ? '?' : c;
    }
    return out;
}

bool begins(const std::string& s, const char* prefix)
{
    return s.size() >= strlen(prefix) && strsamei(lower(s.substr(0, strlen(prefix))).c_str(), prefix);
}

// Why a record is refused, or null when it is accepted.
const char* verdict(const Result& r)
{
    if (begins(r.text, "TEST"))
        return "test record";
    if (Result_version(r.text.c_str()) < RESULTS_MINVER)
        return "version below the minimum";
    std::optional<std::string> lattice = Result_lattice(r.text.c_str());
    if (!lattice)
        return "no lattice";
    if (!latticeexists(lattice->c_str()))
        return "unknown lattice";
    std::string stored = Result_storedchecksum(r.text.c_str());
    if (stored.empty())
        return "no signature";
    if (resultchecksum(r.genome.c_str(), r.text.c_str()) != stored)
        return "bad signature";
    return nullptr;
}

} // namespace

UploadCheck checkupload(const std::string& data)
{
    UploadCheck check;
    std::lock_guard<std::mutex> hold(clientcode);
    // The lattice list and the digests are read afresh for every upload, so that
    // an edited lattice folder takes effect at once, and cached within it.
    freelatticecache();
    checksum_setcaching(true);
    ResultList list;
    check.binary = data.size() >= 4 && data.compare(0, 4, "MB01") == 0;
    if (check.binary) {
        ByteReader file = ByteReader_make(data.data(), data.size());
        check.unreadable = ResultBinaryHeader_load(&file).resultcount < 0;
        list = Results_loadbinarydata(data, resultformat_client());
    } else {
        ResultsReader reader;
        reader.data = data;
        Result r;
        // Every record of the file's structure; the tests follow below.
        while (Results_readrecord(&reader, nullptr, nullptr, true, &r, true))
            list.push_back(std::move(r));
    }
    for (Result& r : list) {
        const char* why = verdict(r);
        if (why) {
            check.rejected++;
            if (check.reasons.size() < UPLOAD_REASONS_KEPT)
                check.reasons.push_back(std::string(why) + ": " + printable(r.genome, 200) + " | "
                                        + printable(r.text, 200));
            continue;
        }
        StoredRecord s;
        s.lattice = lower(*Result_lattice(r.text.c_str()));
        s.key = resultkey(r);
        s.result = std::move(r);
        check.accepted.push_back(std::move(s));
    }
    checksum_setcaching(false);
    return check;
}

std::string uploaduser(const std::string& filename)
{
    std::string stem = filename;
    size_t slash = stem.find_last_of("/\\");
    if (slash != std::string::npos)
        stem = stem.substr(slash + 1);
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem = stem.substr(0, dot);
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
    return listlattices("lattices");
}

std::string serverlattice(const std::string& name)
{
    if (!safefilename(name.c_str()))
        return "";
    for (const std::string& l : serverlattices())
        if (strsamei(l.c_str(), name.c_str()))
            return l;
    return "";
}
