// The recheck queue file, the quarantine decision and the recording of every run.
#include "results/queue.h"

#include "core/messages.h"
#include "core/strings.h"
#include "lattice/latticelist.h"
#include "platform/files.h"
#include "results/resultsfile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Value of the metadata entry name ("#runs") of a genome text, or -1 when absent.
int metavalue(const std::string& text, const char* name)
{
    size_t n = strlen(name);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        if (end - start > n && text[start + n] == '=' && strncasecmp(text.c_str() + start, name, n) == 0)
            return atoi(text.c_str() + start + n + 1);
        start = end + 1;
    }
    return -1;
}

// The queue's content as it stands: what is due in memory, else the file. False
// when there is no queue file (or it cannot be read).
bool queuecontent(const RecheckQueue* q, std::string* data)
{
    data->clear();
    if (q->queuedue) {
        *data = q->queuedata;
        return !data->empty();
    }
    return platform_isfile(q->path.c_str()) && platform_readwhole(q->path.c_str(), *data);
}

// Offset after the record (two lines) that starts at from; the end of the data
// when it has fewer lines.
size_t afterrecord(const std::string& d, size_t from)
{
    size_t first = d.find('\n', from);
    size_t second = first == std::string::npos ? std::string::npos : d.find('\n', first + 1);
    return second == std::string::npos ? d.size() : second + 1;
}

// The first line of the record at at, without its line end.
std::string firstline(const std::string& d, size_t at)
{
    size_t end = d.find_first_of("\r\n", at);
    return d.substr(at, (end == std::string::npos ? d.size() : end) - at);
}

bool isjournal(const std::string& d, size_t at)
{
    std::string line = firstline(d, at);
    size_t n = sizeof QUEUE_JOURNAL - 1;
    return line.size() >= n && line.compare(line.size() - n, n, QUEUE_JOURNAL) == 0;
}

// Offset of the first entry after the journal entries at the head.
size_t pastjournals(const std::string& d)
{
    size_t at = 0;
    while (at < d.size() && isjournal(d, at))
        at = afterrecord(d, at);
    return at;
}

// Does the queue write that is due; reports a failure once.
bool flushqueue(RecheckQueue* q)
{
    if (!q->queuedue)
        return true;
    const char* path = q->path.c_str();
    bool ok = q->queuedata.empty() ? !platform_isfile(path) || platform_removefile(path)
                                   : platform_replacefile(path, q->queuedata.data(), q->queuedata.size());
    Results_reportwrite(path, ok);
    if (ok) {
        q->queuedue = false;
        q->queuedata.clear();
    }
    return ok;
}

// The queue file is to hold data (none when data is empty): written now, or kept due.
bool writequeue(RecheckQueue* q, std::string data)
{
    q->queuedata = std::move(data);
    q->queuedue = true;
    return flushqueue(q);
}

// The queue's content with the first entry after the journals removed.
std::string withoutentry(const std::string& d)
{
    size_t head = pastjournals(d);
    return d.substr(0, head) + d.substr(afterrecord(d, head));
}

bool appendrecord(UnwrittenRecord* u)
{
    for (auto [due, path] : {std::pair{&u->dat, "results.dat"}, std::pair{&u->txt, "results.txt"}}) {
        if (!*due)
            continue;
        bool ok = Results_append(u->record, path);
        Results_reportwrite(path, ok);
        if (!ok)
            return false;
        *due = false;
    }
    return true;
}

// Journal entries at the head of the queue file that this process did not write
// (a crash left them): completed before anything else changes the queue.
void adoptjournals(RecheckQueue* q)
{
    std::string data;
    if (q->path.empty() || q->queuedue || q->journals > 0 || !queuecontent(q, &data) || pastjournals(data) == 0)
        return;
    Queue_recover(q);
}

