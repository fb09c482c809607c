// Sending the results file; see send.h.
//
// One attempt, in order:
//   reparse   every record re-checked with its signature; "rank" lines and
//             duplicates dropped; an HTTP attempt stops past SEND_PART_BYTES
//   write     the kept records as the ".txt" upload file (complete on disk
//             before anything else changes), then as the ".bin" file
//   replace   the results file by the overflow, or removed when none is left
//   send      the smaller of the two files, by HTTP or FTP
//   finish    success: signal text, log line; failure: the results file is
//             replaced by the overflow followed by the kept records
#include "net/send.h"

#include "client/version.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/strings.h"
#include "lattice/checksum.h"
#include "net/downloads.h"
#include "net/project.h"
#include "net/upload.h"
#include "platform/files.h"
#include "platform/system.h"
#include "results/binary.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>

SendSettings sendsettings;
double lastsendtime = 0;

namespace {

// The letters of "rank" in a row, ASCII case ignored.
bool hasrank(const std::string& text)
{
    for (size_t i = 0; i + 4 <= text.size(); i++)
        if (lc(text[i]) == 'r' && lc(text[i + 1]) == 'a' && lc(text[i + 2]) == 'n' && lc(text[i + 3]) == 'k')
            return true;
    return false;
}

// The kept records of an attempt, with a score index that limits the duplicate
// test to records whose scores can be equal at their precision.
struct KeptRecords {
    ResultList list;
    std::multimap<double, size_t> byscore;

    bool duplicate(const Result& r) const
    {
        int decimals = Result_precision(r.genome.c_str(), r.text.c_str()).scoredecimals;
        double window = 0.5 * std::pow(0.1, decimals) * (1 + 1e-9) + 1e-12;
        for (auto it = byscore.lower_bound(r.score - window); it != byscore.end() && it->first <= r.score + window; ++it)
            if (Result_same(list[it->second], r))
                return true;
        return false;
    }
    void add(Result r)
    {
        byscore.emplace(r.score, list.size());
        list.push_back(std::move(r));
    }
};

void appendrecord(std::string* out, const Result& r)
{
    *out += r.genome;
    *out += "\r\n";
    *out += r.text;
    *out += "\r\n";
}

// The results file becomes text, or disappears when text is empty.
bool replaceresults(const char* path, const std::string& text)
{
    if (text.empty())
        return !platform_isfile(path) || platform_removefile(path);
    return platform_replacefile(path, text.data(), text.size());
}

struct Attempt {
    std::string name, date, time; // upload name and its UTC date and time
    std::string txt, bin;         // the two upload files
    std::string overflow;         // what stays in the results file
    std::string kepttext;         // the ".txt" upload file's contents
    int kept = 0;
    bool part = false;
};

// Reparsing: the kept records into the attempt.
ResultList reparse(const std::string& data, bool http, Attempt* a)
{
    printmessage("Reparsing results...");
    bool caching = checksum_caching();
    checksum_setcaching(true);
    ResultsReader reader;
    reader.data = data;
    KeptRecords kept;
    Result r;
    while (Results_readrecord(&reader, nullptr, resultchecksum, true, &r)) {
        if (hasrank(r.text) || kept.duplicate(r))
            continue;
        appendrecord(&a->kepttext, r);
        kept.add(std::move(r));
        r = Result();
        if (kept.list.size() % 100 == 0) {
            char line[64];
            snprintf(line, sizeof line, "Reparsing results... %d", (int)kept.list.size());
            printstatus(line);
        }
        if (http && (int64_t)reader.pos > SEND_PART_BYTES) {
            a->overflow = reader.data.substr(reader.pos);
            a->part = true;
            break;
        }
    }
    checksum_setcaching(caching);
    a->kept = (int)kept.list.size();
    char line[64];
    snprintf(line, sizeof line, "Reparsing results... Done (%d)", a->kept);
    printstatus(line);
    return std::move(kept.list);
}

// The failure path: the kept records go back after what stayed; the upload files go.
int failed(const char* path, const Attempt& a)
{
    std::string stayed;
    platform_readwhole(path, stayed); // the overflow, or nothing
    if (!replaceresults(path, stayed + a.kepttext))
        printmessagef("[WARNING] Could not write '%s'; the results of this send are kept in '%s'", path, a.txt.c_str());
    else
        platform_removefile(a.txt.c_str());
    platform_removefile(a.bin.c_str());
    return SEND_FAILED;
}

} // namespace

