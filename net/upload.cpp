// Results upload: the HTTP and FTP transports of one attempt.
#include "net/upload.h"

#include "core/messages.h"
#include "core/numbers.h"
#include "core/version.h"
#include "net/downloads.h"
#include "net/http.h"
#include "platform/childinput.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Carries one results file to a server, by HTTP POST or by driving an external FTP program, and
// reads the counts an HTTP answer holds. uploadbyhttp hands the raw answer to its caller;
// uploadcounts parses such text strictly into an UploadCounts, and countsline turns that into one
// line for the volunteer. uploadbyftp has no answer to read, so it writes a script for the
// program, waits for it within a time limit and judges the session by a small test file sent up
// and fetched back. Both transports name the results file under the version folder.
bool uploadbyhttp(const char* path, const char* filename, const char* host, double deadline, std::string* answer,
                  bool* late)
{
    std::string name = versionfolder(ZELVAR_VERSION) + "/" + filename;
    std::string url = std::string("http://") + host + UPLOAD_PATH;
    std::string response, status;
    bool ok = httppostfile(path, name.c_str(), url.c_str(), "Zelvar", &response, &status, deadline, late);
    if (ok)
        signalfromresponse(response);
    if (!status.empty())
        printmessage(messagetext(status).c_str());
    // The move empties response, so signalfromresponse has to run before it. The answer is handed
    // over after a failed upload too.
    if (answer)
        *answer = std::move(response);
    return ok;
}

// ---------------------------------------------------------------- counts

namespace {
// The text between open and the next "</pre>"; false when open is missing or unclosed.
bool preblock(const std::string& response, const char* open, std::string* text)
{
    size_t at = response.find(open);
    if (at == std::string::npos)
        return false;
    at += strlen(open);
    size_t end = response.find("</pre>", at);
    if (end == std::string::npos)
        return false;
    *text = response.substr(at, end - at);
    return true;
}

// A whole non-negative decimal number at *p (at most 12 digits); moves *p past it.
bool number(const char** p, long* value)
{
    const char* s = *p;
    long v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9' && digits < 12) {
        v = v * 10 + (*s++ - '0');
        digits++;
    }
    // A 13th digit fails the whole number instead of cutting it short. *p and *value are written
    // only on success, so a failed call leaves the caller's position alone.
    if (digits == 0 || (*s >= '0' && *s <= '9'))
        return false;
    *p = s;
    *value = v;
    return true;
}

// Moves *p past text only when it matches in full; strncmp stops at the end of a shorter input.
bool literal(const char** p, const char* text)
{
    size_t n = strlen(text);
    if (strncmp(*p, text, n) != 0)
        return false;
    *p += n;
    return true;
}

// COUNTSLINE_MAX is tested before a reason is appended, so the closing "; ..." may still take the
// line a few characters beyond it.
enum { REASON_MAX = 200, COUNTSLINE_MAX = 400 };
} // namespace