// The highest score of the lattice's rechecked results (-9e99 when there is none).
double bestrechecked(const ResultList& results, const char* lattice, int rechecks)
{
    double best = -9e99;
    for (const Result& r : results)
        if (Result_islattice(r.text.c_str(), lattice) && metavalue(r.genome, "#runs") >= rechecks)
            best = std::max(best, r.score);
    return best;
}

// Keeps the largest standard error of a run of the quarantined genome in its
// "#err" metadata (thousandths of a score point), so that it travels with the
// queue entry and the auto-save.
void noteerror(Genome* g, double error)
{
    if (!(error > 0))
        return;
    int32_t e = (int32_t)std::min(2e9, std::ceil(error * 1000));
    if (e > Genome_get(g, "#err"))
        Genome_set(g, "#err", e);
}

} // namespace

bool quarantine_hopeless(const std::vector<double>& reruns, double error, double best, int rechecks)
{
    size_t k = reruns.size();
    if (k == 0 || best <= -9e99)
        return false;
    double mean = 0;
    for (double x : reruns)
        mean += x / (double)k;
    // The counting error of a run follows the reruns' spread closely; a spread from
    // two or three reruns is far noisier, so it serves only when the error is unknown.
    double var = error > 0 ? error * error : 0;
    if (!(error > 0) && k >= 2) {
        double ss = 0;
        for (double x : reruns)
            ss += (x - mean) * (x - mean);
        var = ss / (double)(k - 1);
    }
    if (!(var > 0))
        return false; // nothing says how far one run strays yet
    // A design within the standard error of a full quarantine's mean of the best
    // cannot be told from it by a full quarantine either.
    double resolution = std::sqrt(var / (double)std::max(1, rechecks - 1));
    return mean < best && mean + QUARANTINE_STOPZ * std::sqrt(var / (double)k) < best + resolution;
}

bool Queue_unsettled(const RecheckQueue* q)
{
    return q->queuedue || !q->unwritten.empty() || q->autosavedue || q->journals > 0;
}

bool Queue_settle(RecheckQueue* q)
{
    // The journal is on disk before the results files change.
    if (!q->path.empty() && !flushqueue(q))
        return false;
    for (UnwrittenRecord& u : q->unwritten)
        if (!appendrecord(&u))
            return false;
    q->unwritten.clear();
    if (q->autosavedue) {
        const char* file = q->autosavefile.c_str();
        if (!q->autosavefile.empty() && platform_isfile(file) && !platform_removefile(file)) {
            Results_reportwrite(file, false);
            return false;
        }
        q->autosavedue = false;
    }
    if (q->journals > 0) {
        std::string d;
        queuecontent(q, &d);
        size_t at = 0;
        for (int i = 0; i < q->journals && at < d.size() && isjournal(d, at); i++)
            at = afterrecord(d, at);
        q->journals = 0;
        if (at > 0 && !writequeue(q, d.substr(at)))
            return false;
    }
    return true;
}

bool Queue_recover(RecheckQueue* q)
{
    std::string d;
    if (q->path.empty() || !queuecontent(q, &d))
        return true;
    int n = 0;
    for (size_t at = 0; at < d.size() && isjournal(d, at); at = afterrecord(d, at)) {
        std::string genome = firstline(d, at);
        genome.resize(genome.size() - (sizeof QUEUE_JOURNAL - 1));
        size_t second = d.find('\n', at);
        std::string text = second == std::string::npos ? std::string() : firstline(d, second + 1);
        UnwrittenRecord u;
        u.record = Result_make(genome.c_str(), text.c_str(), strtod(text.c_str(), nullptr));
        for (auto [due, path] : {std::pair{&u.dat, "results.dat"}, std::pair{&u.txt, "results.txt"}})
            *due = !(Results_repairtail(path) && Results_hasrecent(u.record, path));
        q->unwritten.push_back(std::move(u));
        n++;
    }
    if (n == 0)
        return true;
    printmessagef("Completing the recording of %d result%s that an interrupted run left", n, n == 1 ? "" : "s");
    q->journals += n;
    q->autosavedue = true;
    return Queue_settle(q);
}

