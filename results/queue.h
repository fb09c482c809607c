// The recheck queue and the quarantine. A result that would be the best rechecked
// score of its lattice is not recorded at once: it goes to the head of the queue
// file, and the same genome is run again until it has been run `rechecks` times;
// then the trimmed mean of the reruns is recorded with "#runs" = `rechecks`. The
// run that started the quarantine is left out of the mean: it was picked because it
// scored high, so with it the mean, and the best of many such means, would overstate
// the design. After every rerun a sequential test asks whether the reruns can still
// beat the best rechecked score; once they cannot, the quarantine ends early and the
// reruns' mean is recorded with "#runs" = the runs made (fewer than `rechecks`, so
// the record never counts as rechecked). The queue file can also hold test entries
// (result lines beginning "TEST"), which are run once.
//
// Crash safety: every change of the queue file is one atomic replace. A finished
// run is first written to the head of the queue as a journal entry (the record's
// genome followed by QUEUE_JOURNAL), in the same replace that consumes the queue
// entry it came from; then it is appended to "results.dat" and "results.txt", the
// run's auto-save is removed, and the journal entry goes last. A start after a crash
// at any point completes the journal (Queue_recover): each file gets the record
// once. Writes that fail (a full disk) are kept in the RecheckQueue and done at the
// next chance; the queue file and the results files are never left in between.
#pragma once
#include "results/result.h"

#include <string>
#include <vector>

// The version written into new result lines.
constexpr const char RESULT_CLIENTVERSION[] = "v4.45";

// Metadata that marks a queue entry as a finished run being recorded.
constexpr const char QUEUE_JOURNAL[] = "#queued=3;";

// A finished run's record that a file has not taken yet (the disk was full).
struct UnwrittenRecord {
    Result record;
    bool dat = true, txt = true; // still to be appended to "results.dat", "results.txt"
};

struct RecheckQueue {
    std::string path;            // the queue file; empty means no queue
    std::string autosavefile;    // the run's auto-save: removed once a finished run is recorded
    std::vector<double> scores;  // scores of the runs of the quarantined genome so far
    double work = 0;             // their summed work
    int count = 0;               // number of scores; the builder's run index for the seed
    int rechecks = 5;            // runs a quarantined result needs
    bool active = false;         // the genome of the current run is a quarantine entry
    // Writes still due (kept in memory while the disk refuses them):
    bool queuedue = false;                 // the queue file is to hold queuedata
    std::string queuedata;                 // ("" = no queue file)
    std::vector<UnwrittenRecord> unwritten;
    bool autosavedue = false;              // the auto-save of a finished run is to go
    int journals = 0;                      // journal entries at the queue head that are to go
};

// Empties g to count -1, then fills it from the queue head when that is a quarantine
// or test entry of a present lattice (and of *lattice when that is already set; an
// empty *lattice receives the entry's). A head of a lattice that is gone is removed.
void Queue_take(Genome* g, std::string* lattice, ChecksumFn checksum, RecheckQueue* q);
// Records a finished run: into quarantine (the queue file), or into the results list,
// "results.dat" and "results.txt". q may be null (no queue). error is the standard
// error of the score from counting the particles through (0 or less: unknown).
void recordresult(Genome* g, double score, double work, const char* lattice, ChecksumFn checksum,
                  const char* trailer, ResultList* results, const ResultFormat& format, RecheckQueue* q,
                  double error = 0);
// How sure a quarantine must be that its genome is no new best before it ends early:
// the upper bound, this many standard errors above the reruns' mean, is below the best
// plus the standard error of a full quarantine's mean.
constexpr double QUARANTINE_STOPZ = 1.0;
// True when the reruns of a quarantined genome (the run that started the quarantine
// left out) say that it is not a new best: their mean is below best, and their mean
// plus QUARANTINE_STOPZ standard errors of it is below best plus the standard error
// of the mean of rechecks - 1 reruns (a design closer than that to the best cannot
// be told from it by a full quarantine either). The spread of one run is error (the
// counting error of a run), or when that is unknown (0) the reruns' own standard
// deviation.
bool quarantine_hopeless(const std::vector<double>& reruns, double error, double best, int rechecks);
// Does the writes still due, in order; true when none is left. The first failure is
// reported once (Results_reportwrite).
bool Queue_settle(RecheckQueue* q);
// True while records or queue changes wait in memory for the disk.
bool Queue_unsettled(const RecheckQueue* q);
// At start-up: completes the journal entries that a crash left at the queue head
// (each results file gets the record unless it has it), removes the auto-save of
// that finished run, then the entries. True when nothing is left to do.
bool Queue_recover(RecheckQueue* q);
// True when the queue head already holds the run that an auto-save of g (with q's
// scores) was made in: a quarantine entry of the same genome with more scores. Such
// an auto-save outlived the recording of its run and must not run it again.
bool Queue_recordedrun(const RecheckQueue* q, const Genome* g);
// Removes the first record (two lines) of the queue file; fatal when the file is missing.
void Queue_pop(RecheckQueue* q);
// Writes a record in front of the queue file's content.
void Queue_push(RecheckQueue* q, const Result& r);