UploadCounts uploadcounts(const std::string& response, long records)
{
    UploadCounts c;
    std::string text;
    if (!preblock(response, "<pre id='counts'>", &text))
        return c;
    const char* p = text.c_str();
    long accepted, rejected;
    // The block must match to its last character, as in "12 results accepted, 3 rejected";
    // anything else returns the default counts, with present not set.
    if (!number(&p, &accepted) || !literal(&p, " results accepted, ") || !number(&p, &rejected)
        || !literal(&p, " rejected") || *p != 0)
        return c;
    c.present = true;
    c.accepted = accepted;
    c.rejected = rejected;
    long known;
    // preblock overwrites text, so p must be set again before number reads it. known <= accepted
    // keeps the subtraction in countsline from going negative.
    if (preblock(response, "<pre id='known'>", &text) && (p = text.c_str(), number(&p, &known)) && *p == 0
        && known <= accepted)
        c.known = known;
    long confirmed, refuted;
    // The two counts are stored together or not at all, because countsline tests only confirmed
    // before it prints both.
    if (preblock(response, "<pre id='confirmed'>", &text) && (p = text.c_str(), number(&p, &confirmed)) && *p == 0
        && preblock(response, "<pre id='refuted'>", &text) && (p = text.c_str(), number(&p, &refuted)) && *p == 0) {
        c.confirmed = confirmed;
        c.refuted = refuted;
    }
    if (rejected == 0 || !preblock(response, "<pre id='rejected'>", &text))
        return c;
    // Record numbers start at 1, so the extra slot lets k index directly; slot 0 stays unused.
    std::vector<bool> seen((size_t)(records > 0 ? records : 0) + 1, false);
    size_t start = 0;
    // The line limit ties the work to the number of records sent, however long the answer is.
    for (long lines = 0; start < text.size() && lines < records + 1; lines++) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const char* q = line.c_str();
        long k;
        // With 3 records, "2", a tab and a reason is taken once; a second line for 2, or one for 0
        // or 4, is skipped. The range tests must stand before seen[k], which they guard.
        if (!number(&q, &k) || *q != '\t' || k < 1 || k > records || seen[(size_t)k])
            continue;
        seen[(size_t)k] = true;
        std::string reason = messagetext(q + 1);
        if (reason.size() > REASON_MAX)
            reason.resize(REASON_MAX);
        c.refused.emplace_back(k, reason.empty() ? "no reason given" : reason);
    }
    return c;
}

std::string countsline(const UploadCounts& counts)
{
    // Known records are counted within accepted: accepted 10, known 4 and rejected 1 read "6
    // results accepted, 4 already known, 1 rejected".
    std::string line = std::to_string(counts.accepted - counts.known) + " results accepted, ";
    if (counts.known > 0)
        line += std::to_string(counts.known) + " already known, ";
    line += std::to_string(counts.rejected) + " rejected";
    if (counts.confirmed >= 0)
        line += " (of yours " + std::to_string(counts.confirmed) + " confirmed by other volunteers' reruns, "
            + std::to_string(counts.refuted) + " refuted)";
    // Each reason once, in order of first appearance, with how many records it refused.
    std::vector<std::pair<std::string, long>> reasons;
    for (const auto& r : counts.refused) {
        auto it = std::find_if(reasons.begin(), reasons.end(), [&](const auto& e) { return e.first == r.second; });
        if (it == reasons.end())
            reasons.emplace_back(r.second, 1);
        else
            it->second++;
    }
    for (size_t i = 0; i < reasons.size(); i++) {
        std::string part = (i == 0 ? ": " : "; ") + reasons[i].first;
        // A lone reason for a single record goes without a number; two records refused for "a" and
        // one for "b" give ": a (2); b (1)".
        if (reasons.size() > 1 || reasons[i].second > 1)
            part += " (" + std::to_string(reasons[i].second) + ")";
        if (line.size() + part.size() > COUNTSLINE_MAX) {
            line += "; ...";
            break;
        }
        line += part;
    }
    return line;
}

// ---------------------------------------------------------------- FTP

