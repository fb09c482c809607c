// The server's result database: one SQLite file in WAL mode. Every accepted
// record is one row (lattice in lower case, genome text, result line, score,
// uploader, client version folder, time received) with a unique duplicate key,
// so a record that arrives twice is stored once. An upload is stored whole or
// not at all (its own savepoint), and the commit is synced before the upload is
// answered, so no acknowledged record is lost to a kill or a crash. Uploads that
// arrive while a commit is being synced share the next commit (group commit):
// one disk sync then serves them all.
// The functions may be called from any thread; the connection is used by one at a time.
// Every statement takes outside text only through bound parameters.
#pragma once
#include "results/result.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One record ready to be stored.
struct StoredRecord {
    std::string lattice; // lattice name in lower case
    std::string key;     // duplicate key (resultkey)
    Result result;       // genome text, result line and score
};

// One upload: who sent it, from which client version folder, and when.
struct UploadInfo {
    std::string user;
    std::string folder;
    int64_t time = 0;   // seconds since 1970 (UTC)
    int rejected = 0;   // records refused by the checks (kept in the upload log only)
};

struct LatticeSummary {
    std::string lattice;
    int64_t count = 0;
    double best = 0;
    std::string genome; // genome text of the best result
    std::string line;   // its result line
};
struct UserSummary {
    std::string user;
    int64_t count = 0;
};

struct StoreJob;
struct Store {
    sqlite3* db = nullptr;
    std::string path;
    std::mutex dblock;                 // held while the connection is used
    std::mutex queuelock;              // guards queue and committing
    std::condition_variable finished;  // a group commit has ended
    std::vector<StoreJob*> queue;      // uploads waiting for the next commit
    bool committing = false;           // a thread is running a group commit
    sqlite3_stmt* insertresult = nullptr; // prepared once, used under dblock
    sqlite3_stmt* insertupload = nullptr;
    // Checkpoints (copying the log into the database file) run in a thread of
    // their own on a connection of their own, so that no upload waits for one.
    sqlite3* checkpointdb = nullptr;
    std::thread checkpointer;
    std::mutex checkpointlock;
    std::condition_variable checkpointwake;
    int commitssince = 0;              // commits since the last checkpoint
    bool closing = false;
};
struct StoreCloser {
    void operator()(Store* s) const;
};
using StorePtr = std::unique_ptr<Store, StoreCloser>;

// Opens (creating when missing) the database, switches it to WAL mode with synced
// commits and creates the tables. A database of an older form is brought up to
// date: every row's duplicate key is made again from its signed content (rows that
// then turn out to be one result are kept once, the first) and metadata is dropped
// from the stored genomes. Null, with *error saying why, when the file
// cannot be opened or written.
StorePtr Store_open(const char* path, std::string* error);
// Stores the records of one upload and its upload-log row, all or nothing, and
// returns once the commit is on disk. *added receives the number of new rows (duplicates are not counted). False,
// with nothing stored and *error set, when the transaction failed.
bool Store_add(Store* s, const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
               std::string* error);
// The n best results of a lattice (name case ignored), best first.
ResultList Store_best(Store* s, const char* lattice, int n);
// Per lattice: count, best score with its genome; per user: count of results.
std::vector<LatticeSummary> Store_lattices(Store* s);
std::vector<UserSummary> Store_users(Store* s);
// Total number of stored results.
int64_t Store_count(Store* s);

// Duplicate key of a record: the lattice (lower case) and what the record's
// signature covers (resultsignedcontent): the genome's ordinary entries sorted by
// name, the signed score and the work, each written with the line's own decimals.
// Metadata, version, trailer and anything else a sender may change freely without
// breaking the signature take no part.
std::string resultkey(const Result& r);
