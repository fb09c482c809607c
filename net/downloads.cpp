// Downloads with an age check and a time limit; the servers list; the lattice-file
// and sample-file refresh; the signal text and the new-version notice; the upload
// name, version folder and send log.
//
// Sections: downloads; servers list; names from outside; lattice update; sample
// files; signal text; upload pieces.
//
// A download runs in a worker thread that owns copies of everything it uses. Its
// socket waits end at the time limit, so it always returns by itself; the main
// thread waits for it, shows the countdown and touches nothing it uses meanwhile.
#include "net/downloads.h"

#include "core/files.h"
#include "core/messages.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "core/version.h"
#include "net/http.h"
#include "net/project.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <strings.h>
#include <thread>

std::string projectwebhost = PROJECT_WEB_HOST;

// Nothing is put between host and path, so path must begin with '/'.
std::string projecturl(const char* path)
{
    return "http://" + projectwebhost + path;
}

// ---------------------------------------------------------------- what a download may be

namespace {
// Tests only matches that start before byte upto; one that starts there may run past it. ASCII
// case is ignored.
bool containsi(const std::string& text, size_t upto, const char* word)
{
    size_t n = strlen(word);
    for (size_t i = 0; i + n <= text.size() && i < upto; i++)
        if (strncasecmp(text.c_str() + i, word, n) == 0)
            return true;
    return false;
}

// Reads the candidate back from disk, because a checkfile rule is given a path and not the body.
bool minimallatticecheck(const char* path, std::string* why)
{
    std::string text;
    if (!platform_readwhole(path, text)) {
        *why = "it cannot be read";
        return false;
    }
    return plaintextbody(text, why);
}

bool sampleaccept(const std::string& body, std::string* why)
{
    // A body that starts with "MB01" skips the text test, which would refuse it for any NUL byte.
    // A body shorter than four bytes cannot match and is tested as text.
    return body.compare(0, 4, "MB01") == 0 || plaintextbody(body, why);
}
} // namespace

// Sets *why only when it refuses. An empty body passes.
bool plaintextbody(const std::string& body, std::string* why)
{
    if (body.find('\0') != std::string::npos) {
        *why = "it holds binary data, not text";
        return false;
    }
    // Steps over a UTF-8 byte-order mark, then over blanks and control characters, so that a '<'
    // behind them still counts as the first character.
    size_t at = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < body.size() && (unsigned char)body[at] <= ' ')
        at++;
    // A leading '<' is enough to refuse. The three tags are also looked for in the first 4096
    // bytes, so a page that opens with other text is caught as well.
    if ((at < body.size() && body[at] == '<') || containsi(body, 4096, "<html") || containsi(body, 4096, "<!doctype")
        || containsi(body, 4096, "<body")) {
        *why = "it is a web page, not the file asked for";
        return false;
    }
    return true;
}

// The values are, in order, the byte limit, the line limit, the check on the body in memory and
// the check on a written file. Here 1u << 20 is 1048576 bytes.
const DownloadRules SERVERS_RULES = {1u << 20, SERVERS_MAXLINES, plaintextbody, nullptr};
const DownloadRules LATTICELIST_RULES = {256u << 10, 5000, plaintextbody, nullptr};
// Neither check is set here: latticeupdate adds downloadedlatticecheck to its own copy of these
// rules.
const DownloadRules LATTICE_RULES = {4u << 20, 200000, nullptr, nullptr};
// A line limit of 0 turns line counting off in takebody, since binary bodies have no meaningful
// lines.
const DownloadRules SAMPLE_RULES = {16u << 20, 0, sampleaccept, nullptr};
// Optional further check of a lattice file. While it is null, downloadedlatticecheck applies the
// text check alone.
bool (*latticefilecheck)(const char* path, std::string* why) = nullptr;

namespace {
// A downloaded lattice: text and no web page first, then the driver's check.
bool downloadedlatticecheck(const char* path, std::string* why)
{
    return minimallatticecheck(path, why) && (!latticefilecheck || latticefilecheck(path, why));
}
} // namespace

// ---------------------------------------------------------------- downloads