namespace {
// A field that may go into the FTP script: the FTP program runs a line starting
// with '!' as a shell command, and a control character would start a new line.
bool scriptsafe(const std::string& field)
{
    if (!field.empty() && field[0] == '!')
        return false;
    // The unsigned cast lets bytes above 0x7f, as in UTF-8 names, pass; as negative chars they
    // would count as control characters.
    for (char c : field)
        if ((unsigned char)c < ' ' || c == 0x7f)
            return false;
    return true;
}

std::string leafname(const char* path)
{
    std::string p = path;
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Splits at spaces and tabs, with no quoting: a quote mark is an ordinary character, so an
// argument cannot hold a space.
std::vector<std::string> words(const char* command)
{
    std::vector<std::string> out;
    std::string w;
    for (const char* c = command; ; c++) {
        // The end of the string counts as a separator, so the last word is stored before the loop
        // ends.
        if (!*c || *c == ' ' || *c == '\t') {
            if (!w.empty())
                out.push_back(w);
            w.clear();
            if (!*c)
                break;
        } else
            w += *c;
    }
    return out;
}

// "open host" or, for "host:port", "open host port".
std::string openline(const std::string& host)
{
    size_t colon = host.rfind(':');
    // Only a single colon followed by digits is a port: "::1" has two, so it stays whole as the
    // host.
    if (colon != std::string::npos && colon + 1 < host.size()
        && host.find_first_not_of("0123456789", colon + 1) == std::string::npos && host.find(':') == colon)
        return "open " + host.substr(0, colon) + " " + host.substr(colon + 1) + "\n";
    return "open " + host + "\n";
}
} // namespace

bool uploadbyftp(const char* path, const UploadServer& server, bool passive, const char* ftpcommand, double baselimit)
{
    std::string file = leafname(path);
    std::string cwd = std::filesystem::current_path().string();
    // Runs before anything is created or started. The file name and current folder are tested too,
    // since both go into the script.
    for (const std::string* field : std::initializer_list<const std::string*>{&server.host, &server.user, &server.password, &file, &cwd})
        if (!scriptsafe(*field)) {
            printmessage("FTP upload refused: a server list field or file name holds a control character or starts with '!'");
            return false;
        }

    std::string testname = "testfile_";
    // A random name keeps a leftover file or another client's test from being taken for this one.
    for (int i = 0; i < 11; i++)
        testname += (char)('a' + rnd(26));
    testname += ".txt";
    std::string testpath = "testfiles/" + testname;
    platform_makefolder("testfiles");
    if (!platform_replacefile(testpath.c_str(), "Test\n", 5)) {
        printmessage("Test file could not be created - check permissions");
        return false;
    }

    std::string folder = versionfolder(ZELVAR_VERSION);
    std::string script = openline(server.host) + "user " + server.user + " " + server.password + "\n";
    if (passive)
        script += "passive on\n";
    script += "lcd " + cwd + "\nmkdir " + folder + "\ncd " + folder + "\n";
    // put names the bare file after lcd to the current folder, so path has to lie in that folder.
    script += "binary\nput " + file + "\n";
    script += "cd ..\nget signal.dat\n";
    script += "mkdir testfiles\ncd testfiles\nlcd testfiles\nput " + testname + "\nlcd ..\nget " + testname + "\ndel "
        + testname + "\nquit\n";

    std::vector<std::string> argv = words(ftpcommand && *ftpcommand ? ftpcommand : FTP_COMMAND_DEFAULT);
    int pid = platform_spawnwithinput(argv, nullptr, "/dev/null", script);
    script.assign(script.size(), ' '); // the password does not linger in memory
    if (pid < 0) {
        printmessage("Could not write FTP script file - check permissions");
        platform_removefile(testpath.c_str());
        platform_removetree("testfiles");
        return false;
    }
    int64_t size = platform_filesize(path);
    // One second more for each KiB: a base of 60 and a file of 204800 bytes allow 260 seconds. An
    // unreadable size counts as 0.
    double limit = baselimit + (double)(size > 0 ? size : 0) / 1024;
    double start = platform_seconds();
    for (;;) {
        // Asked before the time limit, so a program that has just ended is not reported as timed
        // out.
        if (platform_waitchild(pid, 250, nullptr)) {
            printmessage("FTP process finished");
            break;
        }
        if (platform_seconds() - start > limit) {
            printmessage("FTP process timed out");
            platform_killchild(pid);
            break;
        }
        // The stop hook may be unset, so it is tested before the call.
        if (httpstopped && httpstopped()) {
            printmessage("FTP upload stopped");
            platform_killchild(pid);
            break;
        }
    }
    platform_removefile(testpath.c_str());

    std::string copy;
    // The original lies in testfiles and the script's get runs after "lcd ..", so a copy in the
    // current folder comes from the server. This alone decides the result: a session killed after
    // the copy arrived still counts as successful.
    bool ok = platform_readwhole(testname.c_str(), copy) && copy.compare(0, 5, "Test\n") == 0;
    platform_removefile(testname.c_str());
    platform_removetree("testfiles");
    return ok;
}
