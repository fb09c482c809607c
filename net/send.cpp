// Sending the results file; see send.h.
//
// One attempt, in order:
//   reparse   every record re-checked with its signature; "rank" lines and
//             duplicates dropped; an HTTP attempt stops past SEND_PART_BYTES
//   write     the kept records as the ".txt" upload file (complete on disk
//             before anything else changes), then as the ".bin" file
//   replace   the results file by the overflow, or removed when none is left
//   send      the smaller of the two files, by HTTP or FTP
//   finish    success: signal text, the server's counts, refused records set
//             aside, log line; failure: the results file is replaced by the
//             overflow followed by the kept records
//
// The upload file is the record of an attempt under way: it goes only after the
// server acknowledged it or its records are back in the results file. One left by
// an attempt that never finished (the process killed) is merged back into the
// results file before the next send and at start-up.
#include "net/send.h"

#include "core/files.h"
#include "core/messages.h"
#include "core/strings.h"
#include "core/version.h"
#include "lattice/checksum.h"
#include "net/downloads.h"
#include "net/http.h"
#include "net/project.h"
#include "net/upload.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"
#include "results/binary.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"

#include <cmath>
#include <ctime>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>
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

// The end of the complete send under way (0: none), which bounds every attempt.
double sendend = 0;
// The last attempt's answer did not come whole within its deadline.
bool answerlate = false;
// Hosts that have answered an upload with counts in this process.
std::set<std::string> countinghosts;

double attemptdeadline()
{
    double d = sendsettings.deadline;
    if (sendend > 0) {
        double left = std::max(0.001, sendend - platform_seconds());
        d = d > 0 ? std::min(d, left) : left;
    }
    return d;
}

// The records the server refused, appended to REJECTED_FILE after a line that
// tells when, where and why (the line is no record, readers pass over it).
void setaside(const ResultList& kept, const UploadCounts& counts, const std::string& host)
{
    std::string text;
    time_t now = ::time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    char when[64];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    for (const auto& r : counts.refused) {
        text += "# refused by " + messagetext(host) + " at " + when + ": " + r.second + "\r\n";
        appendrecord(&text, kept[(size_t)r.first - 1]);
    }
    if (!platform_appendfile(REJECTED_FILE, text.data(), text.size()))
        printmessagef("Could not write '%s'; the refused records are not kept", REJECTED_FILE);
    else
        printmessagef("Refused records are kept in '%s'", REJECTED_FILE);
}

// True for the name of an upload file: "yyyyMMdd-HHmmss-XXXXX-" and a user name.
bool uploadfilename(const std::string& name, const char* ext)
{
    size_t n = strlen(ext);
    if (name.size() < 22 + n || name.compare(name.size() - n, n, ext) != 0)
        return false;
    for (int i = 0; i < 21; i++) {
        char c = name[(size_t)i];
        bool ok = i == 8 || i == 15 ? c == '-' : i < 15 ? (c >= '0' && c <= '9') : isalnum((unsigned char)c) != 0;
        if (!ok)
            return false;
    }
    return name[21] == '-';
}

void addname(const char* name, void* user)
{
    ((std::vector<std::string>*)user)->push_back(name);
}

} // namespace