namespace {
// Shared by the main thread and the worker through a shared_ptr, so it outlives whichever lets go
// first. The url, end and maxbytes fields are set before the thread starts and not changed
// afterwards; the fields from done on are written under lock.
struct DownloadJob {
    std::string url;
    double end;            // platform_seconds() at which the download is given up
    size_t maxbytes;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;     // the thread has finished
    bool ok = false;       // the body came whole
    bool cutoff = false;   // it failed because the time limit ran out
    bool toolarge = false; // the body passed maxbytes
    std::string body;
};

// The worker only fetches: the main thread checks the body and writes the file,
// so a worker given up on never touches a file afterwards.
void rundownload(std::shared_ptr<DownloadJob> job)
{
    // Measured inside the worker, so the time taken to start the thread counts against the limit.
    double left = job->end - platform_seconds();
    // Fetched into a local string so that the lock stays free during the transfer and the main
    // thread can go on polling.
    std::string body;
    bool toolarge = false;
    bool ok = left > 0 && httpget(job->url.c_str(), &body, left, job->maxbytes, &toolarge);
    std::lock_guard<std::mutex> hold(job->lock);
    job->ok = ok;
    job->body = std::move(body);
    job->toolarge = toolarge;
    // A failure at or after the end time counts as a timeout; an earlier one is an ordinary
    // failure.
    job->cutoff = !ok && platform_seconds() >= job->end;
    // Set under the same lock as the results, so whoever sees done also sees the final ok, body,
    // toolarge and cutoff.
    job->done = true;
    job->ended.notify_all();
}

// Wall-clock seconds, for comparison with file times. Time limits are measured with
// platform_seconds instead.
double utcnow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Extra seconds the main thread waits for a download thread after its limit or a
// stop request; every wait of the thread ends by then.
constexpr double DOWNLOAD_GRACE = 1;

// "\r\n" counts once, at its '\n', and a lone '\r' counts as an end too. "a\r\nb" gives 1 for the
// line end plus 1 for the unfinished last line, so 2.
size_t countlines(const std::string& text)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            n++;
    return n + (!text.empty() && text.back() != '\n' && text.back() != '\r');
}

// Takes a fetched body into target under the rules; false (with a message) when
// it is refused.
bool takebody(const std::string& body, const std::string& target, const std::string& shownurl,
              const DownloadRules& rules)
{
    // Doubles as the verdict: any text in it means refusal. An accept function that returns true
    // must therefore leave it empty.
    std::string why;
    if (rules.maxlines && countlines(body) > rules.maxlines)
        why = "more than " + std::to_string(rules.maxlines) + " lines";
    else if (rules.accept && !rules.accept(body, &why) && why.empty())
        why = "not the kind of file expected";
    if (!why.empty()) {
        printmessagef("Download from %s refused: %s", shownurl.c_str(), messagetext(why).c_str());
        return false;
    }
    // Without a file check the body replaces the target directly.
    if (!rules.checkfile)
        return platform_replacefile(target.c_str(), body.data(), body.size());
    // Written beside the target, checked there, and only then put in its place; a
    // refused file is set aside for the volunteer to look at.
    std::string candidate = target + ".part";
    if (!platform_replacefile(candidate.c_str(), body.data(), body.size()))
        return false;
    if (rules.checkfile(candidate.c_str(), &why))
        return platform_renamefile(candidate.c_str(), target.c_str());
    std::string aside = target + ".refused";
    platform_renamefile(candidate.c_str(), aside.c_str());
    printmessagef("Downloaded '%s' refused (%s); set aside as '%s', the local copy is kept",
                  messagetext(target).c_str(), messagetext(why.empty() ? "unusable" : why).c_str(),
                  messagetext(aside).c_str());
    return false;
}
} // namespace

