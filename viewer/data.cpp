// The viewer's files, cache, optimisations, shown results, histogram and history.
#include "viewer/data.h"

#include "core/messages.h"
#include "core/strings.h"
#include "display/window.h"
#include "platform/files.h"
#include "lattice/genome.h"
#include "results/trialratios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Decides which results the viewer works on and reduces them to the numbers its graphs need.
// Viewer_choosefile takes records through the cache in Viewer_records, rebuilds the optimisation
// list and then calls Viewer_updateshown, which fills shown with pointers into that cache. The
// file and optimisation indices must therefore be set before Viewer_updateshown runs. The
// histogram and history functions keep no state here: they take scores or results and return fresh
// values.
const char* const filenames[] = {"results.dat", "results.txt", "queue.txt"};

// Case-insensitive ordering of names.
bool lessi(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        char x = lc(a[i]), y = lc(b[i]);
        // Compared as unsigned so that bytes above 127 sort after ASCII whether or not char is
        // signed.
        if (x != y)
            return (unsigned char)x < (unsigned char)y;
    }
    // With an equal common part the shorter name comes first: "ab" before "ABC".
    return a.size() < b.size();
}

// Bins beyond this are merged into the last (a corrupt score far off the range).
constexpr int MAXBINS = 1000000;

} // namespace

std::vector<std::string> viewer_fileslist()
{
    std::vector<std::string> files;
    for (const char* name : filenames) {
        // Opening is the whole test for a readable file; nothing is read yet.
        FILE* f = fopen(name, "rb");
        if (!f)
            continue;
        fclose(f);
        files.push_back(name);
    }
    return files;
}

// The reference points into v->cache, so a later call that loads another file may invalidate it.
// An empty list is cached as well, so a file that gave no records is not read again.
const ResultList& Viewer_records(ViewerData* v, const char* name)
{
    for (size_t i = 0; i < v->cachenames.size(); i++)
        if (strsamei(v->cachenames[i].c_str(), name))
            return v->cache[i];
    ResultList list;
    if (v->loader)
        list = v->loader(name);
    // A NaN would upset the comparisons behind the minimum, maximum and best score later on.
    for (Result& r : list)
        if (!std::isfinite(r.score))
            r.score = 0;
    // Names and records are pushed together, since the search above uses one index for both.
    v->cachenames.push_back(name);
    v->cache.push_back(std::move(list));
    return v->cache.back();
}

bool viewer_issample(const Result& r)
{
    return strstr(r.text.c_str(), "#time=") && strstr(r.text.c_str(), " by ");
}

std::vector<std::string> viewer_optimisations(const ResultList& list)
{
    std::vector<std::string> names;
    for (const Result& r : list) {
        // Records without a lattice name add nothing to the list; for names differing in case, the
        // first spelling met is kept.
        std::optional<std::string> lattice = Result_lattice(r.text.c_str());
        if (!lattice)
            continue;
        bool known = false;
        for (const std::string& n : names)
            known = known || strsamei(n.c_str(), lattice->c_str());
        if (!known)
            names.push_back(*lattice);
    }
    std::stable_sort(names.begin(), names.end(), lessi);
    return names;
}

void Viewer_choosefile(ViewerData* v, int file)
{
    // The name is copied before the list is cleared, because the index means nothing in the new
    // list.
    std::string selected;
    if (v->optimisation >= 0 && v->optimisation < (int)v->optimisations.size())
        selected = v->optimisations[(size_t)v->optimisation];
    v->file = file;
    v->optimisations.clear();
    if (file >= 0 && file < (int)v->files.size())
        v->optimisations = viewer_optimisations(Viewer_records(v, v->files[(size_t)file].c_str()));
    v->optimisation = 0;
    for (size_t i = 0; i < v->optimisations.size(); i++)
        if (strsamei(v->optimisations[i].c_str(), selected.c_str())) {
            v->optimisation = (int)i;
            break;
        }
    Viewer_updateshown(v);
}

void Viewer_updateshown(ViewerData* v)
{
    v->shown.clear();
    // An empty optimisation list also ends here, as index 0 is then not below its size.
    if (v->file < 0 || v->file >= (int)v->files.size() || v->optimisation < 0 ||
        v->optimisation >= (int)v->optimisations.size())
        return;
    const char* lattice = v->optimisations[(size_t)v->optimisation].c_str();
    for (const Result& r : Viewer_records(v, v->files[(size_t)v->file].c_str())) {
        if (v->removesamples && viewer_issample(r))
            continue;
        std::optional<std::string> name = Result_lattice(r.text.c_str());
        if (name && strsamei(name->c_str(), lattice))
            v->shown.push_back(&r);
    }
}

