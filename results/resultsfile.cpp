// Writing and reading the text results file; pruning.
#include "results/resultsfile.h"

#include "core/messages.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "lattice/checksum.h"
#include "lattice/latticelist.h"
#include "platform/files.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <thread>
#include <unordered_map>

namespace {

// The next line of the reader: start and length without its end and without
// trailing white space and control characters. False at the end of the data.
bool nextline(ResultsReader* r, const char** start, size_t* length)
{
    const std::string& d = r->data;
    // Since pos reaches the size only after the last line was handed out, a final line without a
    // line end is still returned once.
    if (r->pos >= d.size())
        return false;
    size_t i = r->pos, n = d.size();
    const char* base = d.data();
    while (i < n && base[i] != '\n' && base[i] != '\r' && base[i] != '\0')
        i++;
    size_t end = i;
    if (i < n) {
        // "\r\n" has to count as one end. Taken as two, it would yield an empty line between the
        // genome and its result, and that empty line would be read as the result line.
        if (base[i] == '\r' && i + 1 < n && base[i + 1] == '\n')
            i++;
        i++;
    }
    *start = base + r->pos;
    r->pos = i;
    // The cast keeps bytes from 0x80 up out of the trimming, because a signed char would make them
    // negative. The bound stops a line of blanks at length 0.
    while (end > (size_t)(*start - base) && (unsigned char)base[end - 1] <= 32)
        end--;
    *length = end - (size_t)(*start - base);
    return true;
}

bool isalnumc(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string recordtext(const Result& r)
{
    return Results_recordtext(r);
}

// Bytes of a file's tail looked at for a torn last record and for a recent record.
constexpr size_t TAILBYTES = 65536;

bool islineend(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

bool beginstest(const char* text)
{
    return strncasecmp(text, "TEST", 4) == 0;
}

bool isnostore(const std::string& s)
{
    return s.empty() || strsamei(s.c_str(), "none");
}

// The loader behind Results_load and Results_count: every acceptable record, no checksum test.
template <typename Each>
int readall(const char* path, const char* lattice, Each each)
{
    ResultsReader reader;
    if (!ResultsReader_open(&reader, path))
        return -1;
    Result r;
    int n = 0;
    // The null checksum makes Results_check return before it looks at acceptunknown, so the true
    // has no effect here. Records below RESULTS_MINVER are still left out.
    while (Results_readrecord(&reader, lattice, nullptr, true, &r)) {
        // Counted before the call, so the callback sees 1 for the first record. It may move from
        // r, because Results_readrecord assigns every field again.
        n++;
        each(r, n, reader);
    }
    return n;
}

} // namespace

bool Results_isgenomeline(const char* line, size_t length)
{
    // Each turn of the loop eats one group. In "ab=12;c=;" the first turn stops after the first
    // ';' at i = 6, the second at i = 9, which is the length, so the line passes. Both the name
    // and the digits may be empty, but a space, a sign or a missing last ';' fails the line.
    size_t i = 0;
    while (i < length) {
        while (i < length && (isalnumc(line[i]) || line[i] == '#'))
            i++;
        if (i >= length || line[i] != '=')
            return false;
        i++;
        while (i < length && line[i] >= '0' && line[i] <= '9')
            i++;
        if (i >= length || line[i] != ';')
            return false;
        i++;
    }
    return true;
}

bool ResultsReader_open(ResultsReader* reader, const char* path)
{
    reader->pos = 0;
    reader->data.clear();
    return platform_isfile(path) && platform_readwhole(path, reader->data);
}

int Results_check(const char* genometext, const char* resulttext, const char* lattice, ChecksumFn checksum,
                  bool acceptunknown, bool anyversion)
{
    // The filter comes first and is silent: records of other lattices are normal in a mixed file
    // and must not produce a version or checksum warning.
    if (lattice && !Result_islattice(resulttext, lattice))
        return 0;
    float v = Result_version(resulttext);
    if (v < RESULTS_MINVER && !anyversion) {
        printmessagef("[WARNING] Result version (%f)<MINVER(%f)", (double)v, (double)RESULTS_MINVER);
        return 0;
    }
    // Without a checksum function an unknown lattice also gives 1. The value 2 comes only from a
    // call that does test checksums.
    if (!checksum)
        return 1;
    // The flag lives outside this function, so it is cleared first. One left set by an earlier
    // call would reject this record without a message.
    checksumcut = false;
    std::string computed = checksum(genometext, resulttext);
    // A stop asked while the lattice was read for the checksum: no verdict, and no
    // message that would call a good record bad. The client ends before it uses one.
    if (checksumcut)
        return 0;
    std::string stored = Result_storedchecksum(resulttext);
    std::optional<std::string> name = Result_lattice(resulttext);
    int verdict;
    // The comparison only counts when the lattice is there to compute from. A record without a
    // lattice field is treated like one of an unknown lattice, and acceptunknown decides.
    if (name && latticeexists(name->c_str()))
        verdict = computed == stored ? 1 : 0;
    else
        verdict = acceptunknown ? 2 : 0;
    if (verdict == 0) {
        static const char hex[] = "0123456789ABCDEF";
        std::string shown;
        // Bytes are shown from the last to the first, two digits each: the bytes 01 AB appear as
        // {AB01}. Testing before the decrement lets the unsigned index end at 0 and handles an
        // empty checksum.
        for (size_t i = stored.size(); i-- > 0;) {
            shown += hex[(unsigned char)stored[i] >> 4];
            shown += hex[(unsigned char)stored[i] & 15];
        }
        printmessagef("[WARNING] Record rejected due to bad checksum: was {%s}", shown.c_str());
    }
    return verdict;
}

bool Results_readrecord(ResultsReader* reader, const char* lattice, ChecksumFn checksum, bool acceptunknown,
                        Result* out, bool anyversion)
{
    const char* line;
    size_t len;
    for (;;) {
        // Looking: the next genome line.
        do {
            if (!nextline(reader, &line, &len))
                return false;
        } while (!Results_isgenomeline(line, len));
        // Copied now because the next nextline call overwrites line and len.
        std::string genome(line, len);
        // Have genome: the next line is the result line, whatever it holds.
        if (!nextline(reader, &line, &len))
            return false;
        std::string text(line, len);
        // A "TEST" line skips Results_check entirely, so neither the lattice filter, the version
        // nor the checksum applies to it. A rejected record has used up both its lines, and the
        // search goes on after its result line.
        if (!beginstest(text.c_str()) && Results_check(genome.c_str(), text.c_str(), lattice, checksum, acceptunknown, anyversion) == 0)
            continue;
        // The score is the number at the start of the line, and 0 when there is none. It must be
        // read before text is moved away. Until this point *out is untouched, so a false return
        // leaves the caller's record as it was.
        out->score = strtod(text.c_str(), nullptr);
        out->genome = std::move(genome);
        out->text = std::move(text);
        return true;
    }
}

ResultList Results_load(const char* path, const char* lattice)
{
    printmessagef("Loading '%s'...", path);
    ResultList list;
    double size = 1;
    int n = readall(path, lattice, [&](Result& r, int count, const ResultsReader& reader) {
        size = (double)std::max<size_t>(reader.data.size(), 1);
        list.push_back(std::move(r));
        if (count % 100 == 0) {
            char buf[1200];
            // pos stands just behind the record read, so the percentage is by bytes, not records:
            // pos 50000 in 200000 bytes shows 25.0%.
            snprintf(buf, sizeof buf, "Loading '%s'... %d (%.1lf%%)", path, count, 100.0 * (double)reader.pos / size);
            printstatus(buf);
        }
    });
    char buf[1200];
    // A negative count means the file could not be opened. The caller gets an empty list then,
    // just as for a file without acceptable records.
    if (n < 0) {
        snprintf(buf, sizeof buf, "Loading '%s'... File empty", path);
        printmessage(buf);
        return list;
    }
    snprintf(buf, sizeof buf, "Loading '%s'... OK (%d results)", path, n);
    printstatus(buf);
    return list;
}

int Results_count(const char* path, const char* lattice)
{
    // Goes through the same reader as Results_load, so both agree on which records count. The
    // whole file is read and parsed for this.
    int n = readall(path, lattice, [](Result&, int, const ResultsReader&) {});
    return n < 0 ? 0 : n;
}

std::string Results_recordtext(const Result& r)
{
    std::string s;
    // The 4 is for the two "\r\n" pairs. Results_hasrecent searches a file for exactly these
    // bytes, so a change of layout here would hide records written before it.
    s.reserve(r.genome.size() + r.text.size() + 4);
    s += r.genome;
    s += "\r\n";
    s += r.text;
    s += "\r\n";
    return s;
}

size_t Results_tornat(const std::string& data)
{
    size_t n = data.size();
    // An unfinished last line (bytes after the last line end) is torn.
    size_t cut = n;
    // For "a=1;\r\n5 x\r\na=2;\r\n7" the size is 18 and cut stops at 17, behind the last line end.
    // The line before it spans 11 to 15 and is a genome line, so the result is 11. Had the file
    // ended in "7\r\n", cut would be 20, the last line no genome line, and the result 20.
    while (cut > 0 && !islineend(data[cut - 1]))
        cut--;
    // So is a genome line just before that point: its result line is missing or torn.
    size_t end = cut;
    while (end > 0 && islineend(data[end - 1]))
        end--;
    size_t start = end;
    while (start > 0 && !islineend(data[start - 1]))
        start--;
    size_t len = end - start;
    // Trims as nextline does, so that this function and the reader agree on what is a genome line.
    // The empty line passes Results_isgenomeline, hence the separate test for a length above 0.
    while (len > 0 && (unsigned char)data[start + len - 1] <= 32)
        len--;
    if (len > 0 && Results_isgenomeline(data.data() + start, len))
        return start;
    return cut;
}

bool Results_repairtail(const char* path)
{
    std::string tail;
    int64_t size = 0;
    if (!platform_isfile(path) || !platform_readtail(path, TAILBYTES, tail, &size))
        return true;
    size_t cut = Results_tornat(tail);
    if (cut == tail.size())
        return true;
    // With a cut of 0 in a window smaller than the file, the torn part may begin before the
    // window, for example when an unfinished line is longer than TAILBYTES.
    if (cut == 0 && (int64_t)tail.size() < size) {
        // No whole record in the window: look at the whole file.
        if (!platform_readwhole(path, tail))
            return false;
        size = (int64_t)tail.size();
        cut = Results_tornat(tail);
        if (cut == tail.size())
            return true;
    }
    // Turns the position in the window into one in the file. With 200000 bytes, a window of 65536
    // and a cut at 65500, the file is cut at 134464 + 65500 = 199964. After a whole read the first
    // two terms cancel.
    int64_t at = size - (int64_t)tail.size() + (int64_t)cut;
    char stamp[32];
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    std::string aside = std::string(path) + ".torn-" + stamp;
    // Two repairs within one second would get the same name, and the second would replace the
    // bytes kept by the first. Later ones therefore get "-2", "-3" and so on.
    for (int k = 2; platform_isfile(aside.c_str()); k++)
        aside = std::string(path) + ".torn-" + stamp + "-" + std::to_string(k);
    // The cut bytes are safe beside the file before the file loses them.
    if (!platform_replacefile(aside.c_str(), tail.data() + cut, tail.size() - cut)
        || !platform_truncatefile(path, at)) {
        Results_reportwrite(path, false);
        return false;
    }
    printmessagef("'%s' ended in an unfinished record (%d bytes, from an interrupted write): "
                  "they are kept in '%s' and cut off",
                  path, (int)(tail.size() - cut), aside.c_str());
    return true;
}

namespace {

bool reported = false; // a write failure was shown and no write has succeeded since

} // namespace

void Results_reportwrite(const char* path, bool ok)
{
    // One flag serves all paths. The sequence fail, fail, ok, ok shows one failure message and one
    // "now written" message.
    if (ok) {
        if (reported)
            printmessage("Results kept in memory are now written");
        reported = false;
        return;
    }
    if (reported)
        return;
    reported = true;
    int error = platform_fileerror();
    if (platform_isdiskfull(error))
        printmessagef("Disk full: could not write '%s'. Results are kept in memory and will be written when "
                      "space is free",
                      path);
    else
        printmessagef("Could not write '%s' (%s). Results are kept in memory and will be written at the next "
                      "chance",
                      path, platform_errortext(error).c_str());
}

bool Results_append(const Result& r, const char* path)
{
    // Must come before the write: appended behind an unfinished line, the new genome line would
    // join it and the record could not be read back.
    if (!Results_repairtail(path))
        return false;
    std::string rec = recordtext(r);
    // The first attempt does not wait, so the 21 attempts hold the caller for about two seconds of
    // sleep at most.
    for (int attempt = 0; attempt < 21; attempt++) {
        if (attempt > 0) {
            // Waiting helps a file held open elsewhere, never a full disk; a stop is not kept waiting.
            if (platform_isdiskfull(platform_fileerror()) || platform_stoprequests() > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (platform_appendfile(path, rec.data(), rec.size()))
            return true;
    }
    return false;
}

bool Results_hasrecent(const Result& r, const char* path)
{
    std::string tail;
    int64_t size = 0;
    if (!platform_readtail(path, TAILBYTES, tail, &size))
        return false;
    std::string rec = recordtext(r);
    // The byte before the match matters because the genome "a=1;" is also found inside the line
    // "b=2;a=1;". A record that begins before the window is not found.
    size_t at = tail.find(rec);
    // Whole lines only: the match starts the file or follows a line end.
    while (at != std::string::npos && at > 0 && !islineend(tail[at - 1]))
        at = tail.find(rec, at + 1);
    return at != std::string::npos;
}

bool Results_appendonce(const Result& r, const char* path)
{
    // The repair goes first so that remains of a half-written record are gone before the search. A
    // record that was fully written is then found and left alone, and any other is appended. The
    // later parts run only if the repair succeeded.
    return Results_repairtail(path) && (Results_hasrecent(r, path) || Results_append(r, path));
}

bool Results_save(const ResultList& list, const char* path, bool append)
{
    printmessage("Text saving results...");
    // Everything is gathered into one string so that the file is written in a single call, not
    // record by record.
    std::string all;
    char buf[64];
    for (size_t i = 0; i < list.size(); i++) {
        all += recordtext(list[i]);
        if (i % 100 == 0) {
            snprintf(buf, sizeof buf, "Text saving results... %d", (int)i);
            printstatus(buf);
        }
    }
    bool done = false;
    int attempt0 = 0;
    // Starting at 21 skips the loop, so a tail that could not be repaired ends in the failure
    // branch below and nothing is appended to it.
    if (append && !Results_repairtail(path))
        attempt0 = 21;
    for (int attempt = attempt0; attempt < 21 && !done; attempt++) {
        if (attempt > 0) {
            if (platform_isdiskfull(platform_fileerror()) || platform_stoprequests() > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // An empty list appended counts as done without touching the file, while an empty list in
        // replace mode does write an empty file.
        done = append ? (all.empty() || platform_appendfile(path, all.data(), all.size()))
                      : platform_replacefile(path, all.data(), all.size());
    }
    if (!done) {
        int error = platform_fileerror();
        if (platform_isdiskfull(error) || error == EIO)
            printmessagef("[WARNING] Could not write '%s' (%s); it is as it was", path,
                          platform_errortext(error).c_str());
        else
            printmessagef("[WARNING] Could not open '%s' to save results", path);
        return false;
    }
    snprintf(buf, sizeof buf, "Text saved %d results", (int)list.size());
    printstatus(buf);
    return true;
}

ResultList Results_forlattice(const ResultList& list, const char* lattice)
{
    if (!lattice)
        return list;
    ResultList out;
    for (const Result& r : list)
        if (Result_islattice(r.text.c_str(), lattice))
            out.push_back(r);
    return out;
}

namespace {

std::string lowered(const std::string& s)
{
    std::string o(s);
    for (char& c : o)
        c = lc(c);
    return o;
}

// Index into the Results_lattices list of each record.
std::vector<int> latticeindex(const ResultList& list, std::vector<std::optional<std::string>>* names)
{
    std::unordered_map<std::string, int> seen;
    int none = -1;
    std::vector<int> index(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        std::optional<std::string> name = Result_lattice(list[i].text.c_str());
        if (!name) {
            // Nameless records share one entry, made at the first of them. It is kept outside the
            // map, so it cannot fall together with a lattice whose name is empty.
            if (none < 0) {
                none = (int)names->size();
                names->push_back(std::nullopt);
            }
            index[i] = none;
            continue;
        }
        // The size is taken before the name is added, so it is the new entry's index. If the name
        // was seen before, emplace ignores it and the older index stands. The names "Ab", "x",
        // "AB" give the indexes 0, 1, 0, and the list keeps the spelling "Ab".
        auto [it, added] = seen.emplace(lowered(*name), (int)names->size());
        if (added)
            names->push_back(*name);
        index[i] = it->second;
    }
    return index;
}

} // namespace

std::vector<std::optional<std::string>> Results_lattices(const ResultList& list)
{
    std::vector<std::optional<std::string>> names;
    latticeindex(list, &names);
    return names;
}

int Results_prune(const PruneSettings& s, const char* path)
{
    if (s.maxbytes == 0)
        return 0;
    int64_t size = platform_filesize(path);
    // The limit only starts the pruning. How much goes is decided by keepproportion, so the file
    // may still be above maxbytes afterwards.
    if (size <= (int64_t)s.maxbytes)
        return 0;
    printmessagef("%s exceeded %d bytes, pruning...", path, (int)s.maxbytes);
    // The file is rewritten from this list, so the lattice filter must stay null: records of other
    // lattices would be lost from the file.
    ResultList list = Results_load(path, nullptr);
    std::vector<std::optional<std::string>> names;
    std::vector<int> index = latticeindex(list, &names);
    // The records of each lattice, in file order.
    std::vector<std::vector<size_t>> members(names.size());
    for (size_t i = 0; i < list.size(); i++)
        members[(size_t)index[i]].push_back(i);
    std::vector<char> removed(list.size(), 0);
    float proportion = (float)s.keepproportion;
    char mode = uc(s.keepmode);
    // The direction matters only to mode 'R', where it decides which lattice gets which random
    // numbers. The other modes treat each lattice independently.
    for (size_t l = names.size(); l-- > 0;) {
        const std::vector<size_t>& m = members[l];
        int f = (int)m.size();
        // With 5 records and a proportion of 0.5, ceil(2.5) keeps 3 and drops 2. The lower bound
        // of 1 saves one record of each lattice even at a proportion of 0.
        int keep = std::max(1, (int)std::ceil((float)f * proportion));
        if (keep >= f)
            continue;
        int drop = f - keep;
        if (mode == 'B') {
            std::vector<size_t> order(m);
            // Sorted upwards, so the lowest scores go. Among equal scores the stable sort drops
            // the earlier records first: of 7, 3, 9, 3, 5 with two to drop, both 3s go.
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return list[a].score < list[b].score; });
            for (int k = 0; k < drop; k++)
                removed[order[(size_t)k]] = 1;
        } else if (mode == 'F') {
            for (int k = 0; k < drop; k++)
                removed[m[m.size() - 1 - (size_t)k]] = 1;
        } else if (mode == 'L') {
            for (int k = 0; k < drop; k++)
                removed[m[(size_t)k]] = 1;
        } else if (mode == 'R') {
            std::vector<char> flags((size_t)f, 0);
            for (int k = 0; k < drop; k++)
                flags[(size_t)k] = 1;
            // Shuffles the flags by swapping each place with itself or a later one, which needs
            // rnd(n) to give 0 to n - 1. Swapping keeps the number of set flags, so exactly drop
            // records are removed.
            for (int i = 0; i < f; i++)
                std::swap(flags[(size_t)i], flags[(size_t)(i + rnd(f - i))]);
            // Records from the last to the first take flags from the end of the array.
            for (int k = 0; k < f; k++)
                removed[m[m.size() - 1 - (size_t)k]] = flags[(size_t)(f - 1 - k)];
        }
    }
    ResultList kept, gone;
    // One pass in file order, so both lists keep that order. The records are moved out, and list
    // must not be read after this.
    for (size_t i = 0; i < list.size(); i++)
        (removed[i] ? gone : kept).push_back(std::move(list[i]));
    // The removed records reach their store before the file loses them: a crash in
    // between leaves them in both places, never in neither.
    // When the store cannot take them, the file stays as it is.
    if (!isnostore(s.removedstore) && !gone.empty() && !Results_save(gone, s.removedstore.c_str(), true))
        return 0;
    // When this fails, the removed records may already be in their store while the file still
    // holds them.
    if (!Results_save(kept, path, false))
        return 0;
    return (int)gone.size();
}
