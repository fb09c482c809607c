// The recheck queue file, the quarantine decision and the recording of every run.
#include "results/queue.h"

#include "core/messages.h"
#include "core/strings.h"
#include "lattice/latticelist.h"
#include "platform/files.h"
#include "results/resultsfile.h"

#include <algorithm>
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

} // namespace

void Queue_take(Genome* g, std::string* lattice, ChecksumFn checksum, RecheckQueue* q)
{
    Genome_free(g);
    g->count = -1;
    if (!q || q->path.empty())
        return;
    q->scores.clear();
    q->count = 0;
    q->work = 0;
    ResultsReader reader;
    if (!ResultsReader_open(&reader, q->path.c_str())) {
        q->active = false;
        return;
    }
    Result head;
    if (!Results_readrecord(&reader, nullptr, checksum, true, &head)) {
        q->active = false;
        return;
    }
    std::optional<std::string> name = Result_lattice(head.text.c_str());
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
    if (strncasecmp(head.text.c_str(), "TEST", 4) == 0) {
        printmessage("Testing result from queue file");
        mode = 2;
    }
    if (strcasestr(head.genome.c_str(), "#queued")) {
        printmessage("Rechecking quarantined result");
        q->active = true;
        q->scores = Result_scores(head.text.c_str());
        q->count = (int)q->scores.size();
        q->work = Result_work(head.text.c_str());
        mode = 1;
    }
    if (mode == 0) {
        q->active = false;
        return;
    }
    if (lattice->empty())
        *lattice = *name;
    *g = Genome_parse(head.genome.c_str(), mode == 1);
    Genome_set(g, "#queued", mode);
}

void recordresult(Genome* g, double score, double work, const char* lattice, ChecksumFn checksum,
                  const char* trailer, ResultList* results, const ResultFormat& format, RecheckQueue* q)
{
    double s = roundtodecimals(score, format.scoredecimals);
    double w = roundtodecimals(work, format.workdecimals);
    bool queue = q && !q->path.empty();
    if (queue) {
        if (Genome_get(g, "#queued") == 1) {
            int runs = std::max(0, (int)Genome_get(g, "#runs")) + 1;
            Genome_set(g, "#runs", runs);
            q->scores.push_back(s);
            q->count = (int)q->scores.size();
            printmessagef("Quarantined result has now been run %d of %d times", runs, q->rechecks);
            w = roundtodecimals(q->work + w, 1);
            if (runs < q->rechecks) {
                q->active = true;
            } else {
                s = Result_meanscore(q->scores, format);
                printmessagef("Result passed quarantine with score %lg, will be added to results file", s);
                q->active = false;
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
            }
        }
        if (Genome_get(g, "#queued") == 2 || Genome_get(g, "#runs") >= 2)
            Queue_pop(q);
    }
    if (queue && q->active) {
        Genome_set(g, "#queued", 1);
        Result r = Result_queueline(g, q->scores, w, RESULT_CLIENTVERSION, lattice, trailer, format, checksum);
        Queue_push(q, r);
        return;
    }
    Genome_remove(g, "#queued");
    Result r = Result_newline(g, s, w, RESULT_CLIENTVERSION, lattice, trailer, format, checksum);
    results->push_back(r);
    Results_append(r, "results.dat");
    Results_append(r, "results.txt");
}

void Queue_pop(RecheckQueue* q)
{
    std::string data;
    if (!platform_isfile(q->path.c_str()) || !platform_readwhole(q->path.c_str(), data))
        printmessage("[FATAL] Failed to delete result out of non-existant queue.");
    size_t first = data.find('\n');
    size_t second = first == std::string::npos ? std::string::npos : data.find('\n', first + 1);
    if (second == std::string::npos || second + 1 >= data.size()) {
        platform_removefile(q->path.c_str());
        return;
    }
    if (!platform_replacefile(q->path.c_str(), data.data() + second + 1, data.size() - second - 1))
        printmessagef("[WARNING] Could not rewrite the queue file '%s'", q->path.c_str());
}

void Queue_push(RecheckQueue* q, const Result& r)
{
    std::string old;
    if (platform_isfile(q->path.c_str()) && !platform_readwhole(q->path.c_str(), old)) {
        printmessagef("[WARNING] Could not read the queue file '%s'", q->path.c_str());
        return;
    }
    std::string data = r.genome + "\r\n" + r.text + "\r\n" + old;
    if (!platform_replacefile(q->path.c_str(), data.data(), data.size()))
        printmessagef("[WARNING] Could not rewrite the queue file '%s'", q->path.c_str());
}