// ---- histogram ----
Histogram histogram_bin(const std::vector<double>& scores)
{
    pollwindow();
    Histogram h;
    h.scores = scores;
    int n = (int)scores.size();
    if (n == 0)
        return h;
    double lo = scores[(size_t)n - 1], hi = lo;
    char buf[80];
    for (int i = n - 1, k = 0; i >= 0; i--, k++) {
        if (k % 1000 == 999) {
            snprintf(buf, sizeof buf, "Finding high/low muons... %d", k + 1);
            printstatus(buf);
        }
        lo = std::min(lo, scores[(size_t)i]);
        hi = std::max(hi, scores[(size_t)i]);
    }
    h.maxscore = hi;
    // Scores under -5 do not stretch the range; they are counted in bin 0.
    lo = std::max(lo, -5.0);
    // The least number of bins the range should span: 15 for 100 scores, 25 for 1000, about 10
    // more per tenfold.
    double e = std::max(15.0, std::trunc(10 * log10(n + 1.0) - 5));
    // bw = 10^k from 10^10 down to 10^-4, by exponent so that no rounding adds a step.
    double range = hi - lo;
    // Finds the largest power of ten that splits the range into at least e bins, then widens it by
    // 5 or 2 if that still leaves e. For 100 scores from 0 to 8, e is 15, k stops at -1 and 8 >=
    // 7.5 gives a width of 0.5. The floor at k = -4 ends the loop when the range is zero or
    // negative.
    int k = 10;
    while (range < pow(10, k) * e && k > -4)
        k--;
    double bw = pow(10, k);
    if (range >= 5 * bw * e)
        bw *= 5;
    else if (range >= 2 * bw * e)
        bw *= 2;
    h.bw = bw;
    // The left edge is a multiple of ten bins, so labels on each tenth bin get round values:
    // lowest score 1.3 with width 0.1 starts at 1.0.
    h.min = 10 * bw * floor(lo / (10 * bw));
    // The extra bin holds the highest score itself: 8 at width 0.5 from 0 falls in bin 16, so 17
    // bins are needed.
    double bins = std::trunc((hi - h.min) / bw + 1);
    // Limited while still a double, since converting an out-of-range double to int is undefined.
    h.nbins = bins < 1 ? 1 : bins > MAXBINS ? MAXBINS : (int)bins;
    h.counts.assign((size_t)h.nbins, 0);
    h.maxcount = 1;
    for (int i = 0; i < n; i++) {
        if (i % 1000 == 999) {
            snprintf(buf, sizeof buf, "Updating histogram... %d", i + 1);
            printstatus(buf);
        }
        int& c = h.counts[(size_t)histogram_bin_of(h, scores[(size_t)i])];
        c++;
        h.maxcount = std::max(h.maxcount, c);
    }
    return h;
}

int histogram_bin_of(const Histogram& h, double score)
{
    double b = floor((score - h.min) / h.bw);
    // Written as a negation so that NaN also goes to bin 0.
    if (!(b > 0))
        return 0;
    return b >= h.nbins - 1 ? std::max(0, h.nbins - 1) : (int)b;
}

void histogram_replay(const Histogram& h, int n, std::vector<int>* counts, double* largest)
{
    counts->assign((size_t)h.nbins, 0);
    *largest = 0;
    // Replaying means counting a prefix of the scores in file order, with the bins fixed by the
    // full set.
    n = std::clamp(n, 0, (int)h.scores.size());
    for (int i = 0; i < n; i++) {
        double s = h.scores[(size_t)i];
        if (h.nbins > 0)
            (*counts)[(size_t)histogram_bin_of(h, s)]++;
        *largest = i == 0 ? s : std::max(*largest, s);
    }
}

int histogram_replaycount(int n, int x, int w)
{
    if (w < 2)
        return n;
    // Multiplied as double so that n * x cannot overflow an int. With n = 200 and w = 801, x = 400
    // gives 100 and the last column, 800, gives all 200.
    double r = floor((double)n * x / (w - 1));
    return r < 0 ? 0 : r > n ? n : (int)r;
}