void Queue_take(Genome* g, std::string* lattice, ChecksumFn checksum, RecheckQueue* q)
{
    Genome_free(g);
    g->count = -1;
    if (!q || q->path.empty())
        return;
    adoptjournals(q);
    Queue_settle(q); // writes that failed before: now is the next chance
    q->scores.clear();
    q->count = 0;
    q->work = 0;
    std::string data;
    if (!queuecontent(q, &data)) {
        q->active = false;
        return;
    }
    size_t head = pastjournals(data);
    ResultsReader reader;
    reader.data = data.substr(head);
    Result entry;
    if (!Results_readrecord(&reader, nullptr, checksum, true, &entry)) {
        q->active = false;
        return;
    }
    std::optional<std::string> name = Result_lattice(entry.text.c_str());
    if (!name) {
        q->active = false;
        return;
    }
    if (!latticeexists(name->c_str())) {
        Queue_pop(q);
        return;
    }
    if (!lattice->empty() && !strsamei(lattice->c_str(), name->c_str()))
        return;
    int mode = 0;
    if (strncasecmp(entry.text.c_str(), "TEST", 4) == 0) {
        printmessage("Testing result from queue file");
        mode = 2;
    }
    if (strcasestr(entry.genome.c_str(), "#queued")) {
        printmessage("Rechecking quarantined result");
        q->active = true;
        q->scores = Result_scores(entry.text.c_str());
        q->count = (int)q->scores.size();
        q->work = Result_work(entry.text.c_str());
        mode = 1;
    }
    if (mode == 0) {
        q->active = false;
        return;
    }
    if (lattice->empty())
        *lattice = *name;
    *g = Genome_parse(entry.genome.c_str(), mode == 1);
    Genome_set(g, "#queued", mode);
}

