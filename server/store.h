// The server's result database behind one interface, with two stores:
// - SQLite (the default, nothing to set up): one file in WAL mode in the data
//   folder, used by one server at a time (it holds a lock on the file). What an
//   upload and the pages need to know of the rows is kept in memory, made from the
//   rows when the database is opened and brought up to date after every commit;
//   the table has no index but its row ids.
// - PostgreSQL ("postgresql://..."), shared by any number of servers, which then
//   form one campaign: the duplicate key is unique in the database itself, so a
//   result counts once across all of them and the first sender is credited; the
//   pages and sample files are read from the database, so they show what every
//   server stored (see server/pgstore.h).
// In both, an upload is stored whole or not at all, and its commit is synced
// before the upload is answered, so no acknowledged record is lost to a kill or a
// crash. Uploads that arrive while a commit is being synced share the next commit
// (group commit): one sync then serves them all. The functions may be called from
// any thread. Every statement takes outside text only through bound parameters.
#pragma once
#include "results/result.h"
#include "server/keyhash.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One record ready to be stored.
struct StoredRecord {
    std::string lattice; // lattice name in lower case
    std::string key;     // duplicate key (resultkey)
    Result result;       // genome text, result line and score
    std::string meta;    // unsigned metadata that says how to reproduce the score (confirmmeta)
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

// Results the SQLite store keeps in memory per lattice for its sample file and the status page.
constexpr int STORE_BEST_KEPT = 100;
struct StoreBest {
    int64_t id = 0;     // row id: among equal scores the earlier row comes first
    Result result;      // genome text, result line and score
};
struct StoreLattice {
    int64_t count = 0;
    std::vector<StoreBest> best; // at most STORE_BEST_KEPT, best score first
};

// A result that would enter a best list and its confirmation (server/confirm.h).
enum { CONFIRM_AWAITING = 0, CONFIRM_CONFIRMED = 1, CONFIRM_REFUTED = 2 };
struct ConfirmRow {
    std::string key;       // duplicate key of the result
    std::string lattice;   // lower case
    std::string sender;    // who sent it
    int state = CONFIRM_AWAITING;
    std::string confirmer; // who confirmed or refuted it ("" while awaiting)
    std::string assignee;  // the volunteers last handed it to confirm, ";a;b;": only their reruns count
    std::string meta;      // unsigned metadata of its runs (confirmmeta)
    int64_t received = 0;  // seconds since 1970 (UTC)
    Result result;         // genome text, result line and score
};
struct ConfirmCount {
    std::string lattice;
    int state = CONFIRM_AWAITING;
    int64_t count = 0;
};
// Which confirmation rows confirmlist returns; empty texts and a state below 0 match any.
struct ConfirmQuery {
    std::string lattice;
    int state = -1;
    std::string sender;
    std::string notsender; // rows of other senders only
    std::string genome;
    std::string assignee;  // rows handed to this volunteer
    int n = 100;           // best score first, then the earlier
};

// What a store must do; Store_open makes one of the two.
struct Store {
    virtual ~Store() = default;
    virtual bool add(const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
                     std::string* error) = 0;
    virtual ResultList best(const std::string& lattice, int n) = 0; // lattice in lower case
    virtual std::vector<LatticeSummary> lattices() = 0;             // by name
    virtual std::vector<UserSummary> users() = 0;                   // any order
    virtual int64_t count() = 0;
    // Compares the lattices this server checks records against (name in lower
    // case, digest of what a record of it is signed with) with those of the
    // other servers of the campaign; false with *error listing the differences.
    virtual bool samelattices(const std::map<std::string, std::string>& ours, std::string* error) = 0;
    // From now on, the same comparison now and then with prints() as the lattices
    // are then, told through StoreSettings::warn whenever its outcome changes.
    virtual void watchlattices(std::function<std::map<std::string, std::string>()> prints) = 0;
    // Confirmation rows (a table of their own, made at open in a database of any age):
    // confirmadd stores a row unless its key has one (false only when the store
    // failed); confirmset changes a row's state and confirmer.
    virtual bool confirmadd(const ConfirmRow& row, std::string* error) = 0;
    virtual bool confirmset(const std::string& key, int state, const std::string& confirmer, std::string* error) = 0;
    virtual bool confirmassign(const std::string& key, const std::string& assignee, std::string* error) = 0;
    virtual std::vector<ConfirmRow> confirmlist(const ConfirmQuery& q) = 0;
    virtual std::vector<ConfirmCount> confirmcounts() = 0; // per lattice and state, rows
    virtual bool confirmfind(const std::string& key, ConfirmRow* row) = 0;
};
using StorePtr = std::unique_ptr<Store>;

// Settings of a store that tests and tools change; servers use the defaults.
struct StoreSettings {
    bool durable = true;                 // false: commits are not synced (harnesses only)
    int64_t logbytes = 64LL << 20;       // SQLite: the write-ahead log is emptied past this size
    std::string host;                    // PostgreSQL: this server's name in the upload log and
                                         // the lattice check ("" = machine:working folder)
    double latticeseconds = 60;          // PostgreSQL: between two lattice checks (watchlattices)
    std::function<void(const std::string&)> warn; // a line for the operator (null: standard error)
};

// True when the database named is a PostgreSQL URL rather than a SQLite file.
bool Store_isserver(const std::string& database);
// The database's name for messages and the log: a URL without its password.
std::string Store_name(const std::string& database);

// Opens the database: a PostgreSQL URL ("postgresql://" or "postgres://"), else a
// SQLite file. SQLite: creates the file when missing, switches it to WAL mode with
// synced commits, creates the tables and reads what is kept in memory. A database of an
// older form is brought up to date: every row's duplicate key is made again from
// its signed content (rows that then turn out to be one result are kept once, the
// first), metadata is dropped from the stored genomes, and the indexes on the key
// and the score go. Null, with *error saying why, when the database cannot be
// opened or written, or another server has the SQLite file open.
StorePtr Store_open(const char* database, std::string* error, const StoreSettings& settings = {});
// Stores the records of one upload and its upload-log row, all or nothing, and
// returns once the commit is on disk. *added receives the number of new rows (duplicates are not counted). False,
// with nothing stored and *error set, when the transaction failed.
bool Store_add(Store* s, const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
               std::string* error);
// The n best results of a lattice (name case ignored), best first; among equal
// scores the one stored first. SQLite: from memory up to STORE_BEST_KEPT.
ResultList Store_best(Store* s, const char* lattice, int n);
// Per lattice: count, best score with its genome; per user: count of results.
std::vector<LatticeSummary> Store_lattices(Store* s);
std::vector<UserSummary> Store_users(Store* s);
// Total number of stored results.
int64_t Store_count(Store* s);
// Store::samelattices and Store::watchlattices.
bool Store_samelattices(Store* s, const std::map<std::string, std::string>& ours, std::string* error);
void Store_watchlattices(Store* s, std::function<std::map<std::string, std::string>()> prints);

// Duplicate key of a record: the lattice (lower case) and what the record's
// signature covers (resultsignedcontent): the genome's ordinary entries sorted by
// name, the signed score and the work, each written with the line's own decimals.
// Metadata, version, trailer and anything else a sender may change freely without
// breaking the signature take no part.
std::string resultkey(const Result& r);