int histogram_tickstep(int maxcount)
{
    int d = 1;
    // The bound on d keeps d * 10 within an int.
    while (d * 10 < maxcount && d < 100000000)
        d *= 10;
    // Refines a step that would give too few ticks: 120 starts at 100 and becomes 20, 50 starts at
    // 10 and becomes 5. Steps below 10 are left alone, so they stay whole.
    if (d >= maxcount / 2 && d > 9)
        d /= 5;
    else if (d >= maxcount / 5 && d > 9)
        d /= 2;
    return d;
}

std::string histogram_labelformat(double bw)
{
    // Enough decimals for labels ten bins apart: width 0.5 needs none, width 0.01 needs one.
    int decimals = std::max(0, (int)floor(0.999 - log10(10 * bw)));
    char format[32];
    snprintf(format, sizeof format, "%%.%df%%%%", decimals);
    return format;
}

int histogram_bandcolour(const Histogram& h, int i)
{
    static const int bands[10] = {0x00007F, 0x00007F, 0x00007F, 0x007F7F, 0x007F00,
                                  0x7F7F00, 0x7F0000, 0x7F007F, 0x7F7F7F, 0x7F7F7F};
    // Counts half percents at the bin's left edge, and the colours repeat after ten of them: an
    // edge at 7 gives 14, so band 4.
    double k = floor(2 * (i * h.bw + h.min));
    if (!(k > 0))
        return bands[0];
    return bands[(int)fmod(k, 10)];
}

int doublecolour(int c)
{
    // Each channel is capped at 255 before shifting, so it cannot carry into the next: 0x7F gives
    // 0xFE, 0x80 gives 0xFF.
    return (((c >> 16) & 255) * 2 > 255 ? 255 : ((c >> 16) & 255) * 2) << 16 |
           (((c >> 8) & 255) * 2 > 255 ? 255 : ((c >> 8) & 255) * 2) << 8 |
           ((c & 255) * 2 > 255 ? 255 : (c & 255) * 2);
}

// ---- history ----
int history_gen(const char* genometext)
{
    Genome g = Genome_parse(genometext, true);
    int gen = Genome_get(&g, "#gen");
    // The range check lets callers use the value as an index into arrays of TRIALTYPE_COUNT
    // entries.
    return gen >= 0 && gen < TRIALTYPE_COUNT ? gen : -1;
}

History history_make(const std::vector<const Result*>& shown)
{
    History h;
    size_t n = shown.size();
    for (const Result* r : shown) {
        h.scores.push_back(r->score);
        h.gen.push_back(history_gen(r->genome.c_str()));
    }
    if (n == 0)
        return h;
    h.lo = *std::min_element(h.scores.begin(), h.scores.end());
    h.hi = *std::max_element(h.scores.begin(), h.scores.end());
    h.lo = std::max(h.lo, -5.0);
    // Keeps the range above zero, because the plot divides by hi - lo.
    if (!(h.hi > h.lo))
        h.hi = h.lo + 1;
    double best = 0, sum = 0;
    for (size_t i = 0; i < n; i++) {
        double s = h.scores[i];
        // The first result counts as a new best even when negative; a later tie does not.
        if (i == 0 || s > best) {
            best = s;
            h.newbest.push_back((int)i);
        }
        h.best.push_back(best);
        sum += s;
        h.cumulative.push_back(sum / (double)(i + 1));
    }
    for (int w : {10, 100, 1000}) {
        // Drops windows too short to smooth a long history: 10 is used below 1000 results, 100
        // below 100000.
        if ((double)n >= 10.0 * w * w)
            continue;
        MovingAverage m;
        m.window = w;
        double run = 0;
        for (size_t j = 0; j < n; j++) {
            run += h.scores[j];
            // A running sum avoids adding up each window again: with w = 10, j = 10 drops score 0.
            if (j >= (size_t)w)
                run -= h.scores[j - (size_t)w];
            if (j + 1 >= (size_t)w) {
                // Centre of the window ending at j: the first 10-point value, at j = 9, sits at
                // 4.5. With fewer than w results both vectors stay empty.
                m.x.push_back((double)j - (w - 1) / 2.0);
                m.value.push_back(run / w);
            }
        }
        h.averages.push_back(std::move(m));
    }
    return h;
}