int sendresults(const char* path, const char* user, const UploadServer& server)
{
    Attempt a;
    a.name = uploadname(user, &a.date, &a.time);
    a.txt = a.name + ".txt";
    a.bin = a.name + ".bin";
    std::string data;
    if (!platform_readwhole(path, data)) {
        char text[1200];
        snprintf(text, sizeof text, "Zelvar reports that '%.1000s' does not exist.\nNo results to send!", path);
        platform_messagebox("Existential Crisis", text);
        return SEND_NOFILE;
    }
    bool http = sendsettings.http;
    ResultList kept = reparse(data, http, &a);
    data.clear();

    // The kept records are on disk in the upload file before the results file changes.
    if (!platform_replacefile(a.txt.c_str(), a.kepttext.data(), a.kepttext.size())) {
        printmessagef("Could not write '%s' - check permissions", a.txt.c_str());
        return SEND_FAILED;
    }
    bool binary = Results_savebinary(kept, a.bin.c_str());
    kept.clear();
    if (!replaceresults(path, a.overflow)) {
        printmessagef("Could not write '%s' - check permissions", path);
        platform_removefile(a.txt.c_str());
        platform_removefile(a.bin.c_str());
        return SEND_FAILED;
    }

    bool sendtext = !binary || platform_filesize(a.txt.c_str()) < platform_filesize(a.bin.c_str());
    const std::string& file = sendtext ? a.txt : a.bin;
    bool ok;
    if (http)
        ok = uploadbyhttp(file.c_str(), file.c_str(), server.host.c_str(), sendsettings.deadline);
    else {
        const char* command = sendsettings.ftpcommand.empty() ? FTP_COMMAND_DEFAULT : sendsettings.ftpcommand.c_str();
        ok = uploadbyftp(file.c_str(), server, sendsettings.ftppassive, command, sendsettings.ftplimit);
    }
    if (!ok)
        return failed(path, a);

    takesignal(a.part);
    platform_removefile(a.txt.c_str());
    platform_removefile(a.bin.c_str());
    lastsendtime = seconds();
    printmessage(a.part ? "Some results sent." : "Results sent.");
    sendlogappend(a.date, a.time, a.kept, server.host.c_str());
    return a.part ? SEND_PART : SEND_ALL;
}

int sendresultsfile(const char* path, const char* user)
{
    printmessage("Attempting to send results...");
    downloadifold("servers.csv", 24, projecturl(SERVERS_PATH).c_str(), nullptr, sendsettings.downloadlimit);
    int outcome;
    if (!platform_isfile("servers.csv")) {
        printmessage("Could not get servers.csv file, so cannot send");
        outcome = SEND_NOFILE;
    } else {
        UploadServer server;
        bool have = pickserver(&server);
        int limit = SEND_ATTEMPTS;
        outcome = SEND_FAILED;
        for (int i = 1; i <= limit; i++) {
            if (i >= 2)
                printmessagef("Retrying: attempt %d of %d", i, limit);
            outcome = have ? sendresults(path, user, server) : SEND_FAILED;
            if (outcome == SEND_ALL || outcome == SEND_NOFILE)
                break;
            if (outcome == SEND_PART)
                limit += SEND_PART_EXTRA;
            else
                have = pickserver(&server);
        }
    }
    if (outcome == SEND_FAILED)
        printmessage("Currently offline.  Will try again later.");
    else if (outcome == SEND_NOFILE)
        printmessagef("No '%s' to send.", path);
    return outcome;
}

void manualsend(const char* user)
{
    const char* path = "results.txt";
    if (platform_isfile(path) && platform_filesize(path) < SEND_MIN_BYTES
        && Results_count(path, nullptr) < SEND_MIN_RESULTS) {
        char text[400];
        snprintf(text, sizeof text,
                 "The results file you are trying to send is less than %u bytes long and contains less than %u "
                 "results.\nSending too many very short results files causes unnecessary load on the network.",
                 (unsigned)SEND_MIN_BYTES, (unsigned)SEND_MIN_RESULTS);
        platform_messagebox("ManualSend: File too short", text);
        zelvar_exit(1);
    }
    sendresultsfile(path, user);
}

bool autosenddue(const char* path)
{
    return platform_filesize(path) >= AUTOSEND_BYTES || Results_count(path, nullptr) >= AUTOSEND_RESULTS;
}

// ---------------------------------------------------------------- sample files

bool samplebintotext(const char* bin, const char* txt)
{
    return Results_bintotxt(bin, txt);
}

bool samplemerge(const char* downloaded, const char* local)
{
    ResultList fresh = Results_loadany(downloaded, resultformat_client());
    ResultList existing;
    ResultsReader reader;
    if (ResultsReader_open(&reader, local)) {
        Result r;
        while (Results_readrecord(&reader, nullptr, nullptr, true, &r, true))
            existing.push_back(std::move(r));
    }
    std::multimap<std::string, size_t> bytext; // result line in lower case
    auto lower = [](const std::string& s) {
        std::string out = s;
        for (char& c : out)
            c = lc(c);
        return out;
    };
    for (size_t i = 0; i < existing.size(); i++)
        bytext.emplace(lower(existing[i].text), i);
    std::string add;
    for (const Result& r : fresh) {
        bool known = false;
        auto range = bytext.equal_range(lower(r.text));
        for (auto it = range.first; it != range.second && !known; ++it)
            known = strsamei(existing[it->second].genome.c_str(), r.genome.c_str());
        if (!known)
            appendrecord(&add, r);
    }
    return add.empty() || platform_appendfile(local, add.data(), add.size());
}

void sendsetup()
{
    samplefilehooks.bintotext = samplebintotext;
    samplefilehooks.merge = samplemerge;
}