// Returns false when the file at path is fresh enough, or when no file stands at the destination
// after the attempt. True means only that a file is there: after a failed or refused download it
// may be the old copy.
bool downloadifold(const char* path, int hours, const char* url, const char* target, double limit,
                   const DownloadRules& rules)
{
    double written;
    bool present = platform_filetime(path, &written);
    if (present) {
        // Age in hours. A file written 7200 s ago has age 2, so it is kept with hours 2 and
        // fetched again with hours 1. Callers pass -1 to force a download, since an age of zero or
        // more is never <= -1.
        float age = (float)(utcnow() - written) / 3600.0f;
        if (age <= (float)hours)
            return false;
    }
    std::string shownpath = messagetext(path), shownurl = messagetext(url);
    if (!present)
        printmessagef("%s not present, attempting download...", shownpath.c_str());
    else if (hours < 0)
        printmessagef("Attempting to download %s...", shownpath.c_str());
    else
        printmessagef("%s older than %d hours, attempting download...", shownpath.c_str(), hours);

    auto job = std::make_shared<DownloadJob>();
    job->url = url;
    job->maxbytes = rules.maxbytes;
    // The age is judged on path but the body goes to target, so a caller can fetch into a
    // temporary file while the age of the finished file decides.
    std::string into = target ? target : path;
    double start = platform_seconds();
    // Must be set before the thread starts, because rundownload reads it without the lock.
    job->end = start + limit;
    std::thread worker(rundownload, job);
    double nextnotice = 5;
    bool finished, cutoff, stopped = false;
    {
        // Held while the loop tests done; wait_for releases it during the wait, which lets the
        // worker store its results.
        std::unique_lock<std::mutex> hold(job->lock);
        for (;;) {
            double elapsed = platform_seconds() - start;
            if (job->done || elapsed >= limit)
                break;
            // The optional stop hook is polled on each turn. As a wait lasts at most 0.25 s, a
            // stop request is noticed about that fast.
            if (httpstopped && httpstopped()) {
                stopped = true;
                break;
            }
            // The wait is cut to the time left so that the last one does not overrun the limit.
            job->ended.wait_for(hold, std::chrono::duration<double>(mind(0.25, limit - elapsed)));
            elapsed = platform_seconds() - start;
            // One notice about every five seconds. With a limit of 30, the first comes just after
            // 5 s and says 25 seconds.
            if (!job->done && elapsed >= nextnotice && elapsed < limit) {
                nextnotice += 5;
                // Printing happens without the lock, so a slow message cannot keep the worker from
                // finishing.
                hold.unlock();
                printmessagef("Timeout in %d seconds", (int)lround(limit - elapsed));
                hold.lock();
            }
        }
        // Reached on a stop request or at the time limit, with the worker still busy.
        if (!job->done) {
            hold.unlock();
            printmessage(stopped ? "Download stopped." : "Terminating download.");
            hold.lock();
            // The predicate makes this return at once if the worker finished while the lock was
            // released for the message.
            job->ended.wait_for(hold, std::chrono::duration<double>(DOWNLOAD_GRACE), [&] { return job->done; });
            cutoff = false; // already reported
        } else {
            cutoff = job->cutoff;
            // The worker saw the stop request first and ended by itself.
            if (!job->ok && httpstopped && httpstopped()) {
                stopped = true;
                hold.unlock();
                printmessage("Download stopped.");
                hold.lock();
            }
        }
        // Copied under the lock, because this value decides whether the job's results may be read
        // below.
        finished = job->done;
    }
    // A timeout that the worker noticed itself gets the same message as one noticed by the loop.
    if (cutoff && !stopped)
        printmessage("Terminating download.");
    // Once done is set the worker has only to return, so join does not block for long.
    if (finished)
        worker.join();
    else
        worker.detach(); // still in its last wait; it ends by itself and writes nothing

    // The results are read without the lock, which is sound only because finished implies the
    // thread was joined. A body that came whole during the grace second is still taken, but after
    // a stop request it is dropped.
    if (finished && job->toolarge)
        printmessagef("Download from %s refused: larger than %zu bytes", shownurl.c_str(), rules.maxbytes);
    else if (finished && job->ok && !stopped)
        takebody(job->body, into, shownurl, rules);
    if (platform_isfile(into.c_str()))
        return true;
    printmessagef("Download from %s failed, will try later.", shownurl.c_str());
    return false;
}

