// The results viewer's data: the files list, the per-file cache, the optimisation
// list, the remove-sample-results flag and the shown results; the score histogram
// (binning, replay counts, ticks, labels, colours) and the history curves. Nothing
// here draws: the screens in screens.cpp turn these numbers into pixels.
#pragma once
#include "results/result.h"

#include <string>
#include <vector>

// Reads one results file into records (the text results file reader).
using ViewerLoader = ResultList (*)(const char* path);

struct ViewerData {
    std::vector<std::string> files;                // readable files, in the fixed order
    int file = 0;                                  // index into files
    std::vector<std::string> cachenames;           // file names read so far
    std::vector<ResultList> cache;                 // their records, same order
    std::vector<std::string> optimisations;        // lattice names of the current file, sorted
    int optimisation = 0;                          // index into optimisations
    bool removesamples = true;                     // leave out results merged from sample files
    std::vector<const Result*> shown;              // current file, optimisation and flag, file order
    ViewerLoader loader = nullptr;
};

// "results.dat", "results.txt" and "queue.txt", in that order, keeping those that open for reading.
std::vector<std::string> viewer_fileslist();
// The file's records, read with the loader on first use and kept (name compared without
// case); scores that are not finite become 0.
const ResultList& Viewer_records(ViewerData* v, const char* name);
// A result merged in from a downloaded sample file: its line carries "#time=" and " by ".
bool viewer_issample(const Result& r);
// Distinct lattice names (case ignored) of the records, sorted by name (case ignored).
std::vector<std::string> viewer_optimisations(const ResultList& list);
// Reads the current file, rebuilds the optimisation list (keeping the selected name when
// it exists, else the first) and the shown results.
void Viewer_choosefile(ViewerData* v, int file);
// Rebuilds the shown results from the current file, optimisation and flag.
void Viewer_updateshown(ViewerData* v);

// ---- histogram ----
struct Histogram {
    double min = 0;              // left edge of bin 0
    double bw = 1;               // bin width
    int nbins = 0;
    std::vector<int> counts;     // of all scores
    int maxcount = 1;            // largest bin count, at least 1
    std::vector<double> scores;  // in file order
    double maxscore = 0;         // overall largest score (0 with none)
};

// Bins the scores (progress lines every 1000 results; the window is polled first).
Histogram histogram_bin(const std::vector<double>& scores);
// Bin of a score (scores below the range fall into bin 0, above it into the last bin).
int histogram_bin_of(const Histogram& h, double score);
// Counts of the first n scores, and the largest of them (0 with none).
void histogram_replay(const Histogram& h, int n, std::vector<int>* counts, double* largest);
// Number of results replayed for a mouse position x: floor(n * x / (w - 1)), within 0..n.
int histogram_replaycount(int n, int x, int w);
// Vertical tick step for the largest bin count.
int histogram_tickstep(int maxcount);
// printf format of the horizontal labels, e.g. "%.0f%%" for bin width 0.1.
std::string histogram_labelformat(double bw);
// Band colour of bin i (changes every half percent of score).
int histogram_bandcolour(const Histogram& h, int i);
// Each channel doubled.
int doublecolour(int colour);

// ---- history ----
struct MovingAverage {
    int window = 0;
    std::vector<double> x;       // result index at the window's centre
    std::vector<double> value;
};

struct History {
    double lo = 0, hi = 1;       // score range (lo at least -5)
    std::vector<double> scores;
    std::vector<double> best;    // best so far at each result
    std::vector<int> newbest;    // indices of results that raised the best so far
    std::vector<int> gen;        // trial type index per result, -1 when absent or outside 0..12
    std::vector<MovingAverage> averages; // windows 10, 100, 1000 (each only when n < 10 window^2)
    std::vector<double> cumulative;      // average of the first j + 1 results
};

History history_make(const std::vector<const Result*>& shown);
// The "#gen" metadata value of a genome text, -1 when absent or not a trial type.
int history_gen(const char* genometext);