int recoverpending(const char* path)
{
    std::vector<std::string> names;
    platform_listfolder(".", false, addname, &names);
    std::sort(names.begin(), names.end());
    int files = 0;
    for (const std::string& name : names) {
        if (!uploadfilename(name, ".txt"))
            continue;
        std::string pending, results;
        if (!platform_readwhole(name.c_str(), pending))
            continue;
        platform_readwhole(path, results);
        // The results file with the pending records after it is in place before the
        // pending file goes: a kill in between leaves the records twice, never none
        // (a send drops the second copy).
        if (!pending.empty() && !results.empty() && results.back() != '\n')
            results += "\r\n";
        if (!pending.empty() && !replaceresults(path, results + pending)) {
            printmessagef("Could not write '%s'; the results of an interrupted send stay in '%s'", path, name.c_str());
            continue;
        }
        std::string bin = name.substr(0, name.size() - 4) + ".bin";
        platform_removefile(bin.c_str());
        platform_removefile(name.c_str());
        files++;
        printmessagef("Results of an interrupted send ('%s') are back in '%s'", messagetext(name).c_str(), path);
    }
    // A binary form without its text form belongs to a send that was acknowledged.
    for (const std::string& name : names)
        if (uploadfilename(name, ".bin") && !platform_isfile((name.substr(0, name.size() - 4) + ".txt").c_str()))
            platform_removefile(name.c_str());
    return files;
}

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
    if (!replaceresults(path, a.overflow)) {
        printmessagef("Could not write '%s' - check permissions", path);
        platform_removefile(a.txt.c_str());
        platform_removefile(a.bin.c_str());
        return SEND_FAILED;
    }

    bool sendtext = !binary || platform_filesize(a.txt.c_str()) < platform_filesize(a.bin.c_str());
    const std::string& file = sendtext ? a.txt : a.bin;
    bool ok, late = false;
    std::string response;
    if (http)
        ok = uploadbyhttp(file.c_str(), file.c_str(), server.host.c_str(), attemptdeadline(), &response, &late);
    else {
        const char* command = sendsettings.ftpcommand.empty() ? FTP_COMMAND_DEFAULT : sendsettings.ftpcommand.c_str();
        ok = uploadbyftp(file.c_str(), server, sendsettings.ftppassive, command,
                         std::min(sendsettings.ftplimit, attemptdeadline()));
    }
    if (!ok) {
        answerlate = late;
        return failed(path, a);
    }

    // A server that answers with counts must account for every record sent; an
    // answer that does not (a portal's page, garbage, a short count) is no receipt.
    UploadCounts counts = uploadcounts(response, (long)kept.size());
    bool counting = http && (server.counts || countinghosts.count(server.host) > 0);
    if (http && counts.present)
        countinghosts.insert(server.host);
    if (counting && (!counts.present || counts.accepted + counts.rejected < (long)kept.size())) {
        if (counts.present)
            printmessagef("The server accounted for %ld of the %d results sent; they are kept for the next send.",
                          counts.accepted + counts.rejected, a.kept);
        else
            printmessagef("The server's answer does not count the %d results sent; they are kept for the next send.",
                          a.kept);
        platform_removefile("signal.dat");
        return failed(path, a);
    }
    takesignal(a.part);
    if (counts.present && !counts.refused.empty())
        setaside(kept, counts, server.host);
    // Acknowledged: the binary form goes first, so that a kill in between leaves the
    // text form, whose records a later send offers again (the server knows them).
    platform_removefile(a.bin.c_str());
    platform_removefile(a.txt.c_str());
    lastsendtime = seconds();
    printmessage(a.part ? "Some results sent." : "Results sent.");
    if (counts.present)
        printmessage(countsline(counts).c_str());
    sendlogappend(a.date, a.time, a.kept, server.host.c_str());
    return a.part ? SEND_PART : SEND_ALL;
}

int sendresultsfile(const char* path, const char* user)
{
    printmessage("Attempting to send results...");
    recoverpending(path);
    sendend = sendsettings.total > 0 ? platform_seconds() + sendsettings.total : 0;
    downloadifold("servers.csv", 24, projecturl(SERVERS_PATH).c_str(), nullptr,
                  std::min(sendsettings.downloadlimit, attemptdeadline()), SERVERS_RULES);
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
            if (httpstopped && httpstopped()) {
                printmessage("Send stopped; the results are kept for the next send.");
                break;
            }
            if (sendend > 0 && platform_seconds() >= sendend) {
                printmessage("Sending took too long; the results are kept for the next send.");
                break;
            }
            if (i >= 2)
                printmessagef("Retrying: attempt %d of %d", i, limit);
            answerlate = false;
            outcome = have ? sendresults(path, user, server) : SEND_FAILED;
            if (outcome == SEND_ALL || outcome == SEND_NOFILE)
                break;
            if (answerlate) {
                // A server that takes the upload and then trickles its answer would
                // hold every further attempt as long.
                printmessage("The server's answer did not come in time; the results are kept for the next send.");
                break;
            }
            if (outcome == SEND_PART)
                limit += SEND_PART_EXTRA;
            else
                have = pickserver(&server);
        }
    }
    sendend = 0;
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

std::string recordkey(const Result& r)
{
    // Genome entries (metadata included) by name, then the parts a binary file keeps:
    // score at six decimals, work, version, lattice and checksum. Letter case, white
    // space and the line's trailer play no part.
    Genome g = Genome_parse(r.genome.c_str(), true);
    Genome_sortbyname(&g);
    std::string key;
    for (size_t i = 0; i < g.names.size(); i++)
        key += g.names[i] + "=" + std::to_string(g.values[i]) + ";";
    Genome_free(&g);
    const char* t = r.text.c_str();
    char line[160];
    std::optional<std::string> lattice = Result_lattice(t);
    snprintf(line, sizeof line, "|%.6f|%.1f|%g%c|", roundtodecimals(strtod(t, nullptr), 6),
             roundtodecimals(Result_work(t), 1), (double)Result_version(t),
             Result_versionletter(t) ? Result_versionletter(t) : '-');
    key += line;
    if (lattice)
        for (char c : *lattice)
            key += lc(c);
    key += "|" + Result_storedchecksum(t);
    return key;
}

bool samplemerge(const char* downloaded, const char* local)
{
    ResultList fresh = Results_loadany(downloaded, resultformat_client());
    std::set<std::string> held;
    ResultsReader reader;
    if (ResultsReader_open(&reader, local)) {
        Result r;
        while (Results_readrecord(&reader, nullptr, nullptr, true, &r, true))
            held.insert(recordkey(r));
    }
    std::string add;
    for (const Result& r : fresh)
        if (held.insert(recordkey(r)).second)
            appendrecord(&add, r);
    return add.empty() || platform_appendfile(local, add.data(), add.size());
}

void sendsetup()
{
    samplefilehooks.bintotext = samplebintotext;
    samplefilehooks.merge = samplemerge;
}
