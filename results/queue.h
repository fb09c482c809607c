// The recheck queue and the quarantine. A result that would be the best rechecked
// score of its lattice is not recorded at once: it goes to the head of the queue
// file, and the same genome is run again until it has been run `rechecks` times;
// then the trimmed mean of its scores is recorded with "#runs". The queue file can
// also hold test entries (result lines beginning "TEST"), which are run once.
#pragma once
#include "results/result.h"

#include <string>
#include <vector>

// The version written into new result lines.
constexpr const char RESULT_CLIENTVERSION[] = "v4.45";

struct RecheckQueue {
    std::string path;            // the queue file; empty means no queue
    std::vector<double> scores;  // scores of the runs of the quarantined genome so far
    double work = 0;             // their summed work
    int count = 0;               // number of scores; the builder's run index for the seed
    int rechecks = 5;            // runs a quarantined result needs
    bool active = false;         // the genome of the current run is a quarantine entry
};

// Empties g to count -1, then fills it from the queue head when that is a quarantine
// or test entry of a present lattice (and of *lattice when that is already set; an
// empty *lattice receives the entry's). A head of a lattice that is gone is removed.
void Queue_take(Genome* g, std::string* lattice, ChecksumFn checksum, RecheckQueue* q);
// Records a finished run: into quarantine (the queue file), or into the results list,
// "results.dat" and "results.txt". q may be null (no queue).
void recordresult(Genome* g, double score, double work, const char* lattice, ChecksumFn checksum,
                  const char* trailer, ResultList* results, const ResultFormat& format, RecheckQueue* q);
// Removes the first record (two lines) of the queue file; fatal when the file is missing.
void Queue_pop(RecheckQueue* q);
// Writes a record in front of the queue file's content.
void Queue_push(RecheckQueue* q, const Result& r);