// ---------------------------------------------------------------- servers list

namespace {
// Lines of a text: "\n", "\r\n", "\r" and NUL end a line; a last line without an
// end counts, an empty rest after the last end does not.
std::vector<std::string> textlines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\r' || c == '\n' || c == 0) {
            lines.push_back(line);
            line.clear();
            // Skips the '\n' of a "\r\n" pair, so "a\r\n\r\nb" gives "a", "" and "b" with no extra
            // empty lines.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i++;
        } else
            line += c;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void trimtrailing(std::string& s)
{
    // The cast matters: where char is signed, bytes from 0x80 up would compare as negative and be
    // trimmed.
    while (!s.empty() && (unsigned char)s.back() <= ' ')
        s.pop_back();
}
} // namespace

// Picks a random row of servers.csv that has at least three fields. *server is left untouched when
// it returns false.
bool pickserver(UploadServer* server)
{
    std::string text;
    if (!platform_readwhole("servers.csv", text))
        return false;
    std::vector<std::vector<std::string>> lines;
    bool usable = false;
    std::vector<std::string> all = textlines(text);
    if (all.size() > SERVERS_MAXLINES)
        all.resize(SERVERS_MAXLINES);
    for (std::string& line : all) {
        trimtrailing(line);
        char** fields = explode(",", line.c_str());
        std::vector<std::string> f;
        for (int i = 0; i < explodesegs(fields); i++)
            f.push_back(fields[i]);
        // The fields belong to the array from explode, so they are copied into f before it is
        // freed.
        explodefree(fields);
        // Remembers whether at least one row can be chosen; without such a row the drawing loop
        // below would not end.
        usable = usable || f.size() >= 3;
        lines.push_back(std::move(f));
    }
    if (!usable)
        return false;
    // Draws again when it hits a short row, so blank or incomplete rows need no removal
    // beforehand.
    for (;;) {
        const std::vector<std::string>& f = lines[(size_t)rnd((int)lines.size())];
        if (f.size() >= 3) {
            server->host = f[0];
            server->user = f[1];
            server->password = f[2];
            // The optional fourth field must be exactly "counts", in lower case.
            server->counts = f.size() >= 4 && f[3] == "counts";
            return true;
        }
    }
}

// ---------------------------------------------------------------- names from outside

std::string messagetext(const std::string& text)
{
    // Bytes of a well-formed UTF-8 character stay unless it is a C1 control
    // (U+0080..U+009F, which terminals obey like ESC sequences); anything else that
    // is not printable ASCII becomes '?'.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        // Length of the character as its first byte announces it; 0 for a stray continuation byte
        // or an impossible lead byte.
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A character cut off by the end of the text is bad, and this test also keeps the loops
        // below inside the string.
        bool good = n > 0 && i + n <= text.size();
        for (size_t k = 1; good && k < n; k++)
            good = ((unsigned char)text[i + k] & 0xC0) == 0x80;
        if (good && n > 1) {
            // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2,
            // 3 and 4. For the bytes C2 B0 that is 2, then 2 << 6 | 0x30 = 0xB0, the degree sign.
            uint32_t cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; k++)
                cp = cp << 6 | ((unsigned char)text[i + k] & 0x3F);
            static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            // Refuses values written with more bytes than needed (C0 AF would decode to 0x2F,
            // below 0x80), surrogates, and values above U+10FFFF.
            good = cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            // A well-formed control or direction override becomes one '?'.
            if (good && ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))) {
                out += '?';
                i += n;
                continue;
            }
        }
        if (!good) {
            out += '?';
            i++;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    // ASCII control characters come through the loop unchanged, since they are one-byte
    // characters, and are left to strmessagesafe.
    return strmessagesafe(out);
}

namespace {
bool endsini(const std::string& s, const char* tail)
{
    size_t n = strlen(tail);
    // The length test comes first so that the pointer never starts before the text.
    return s.size() >= n && strsamei(s.c_str() + s.size() - n, tail);
}
} // namespace

// ---------------------------------------------------------------- lattice update

void (*latticelistdrop)() = nullptr;

