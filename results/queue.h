// The recheck queue and the quarantine. A result that would be the best rechecked
// score of its lattice is not recorded at once: it goes to the head of the queue
// file, and the same genome is run again until it has been run `rechecks` times;
// then the trimmed mean of its scores is recorded with "#runs". The queue file can
// also hold test entries (result lines beginning "TEST"), which are run once.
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
// "results.dat" and "results.txt". q may be null (no queue).
void recordresult(Genome* g, double score, double work, const char* lattice, ChecksumFn checksum,
                  const char* trailer, ResultList* results, const ResultFormat& format, RecheckQueue* q);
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
