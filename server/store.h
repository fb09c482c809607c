// The server's result database: one SQLite file in WAL mode. Every accepted
// record is one row (lattice in lower case, genome text, result line, score,
// uploader, client version folder, time received, duplicate key). An upload is
// stored whole or not at all (its own savepoint), and the commit is synced before
// the upload is answered, so no acknowledged record is lost to a kill or a crash.
// Uploads that arrive while a commit is being synced share the next commit (group
// commit): one disk sync then serves them all.
//
// What an upload and the pages need to know of the rows is kept in memory, made
// from the rows when the database is opened and brought up to date after every
// commit: the keyed hash of every duplicate key (so a record that arrives twice is
// stored once, without an index lookup), and per lattice its count and its best
// results, and per uploader the count. The table therefore has no index but its
// row ids, and one server at a time may use a database (it holds a lock on the file).
// The functions may be called from any thread; the connection is used by one at a time.
// Every statement takes outside text only through bound parameters.
#pragma once
#include "results/result.h"
#include "server/keyhash.h"

#include <condition_variable>
#include <cstdint>
#include <map>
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

// Results a lattice keeps in memory for its sample file and the status page.
constexpr int STORE_BEST_KEPT = 100;
struct StoreBest {
    int64_t id = 0;     // row id: among equal scores the earlier row comes first
    Result result;      // genome text, result line and score
};
struct StoreLattice {
    int64_t count = 0;
    std::vector<StoreBest> best; // at most STORE_BEST_KEPT, best score first
};

struct StoreJob;
struct Store {
    sqlite3* db = nullptr;
    std::string path;
    std::mutex dblock;                 // held while the connection is used
    // Group commits run on a thread of their own, back to back while uploads wait,
    // so that no commit waits for a waiting upload's thread to be scheduled.
    std::mutex queuelock;              // guards queue and stopping
    std::condition_variable queued;    // an upload joined the queue, or the store closes
    std::condition_variable finished;  // a group commit has ended
    std::vector<StoreJob*> queue;      // uploads waiting for the next commit
    bool stopping = false;
    std::thread committer;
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
    int lockfd = -1;                   // the database file, locked against a second server
    // The keyed hashes of the stored duplicate keys, and of those taken by the
    // commit under way; used by the committer only.
    uint64_t hashkey[2] = {0, 0};      // drawn at open
    KeySet keys;
    // What the pages show, as of the last commit.
    std::mutex summarylock;            // guards what follows
    std::map<std::string, StoreLattice> lattices; // by lattice name in lower case
    std::map<std::string, int64_t> users;         // results credited per uploader
    int64_t total = 0;
};
struct StoreCloser {
    void operator()(Store* s) const;
};
using StorePtr = std::unique_ptr<Store, StoreCloser>;

// Opens (creating when missing) the database, switches it to WAL mode with synced
// commits, creates the tables and reads what is kept in memory. A database of an
// older form is brought up to date: every row's duplicate key is made again from
// its signed content (rows that then turn out to be one result are kept once, the
// first), metadata is dropped from the stored genomes, and the indexes on the key
// and the score go. Null, with *error saying why, when the file cannot be opened or
// written or another server has it open.
StorePtr Store_open(const char* path, std::string* error);
// Stores the records of one upload and its upload-log row, all or nothing, and
// returns once the commit is on disk. *added receives the number of new rows (duplicates are not counted). False,
// with nothing stored and *error set, when the transaction failed.
bool Store_add(Store* s, const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
               std::string* error);
// The n best results of a lattice (name case ignored), best first; among equal
// scores the one stored first. From memory up to STORE_BEST_KEPT.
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