namespace {
// Local files start as MARK_DELETE and become MARK_KEEP when the list names them. MARK_DOWNLOAD is
// for listed names with no local file.
enum LatticeMark { MARK_DELETE, MARK_KEEP, MARK_DOWNLOAD };
struct LatticeEntry {
    std::string name; // lattice name without ".txt"
    LatticeMark mark;
};

// Called by platform_listfolder with the entry vector as user. Files whose name starts with '_' or
// does not end in ".txt" are not entered, so latticeupdate never deletes them.
void addlocal(const char* name, void* user)
{
    std::string n = name;
    if (n.empty() || n[0] == '_' || !endsini(n, ".txt"))
        return;
    n.erase(n.size() - 4);
    ((std::vector<LatticeEntry>*)user)->push_back({n, MARK_DELETE});
}
} // namespace

// Brings the folder in line with the server's list: fetches listed lattices that are absent and
// deletes local ones no longer listed. While latticelist.txt is fresh it returns at once and
// leaves the folder alone.
void latticeupdate(int hours, const char* folder, double limit)
{
    if (!downloadifold("latticelist.txt", hours, projecturl("/zelvar/lattices/list.php").c_str(), nullptr, limit,
                       LATTICELIST_RULES))
        return;
    if (latticelistdrop)
        latticelistdrop();
    std::vector<LatticeEntry> entries;
    platform_listfolder(folder, false, addlocal, &entries);
    // Entries below this index came from the folder, those from it on from the list. A name listed
    // twice matches its own earlier entry and is not fetched twice.
    size_t locals = entries.size();

    std::string text;
    platform_readwhole("latticelist.txt", text);
    for (std::string& line : textlines(text)) {
        trimtrailing(line);
        if (line.empty())
            continue;
        // The name becomes part of a local path and of a URL, so it must not be able to lead out
        // of the folder.
        if (!safefilename(line.c_str())) {
            printmessagef("[WARNING] Lattice name '%s' in latticelist.txt is not a plain file name, skipped", messagetext(line).c_str());
            continue;
        }
        bool found = false;
        for (size_t i = 0; i < entries.size() && !found; i++)
            if (strsamei(entries[i].name.c_str(), line.c_str())) {
                found = true;
                if (i < locals)
                    entries[i].mark = MARK_KEEP;
            }
        if (!found)
            entries.push_back({line, MARK_DOWNLOAD});
    }

    // If the list names none of the local files, they all stay, so an empty or unrelated list
    // cannot wipe the folder. With local A and B and a list of only C, A and B are kept and C is
    // fetched.
    bool anykept = false;
    for (const LatticeEntry& e : entries)
        anykept = anykept || e.mark == MARK_KEEP;
    if (!anykept)
        for (LatticeEntry& e : entries)
            if (e.mark == MARK_DELETE)
                e.mark = MARK_KEEP;

    platform_makefolder(folder);
    DownloadRules rules = LATTICE_RULES;
    rules.checkfile = downloadedlatticecheck;
    // Kept lattices get no action here: a file that is present and listed is not fetched again,
    // whatever its age.
    for (const LatticeEntry& e : entries) {
        std::string path = std::string(folder) + "/" + e.name + ".txt";
        if (e.mark == MARK_DOWNLOAD) {
            std::string urlpath = "/zelvar/lattices/" + e.name + ".txt";
            downloadifold(path.c_str(), -1, projecturl(urlpath.c_str()).c_str(), nullptr, limit, rules);
        } else if (e.mark == MARK_DELETE)
            platform_removefile(path.c_str());
    }
}

// ---------------------------------------------------------------- sample files

SampleFileHooks samplefilehooks = {nullptr, nullptr};