void recordresult(Genome* g, double score, double work, const char* lattice, ChecksumFn checksum,
                  const char* trailer, ResultList* results, const ResultFormat& format, RecheckQueue* q,
                  double error)
{
    double s = roundtodecimals(score, format.scoredecimals);
    double w = roundtodecimals(work, format.workdecimals);
    bool queue = q && !q->path.empty();
    if (q) {
        adoptjournals(q);
        Queue_settle(q); // earlier runs' records go first
    }
    std::string rest; // the queue's content once the entry just run is consumed
    if (queue) {
        if (Genome_get(g, "#queued") == 1) {
            int runs = std::max(0, (int)Genome_get(g, "#runs")) + 1;
            Genome_set(g, "#runs", runs);
            q->scores.push_back(s);
            q->count = (int)q->scores.size();
            noteerror(g, error);
            printmessagef("Quarantined result has now been run %d of %d times", runs, q->rechecks);
            w = roundtodecimals(q->work + w, 1);
            // The run that started the quarantine was chosen for its luck: the
            // score is the trimmed mean of the reruns alone.
            std::vector<double> reruns(q->scores.begin() + (q->scores.size() > 1 ? 1 : 0), q->scores.end());
            double best = bestrechecked(*results, lattice, q->rechecks);
            if (runs >= q->rechecks) {
                s = Result_meanscore(reruns, format);
                printmessagef("Result passed quarantine with score %lg, will be added to results file", s);
                q->active = false;
            } else if (quarantine_hopeless(reruns, Genome_get(g, "#err") / 1000.0, best, q->rechecks)) {
                s = Result_meanscore(reruns, format);
                printmessagef("Quarantine ended after %d of %d runs: score %lg cannot beat the best rechecked "
                              "score %lg for %s, will be added to results file",
                              runs, q->rechecks, s, best, lattice);
                q->active = false;
            } else {
                q->active = true;
            }
        } else {
            // A new genome or a test entry: quarantine when no rechecked result of
            // the lattice scores higher.
            q->active = false;
            double best = -9e99;
            bool quarantine = true;
            for (size_t i = results->size(); i-- > 0;) {
                const Result& r = (*results)[i];
                if (!Result_islattice(r.text.c_str(), lattice))
                    continue;
                if (metavalue(r.genome, "#runs") < q->rechecks)
                    continue;
                best = std::max(best, r.score);
                if (s < best) {
                    quarantine = false;
                    break;
                }
            }
            if (quarantine) {
                printmessagef("Initiating quarantine of score %lg", s);
                if (best == -9e99)
                    printmessagef("  (no rechecked scores for %s found)", lattice);
                else
                    printmessagef("  (best rechecked score for %s is %lg)", lattice, best);
                if (q->rechecks < 2) {
                    printmessage("Quarantine finished rather quickly (only 1 result needed)");
                } else {
                    q->scores.assign(1, s);
                    q->count = 1;
                    q->active = true;
                }
                Genome_set(g, "#runs", 1);
                if (q->active)
                    noteerror(g, error);
            }
        }
        bool have = queuecontent(q, &rest);
        if (Genome_get(g, "#queued") == 2 || Genome_get(g, "#runs") >= 2) {
            // The entry just run is consumed in the same replace that writes what follows it.
            if (!have)
                fatal("Failed to delete result out of non-existant queue.");
            rest = withoutentry(rest);
        }
    }
    size_t head = pastjournals(rest);
    if (queue && q->active) {
        Genome_set(g, "#queued", 1);
        Result r = Result_queueline(g, q->scores, w, RESULT_CLIENTVERSION, lattice, trailer, format, checksum);
        writequeue(q, rest.substr(0, head) + Results_recordtext(r) + rest.substr(head));
        q->autosavedue = !q->autosavefile.empty();
        Queue_settle(q);
        return;
    }
    Genome_remove(g, "#queued");
    Genome_remove(g, "#err");
    Result r = Result_newline(g, s, w, RESULT_CLIENTVERSION, lattice, trailer, format, checksum);
    results->push_back(r);
    if (!q) {
        for (const char* path : {"results.dat", "results.txt"})
            Results_reportwrite(path, Results_append(r, path));
        return;
    }
    if (queue) {
        // The journal entry: the finished run is safe in the queue before the results files change.
        Result journal = Result_make((r.genome + QUEUE_JOURNAL).c_str(), r.text.c_str(), r.score);
        writequeue(q, rest.substr(0, head) + Results_recordtext(journal) + rest.substr(head));
        q->journals++;
    }
    q->unwritten.push_back(UnwrittenRecord{r, true, true});
    q->autosavedue = !q->autosavefile.empty();
    Queue_settle(q);
}

bool Queue_recordedrun(const RecheckQueue* q, const Genome* g)
{
    std::string data;
    if (q->path.empty() || !queuecontent(q, &data))
        return false;
    ResultsReader reader;
    reader.data = data.substr(pastjournals(data));
    Result entry;
    if (!Results_readrecord(&reader, nullptr, nullptr, true, &entry) || !strcasestr(entry.genome.c_str(), "#queued"))
        return false;
    if ((int)Result_scores(entry.text.c_str()).size() <= (int)q->scores.size())
        return false;
    Genome a = Genome_parse(entry.genome.c_str(), false);
    Genome b = Genome_copy(g);
    Genome_dropmeta(&b);
    bool same = Genome_equal(&a, &b);
    Genome_free(&a);
    Genome_free(&b);
    return same;
}

void Queue_pop(RecheckQueue* q)
{
    adoptjournals(q);
    std::string data;
    if (!queuecontent(q, &data))
        fatal("Failed to delete result out of non-existant queue.");
    writequeue(q, withoutentry(data));
}

void Queue_push(RecheckQueue* q, const Result& r)
{
    adoptjournals(q);
    std::string old;
    queuecontent(q, &old);
    size_t head = pastjournals(old);
    writequeue(q, old.substr(0, head) + Results_recordtext(r) + old.substr(head));
}