namespace {
// Goes on behind each replacement, so text inside with is not replaced again. what must not be
// empty, or the search would hit the same place forever.
std::string replaceall(const std::string& text, const std::string& what, const std::string& with)
{
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t hit = text.find(what, at);
        if (hit == std::string::npos)
            break;
        out.append(text, at, hit - at);
        out += with;
        at = hit + what.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

std::string lower(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        c = lc(c);
    return out;
}

// Mode 'A' merges the download into the local file; with other modes it replaces the local file,
// after conversion when the URL ends in "bin".
void samplefile(const std::string& lattice, const char* pattern, int hours, char mode, double limit)
{
    std::string local = "samplefiles/" + lattice + ".txt";
    // The URL gets the lattice name in lower case, while the local file keeps the case it was
    // given.
    std::string url = replaceall(pattern, "{lattice}", lower(lattice));
    if (url.size() < 3)
        printmessage("[WARNING] Bad or no sample file URL specified");
    platform_makefolder("samplefiles");
    bool accumulate = mode == 'A';
    std::string target = local + (accumulate ? ".tmp" : "");
    if (url.size() >= 3) {
        // The download keeps the URL's extension; an ending that is no plain
        // extension (a separator, a control character) leaves the target as it is.
        std::string ext = url.substr(url.size() - 3);
        bool plain = true;
        for (char c : ext)
            plain = plain && c != '/' && c != '\\' && (unsigned char)c >= ' ' && c != 0x7f;
        // The last three characters are swapped. For lattice X and a URL ending in "bin", "X.txt"
        // becomes "X.bin", and in mode 'A' "X.txt.tmp" becomes "X.txt.bin", so the download does
        // not overwrite the local results.
        if (plain)
            target.replace(target.size() - 3, 3, ext);
    }
    // The age test looks at the finished local file, not at the temporary target.
    if (!downloadifold(local.c_str(), hours, url.c_str(), target.c_str(), limit, SAMPLE_RULES))
        return;
    if (accumulate) {
        printmessage("Merging newly-downloaded sample results...");
        if (samplefilehooks.merge)
            samplefilehooks.merge(target.c_str(), local.c_str());
        else
            printmessage("Sample results cannot be merged by this build");
        // Must go after each round: downloadifold returns true whenever the target exists, so a
        // leftover would be merged a second time after a failed download.
        platform_removefile(target.c_str());
    } else if (endsini(url, "bin")) {
        printmessage("Converting newly-downloaded sample results...");
        if (samplefilehooks.bintotext)
            samplefilehooks.bintotext(target.c_str(), local.c_str());
        else
            printmessage("Sample results cannot be converted by this build");
        // If both names were the same, this would delete the converted result.
        if (target != local)
            platform_removefile(target.c_str());
    }
}
} // namespace

void samplefiles(const char* pattern, int hours, char mode, const std::vector<std::string>& lattices, double limit)
{
    // Without the placeholder, every lattice would be given the same URL.
    if (!pattern || !strstr(pattern, "{lattice}")) {
        printmessage("[WARNING] Sample files URL does not contain {lattice}, none downloaded");
        return;
    }
    for (const std::string& lattice : lattices) {
        if (!safefilename(lattice.c_str())) {
            printmessagef("[WARNING] Lattice name '%s' is not a plain file name, no sample file downloaded", messagetext(lattice).c_str());
            continue;
        }
        samplefile(lattice, pattern, hours, mode, limit);
    }
}

// ---------------------------------------------------------------- signal text

std::string announcedversion = "Unknown";
std::string announcednews;

// False when the marker is absent or signal.dat cannot be written. The marker must match exactly,
// quotes and case included.
bool signalfromresponse(const std::string& response)
{
    const char* open = "<pre id='signal'>";
    size_t at = response.find(open);
    if (at == std::string::npos)
        return false;
    at += strlen(open);
    size_t end = response.find("</pre>", at);
    // Without a closing tag, the rest of the response is taken.
    std::string text = response.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return platform_replacefile("signal.dat", text.data(), text.size());
}

namespace {
// Line n (0-based) of a text split at "\n", cut to max characters, trailing
// control characters removed.
std::string signalline(const std::string& text, int n, size_t max)
{
    size_t start = 0;
    for (int i = 0; i < n; i++) {
        size_t nl = text.find('\n', start);
        // A text with fewer lines gives an empty string, not an error.
        if (nl == std::string::npos)
            return "";
        start = nl + 1;
    }
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // The cut counts bytes and may split a UTF-8 character; takesignal passes the line through
    // messagetext, which turns the broken piece into '?'.
    if (line.size() > max)
        line.resize(max);
    // This also takes off the '\r' of a "\r\n" line end. Trailing spaces stay.
    while (!line.empty() && (unsigned char)line.back() < ' ')
        line.pop_back();
    return line;
}

// ASCII case ignored, string order.
int comparei(const std::string& a, const std::string& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        int x = (unsigned char)lc(a[i]), y = (unsigned char)lc(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When one text is the beginning of the other, the shorter sorts first: "3.02" comes before
    // "3.02a".
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
} // namespace

// With partsend set, the signal is discarded unread.
void takesignal(bool partsend)
{
    std::string text;
    if (!partsend && platform_readwhole("signal.dat", text)) {
        // Shown on the terminal and in the window: plain text only.
        announcedversion = messagetext(signalline(text, 0, 100));
        announcednews = messagetext(signalline(text, 1, 1000));
        newversionnotice();
    }
    // Deleted in every case, so one signal is not announced twice.
    platform_removefile("signal.dat");
}

bool newversionnotice()
{
    // Shows nothing unless the announced version sorts after the running one, nor when displaymode
    // is 0.
    if (comparei(announcedversion, ZELVAR_VERSION) <= 0 || displaymode == 0)
        return false;
    char head[300];
    snprintf(head, sizeof head, "New version %s is available from the website!  (You are using version %s)",
             announcedversion.c_str(), ZELVAR_VERSION);
    std::string text = messagetext(head) + "\n" + messagetext(announcednews);
    platform_messagebox("Zelvar Message: New version", text.c_str());
    return true;
}

// ---------------------------------------------------------------- upload pieces

std::string versionfolder(const char* version)
{
    std::string v = version ? version : "";
    for (char& c : v)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
            c = '_';
    // Two characters gain ".0x", so "v2" becomes "v2.0x". Four to six are cut to four plus "x", so
    // "3.02" and "3.02a" both give "3.02x". Other lengths, the empty text included, stay as they
    // are.
    if (v.size() == 2)
        v += ".0x";
    else if (v.size() >= 4 && v.size() <= 6)
        v = v.substr(0, 4) + "x";
    return v;
}

// Builds "date-time-random-user" in UTC, such as "20200131-235959-aB3dE-some_user". Five random
// characters keep names apart when two are made in the same second.
std::string uploadname(const char* user, std::string* date, std::string* time)
{
    time_t now = ::time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    char d[16], t[16];
    strftime(d, sizeof d, "%Y%m%d", &utc);
    strftime(t, sizeof t, "%H%M%S", &utc);
    // Reseeds the generator behind rnd on each call, which also affects later draws made
    // elsewhere.
    seedrnd(platform_seed());
    char random[6];
    for (int i = 0; i < 5; i++) {
        int r = rnd(62);
        // Maps 0..25 to 'A'..'Z', 26..51 to 'a'..'z' and 52..61 to '0'..'9': 27 gives 'b' and 55
        // gives '3'.
        random[i] = (char)(r < 26 ? 'A' + r : r < 52 ? 'a' + r - 26 : '0' + r - 52);
    }
    random[5] = 0;
    std::string name = std::string(d) + "-" + t + "-" + random + "-";
    // Only spaces are changed; other characters of user are copied as they stand. A null user
    // leaves the name ending in '-'.
    for (const char* c = user ? user : ""; *c; c++)
        name += *c == ' ' ? '_' : *c;
    if (date)
        *date = d;
    if (time)
        *time = t;
    return name;
}

void sendlogappend(const std::string& date, const std::string& time, int count, const char* host)
{
    char line[600];
    // The host is cut to 400 bytes so that, with the short date and time texts of uploadname, the
    // closing newline still fits in the buffer.
    snprintf(line, sizeof line, "%s-%s %d results sent to %.400s\n", date.c_str(), time.c_str(), count, host ? host : "");
    platform_appendfile("sendlog.log", line, strlen(line));
}
