// The server's result database: the SQLite store (WAL mode, synced commits) and
// what it keeps of it in memory, and the choice between it and PostgreSQL.
//
// Sections: the SQLite store; statements; forms of the database; memory; open;
// group commits; queries; either store.
#include "server/store.h"

#include "results/resultchecksum.h"
#include "server/groupcommit.h"
#include "server/pgstore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

// ---- the SQLite store ----

struct StoreJob;
struct SqliteStore final : Store {
    sqlite3* db = nullptr;
    std::string path;
    StoreSettings settings;
    std::mutex dblock;                 // held while the connection is used
    CommitQueue<StoreJob> commits;
    sqlite3_stmt* insertresult = nullptr; // prepared once, used under dblock
    sqlite3_stmt* insertupload = nullptr;
    // Checkpoints (copying the log into the database file) run in a thread of
    // their own on a connection of their own, so that no upload waits for one;
    // only a log grown past settings.logbytes is emptied by the committer itself,
    // between two commits.
    sqlite3* checkpointdb = nullptr;
    // The confirmation rows' writes, on a connection of their own that does not
    // sync each commit: a lost row only leaves a result served as unconfirmed, and
    // a sync per row outside the group commits would cost every upload a disk wait.
    sqlite3* confirmdb = nullptr;
    std::mutex confirmlock;            // held while confirmdb is used
    std::thread checkpointer;
    std::mutex checkpointlock;
    std::condition_variable checkpointwake;
    int commitssince = 0;              // commits since the last checkpoint
    // Held while either connection runs a checkpoint: a checkpoint that finds
    // another under way gives up at once, so without it the committer's emptying
    // of an overgrown log fails whenever the background copy happens to run.
    std::mutex checkpointrun;
    bool closing = false;
    int lockfd = -1;                   // the database file, locked against a second server
    // The keyed hashes of the stored duplicate keys, and of those taken by the
    // commit under way; used by the committer only.
    uint64_t hashkey[2] = {0, 0};      // drawn at open
    KeySet keys;
    // What the pages show, as of the last commit.
    std::mutex summarylock;            // guards what follows
    std::map<std::string, StoreLattice> bylattice; // by lattice name in lower case
    std::map<std::string, int64_t> byuser;           // results credited per uploader
    int64_t total = 0;

    ~SqliteStore() override;
    bool add(const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
             std::string* error) override;
    ResultList best(const std::string& lattice, int n) override;
    std::vector<LatticeSummary> lattices() override;
    std::vector<UserSummary> users() override;
    int64_t count() override;
    // One server uses the file: its folder is the campaign's.
    bool samelattices(const std::map<std::string, std::string>&, std::string*) override { return true; }
    void watchlattices(std::function<std::map<std::string, std::string>()>) override {}
    bool confirmadd(const ConfirmRow& row, std::string* error) override;
    bool confirmset(const std::string& key, int state, const std::string& confirmer, std::string* error) override;
    bool confirmassign(const std::string& key, const std::string& assignee, std::string* error) override;
    std::vector<ConfirmRow> confirmlist(const ConfirmQuery& q) override;
    std::vector<ConfirmCount> confirmcounts() override;
    bool confirmfind(const std::string& key, ConfirmRow* row) override;
};

namespace {

// ---- statements ----

// The results table; the duplicate key is kept for the hashes made at every open.
std::string resultstable(const char* name)
{
    return std::string("CREATE TABLE IF NOT EXISTS ") + name
        + "("
          " id INTEGER PRIMARY KEY,"
          " lattice TEXT NOT NULL,"
          " genome TEXT NOT NULL,"
          " line TEXT NOT NULL,"
          " score REAL NOT NULL,"
          " user TEXT NOT NULL,"
          " folder TEXT NOT NULL,"
          " received INTEGER NOT NULL,"
          " dupkey TEXT NOT NULL);";
}

const char* const UPLOADSTABLE =
    "CREATE TABLE IF NOT EXISTS uploads("
    " id INTEGER PRIMARY KEY,"
    " user TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " received INTEGER NOT NULL,"
    " offered INTEGER NOT NULL,"
    " added INTEGER NOT NULL,"
    " rejected INTEGER NOT NULL);";

// Results up for confirmation (server/confirm.h): made in a database of any form.
const char* const CONFIRMTABLE =
    "CREATE TABLE IF NOT EXISTS confirmations("
    " dupkey TEXT PRIMARY KEY,"
    " lattice TEXT NOT NULL,"
    " sender TEXT NOT NULL,"
    " state INTEGER NOT NULL,"
    " confirmer TEXT NOT NULL,"
    " assignee TEXT NOT NULL,"
    " meta TEXT NOT NULL,"
    " received INTEGER NOT NULL,"
    " genome TEXT NOT NULL,"
    " line TEXT NOT NULL,"
    " score REAL NOT NULL);"
    "CREATE INDEX IF NOT EXISTS confirmations_best ON confirmations(lattice, state, score DESC);";

// A prepared statement freed when it goes out of scope.
struct Statement {
    sqlite3_stmt* st = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
    ~Statement() { sqlite3_finalize(st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    void text(int i, const std::string& s) { sqlite3_bind_text(st, i, s.data(), (int)s.size(), SQLITE_TRANSIENT); }
    std::string column(int i)
    {
        const unsigned char* t = sqlite3_column_text(st, i);
        return t ? std::string((const char*)t, (size_t)sqlite3_column_bytes(st, i)) : std::string();
    }
};

bool exec(sqlite3* db, const char* sql, std::string* error)
{
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK)
        return true;
    if (error)
        *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

} // namespace

SqliteStore::~SqliteStore()
{
    SqliteStore* s = this;
    commits.stop();
    if (s->checkpointer.joinable()) {
        {
            std::lock_guard<std::mutex> hold(s->checkpointlock);
            s->closing = true;
        }
        s->checkpointwake.notify_all();
        s->checkpointer.join();
    }
    sqlite3_finalize(s->insertresult);
    sqlite3_finalize(s->insertupload);
    if (s->checkpointdb)
        sqlite3_close(s->checkpointdb);
    if (s->confirmdb)
        sqlite3_close(s->confirmdb);
    if (s->db)
        sqlite3_close(s->db);
    if (s->lockfd >= 0)
        close(s->lockfd); // after the connections: closing a descriptor drops the process's locks on the file
}

namespace {

// ---- forms of the database ----

// 0 = keys with metadata; 1 = keys of the signed content; 2 = the same without the
// unique index on the key and the index on the score (both kept in memory instead).
constexpr int STORE_FORM = 2;

// Brings the rows of an older form up to date in one transaction.
bool rekey(sqlite3* db, std::string* error)
{
    if (!exec(db, "BEGIN IMMEDIATE; UPDATE results SET dupkey = '#' || id;", error))
        return false;
    bool ok = true;
    {
        Statement rows(db, "SELECT id, genome, line FROM results ORDER BY id");
        Statement update(db, "UPDATE results SET dupkey = ?1, genome = ?2 WHERE id = ?3");
        Statement remove(db, "DELETE FROM results WHERE id = ?1");
        ok = rows.st && update.st && remove.st;
        std::unordered_set<std::string> seen;
        while (ok && sqlite3_step(rows.st) == SQLITE_ROW) {
            sqlite3_int64 id = sqlite3_column_int64(rows.st, 0);
            std::string genome = rows.column(1), line = rows.column(2);
            std::string key = resultkey(Result_make(genome.c_str(), line.c_str(), 0));
            int rc;
            if (!seen.insert(key).second) { // the same result as an earlier row
                sqlite3_reset(remove.st);
                sqlite3_bind_int64(remove.st, 1, id);
                rc = sqlite3_step(remove.st);
            } else {
                Genome g = Genome_parse(genome.c_str(), false);
                sqlite3_reset(update.st);
                update.text(1, key);
                update.text(2, Genome_text(&g));
                sqlite3_bind_int64(update.st, 3, id);
                rc = sqlite3_step(update.st);
            }
            ok = rc == SQLITE_DONE;
        }
        if (!ok)
            *error = sqlite3_errmsg(db);
    }
    if (ok && exec(db, "PRAGMA user_version=1; COMMIT;", error))
        return true;
    exec(db, "ROLLBACK", nullptr);
    return false;
}

// Copies the rows into a table without the indexes of form 1, in one transaction.
bool dropindexes(sqlite3* db, std::string* error)
{
    std::string sql = "BEGIN IMMEDIATE; DROP TABLE IF EXISTS results_copy;" + resultstable("results_copy")
        + "INSERT INTO results_copy SELECT id, lattice, genome, line, score, user, folder, received, dupkey"
          " FROM results ORDER BY id;"
          "DROP TABLE results; ALTER TABLE results_copy RENAME TO results; PRAGMA user_version="
        + std::to_string(STORE_FORM) + "; COMMIT;";
    if (exec(db, sql.c_str(), error))
        return true;
    exec(db, "ROLLBACK", nullptr);
    return false;
}

void checkpoints(SqliteStore* s)
{
    std::unique_lock<std::mutex> lock(s->checkpointlock);
    while (!s->closing) {
        s->checkpointwake.wait_for(lock, std::chrono::seconds(1),
                                   [s] { return s->closing || s->commitssince >= 32; });
        s->commitssince = 0;
        lock.unlock();
        {
            std::lock_guard<std::mutex> running(s->checkpointrun);
            sqlite3_wal_checkpoint_v2(s->checkpointdb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        lock.lock();
    }
}

// One transaction for every job given (see group commits).
void commitjobs(SqliteStore* s, const std::vector<StoreJob*>& jobs);
// Empties a log grown past its bound (see group commits).
void emptylog(SqliteStore* s);

// ---- memory ----

// ASCII lower case, as the database's lower() makes it.
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

KeyHash hashof(const SqliteStore* s, const std::string& key)
{
    return KeyHash_of(key.data(), key.size(), s->hashkey);
}

// True when a row of this score, stored after every kept one, is among the best.
bool amongbest(const StoreLattice& l, double score)
{
    return l.best.size() < (size_t)STORE_BEST_KEPT || score > l.best.back().result.score;
}

// Adds a row stored after every kept one: after the kept rows of its score.
void addbest(StoreLattice* l, StoreBest row)
{
    auto at = std::find_if(l->best.begin(), l->best.end(),
                           [&](const StoreBest& b) { return b.result.score < row.result.score; });
    l->best.insert(at, std::move(row));
    if (l->best.size() > (size_t)STORE_BEST_KEPT)
        l->best.pop_back();
}

// The keys, counts and best results of every stored row, read in row order.
bool loadmemory(SqliteStore* s, std::string* error)
{
    Statement q(s->db, "SELECT id, lattice, score, user, dupkey, genome, line FROM results ORDER BY id");
    int rc = q.st ? SQLITE_ROW : SQLITE_ERROR;
    while (q.st && (rc = sqlite3_step(q.st)) == SQLITE_ROW) {
        int64_t id = sqlite3_column_int64(q.st, 0);
        double score = sqlite3_column_double(q.st, 2);
        s->keys.insert(hashof(s, q.column(4)));
        StoreLattice& l = s->bylattice[q.column(1)];
        l.count++;
        s->byuser[q.column(3)]++;
        s->total++;
        if (amongbest(l, score))
            addbest(&l, {id, Result_make(q.column(5).c_str(), q.column(6).c_str(), score)});
    }
    if (rc == SQLITE_DONE)
        return true;
    *error = "cannot read the stored results (" + std::string(sqlite3_errmsg(s->db)) + ")";
    return false;
}

// Takes the database file for this server alone; false when another one has it.
bool lockdatabase(SqliteStore* s, const char* path, std::string* error)
{
    s->lockfd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (s->lockfd < 0) {
        *error = strerror(errno);
        return false;
    }
    if (flock(s->lockfd, LOCK_EX | LOCK_NB) == 0)
        return true;
    *error = errno == EWOULDBLOCK ? "another zelvar-server is using it" : strerror(errno);
    return false;
}

} // namespace

// ---- open ----

namespace {

StorePtr sqliteopen(const char* path, std::string* error, const StoreSettings& settings)
{
    std::unique_ptr<SqliteStore> s = std::make_unique<SqliteStore>();
    s->path = path;
    s->settings = settings;
    if (!KeyHash_randomkey(s->hashkey)) {
        *error = "no random numbers from the system";
        return nullptr;
    }
    if (!lockdatabase(s.get(), path, error))
        return nullptr;
    if (sqlite3_open_v2(path, &s->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        *error = s->db ? sqlite3_errmsg(s->db) : "out of memory";
        return nullptr;
    }
    sqlite3_busy_timeout(s->db, 10000);
    // WAL with FULL synchronous: every commit is on disk before it is acknowledged.
    {
        Statement mode(s->db, "PRAGMA journal_mode=WAL");
        if (!mode.st || sqlite3_step(mode.st) != SQLITE_ROW || mode.column(0) != "wal") {
            *error = "cannot switch the database to WAL mode (" + std::string(sqlite3_errmsg(s->db)) + ")";
            return nullptr;
        }
    }
    // The log is copied into the database by the checkpoint thread, not by commits.
    if (!exec(s->db, settings.durable ? "PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=-65536"
                                      : "PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=-65536",
              error))
        return nullptr;
    bool made = false;
    {
        Statement q(s->db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'results'");
        made = q.st && sqlite3_step(q.st) != SQLITE_ROW;
    }
    // A new database starts in the current form; an older one is brought up to it.
    std::string tables = resultstable("results") + UPLOADSTABLE + CONFIRMTABLE;
    if (made)
        tables = "BEGIN IMMEDIATE;" + tables + "PRAGMA user_version=" + std::to_string(STORE_FORM) + "; COMMIT;";
    if (!exec(s->db, tables.c_str(), error))
        return nullptr;
    int form = 0;
    {
        Statement q(s->db, "PRAGMA user_version");
        if (q.st && sqlite3_step(q.st) == SQLITE_ROW)
            form = sqlite3_column_int(q.st, 0);
    }
    if ((form < 1 && !rekey(s->db, error)) || (form < 2 && !dropindexes(s->db, error)))
        return nullptr;
    // The copy went through the log: it is copied into the database and the log emptied now.
    if (form < 2)
        exec(s->db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr);
    // Prove that the file takes writes now rather than at the first upload.
    if (!exec(s->db, "BEGIN IMMEDIATE; COMMIT;", error) || !loadmemory(s.get(), error))
        return nullptr;
    if (sqlite3_prepare_v2(s->db,
                           "INSERT INTO results(lattice, genome, line, score, user, folder, received, dupkey)"
                           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                           -1, &s->insertresult, nullptr)
            != SQLITE_OK
        || sqlite3_prepare_v2(s->db,
                              "INSERT INTO uploads(user, folder, received, offered, added, rejected)"
                              " VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                              -1, &s->insertupload, nullptr)
            != SQLITE_OK) {
        *error = sqlite3_errmsg(s->db);
        return nullptr;
    }
    if (sqlite3_open_v2(path, &s->checkpointdb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        *error = s->checkpointdb ? sqlite3_errmsg(s->checkpointdb) : "out of memory";
        return nullptr;
    }
    sqlite3_busy_timeout(s->checkpointdb, 10000);
    exec(s->checkpointdb, "PRAGMA synchronous=FULL", nullptr);
    if (sqlite3_open_v2(path, &s->confirmdb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        *error = s->confirmdb ? sqlite3_errmsg(s->confirmdb) : "out of memory";
        return nullptr;
    }
    sqlite3_busy_timeout(s->confirmdb, 10000);
    exec(s->confirmdb, "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0", nullptr);
    SqliteStore* raw = s.get();
    s->checkpointer = std::thread([raw] { checkpoints(raw); });
    s->commits.start([raw](const std::vector<StoreJob*>& jobs, int) { commitjobs(raw, jobs); }, [raw] { emptylog(raw); });
    return s;
}

} // namespace

// ---- group commits ----

// One upload waiting for a group commit.
struct StoreJob {
    const std::vector<StoredRecord>* records;
    const UploadInfo* info;
    std::vector<KeyHash> hashes;                // of the records' duplicate keys
    std::vector<std::pair<size_t, int64_t>> rows; // records stored as new rows: index, row id
    bool ok = false;
    bool done = false;
    std::string error;
};

namespace {

// Binds text that stays in place until the statement is reset.
void bindtext(sqlite3_stmt* st, int i, const std::string& text)
{
    sqlite3_bind_text(st, i, text.data(), (int)text.size(), SQLITE_STATIC);
}

// Rows of a job that will not be stored: their keys leave the key set.
void forget(SqliteStore* s, StoreJob* job)
{
    for (const auto& row : job->rows)
        s->keys.erase(job->hashes[row.first]);
    job->rows.clear();
}

// The rows of one upload inside the open transaction, under its own savepoint:
// on any failure the upload's rows are rolled back and the others stay. A record
// whose key is stored, or taken by an earlier record of this commit, adds no row;
// the keys of the rows added go into the key set at once (and out again if the
// rows do not get stored).
void insertjob(SqliteStore* s, StoreJob* job)
{
    sqlite3* db = s->db;
    if (!exec(db, "SAVEPOINT upload", &job->error))
        return;
    bool ok = true;
    sqlite3_stmt* ins = s->insertresult;
    for (size_t i = 0; ok && i < job->records->size(); i++) {
        if (!s->keys.insert(job->hashes[i]))
            continue;
        const StoredRecord& r = (*job->records)[i];
        sqlite3_reset(ins);
        bindtext(ins, 1, r.lattice);
        bindtext(ins, 2, r.result.genome);
        bindtext(ins, 3, r.result.text);
        sqlite3_bind_double(ins, 4, r.result.score);
        bindtext(ins, 5, job->info->user);
        bindtext(ins, 6, job->info->folder);
        sqlite3_bind_int64(ins, 7, job->info->time);
        bindtext(ins, 8, r.key);
        ok = sqlite3_step(ins) == SQLITE_DONE;
        job->rows.push_back({i, sqlite3_last_insert_rowid(db)});
    }
    sqlite3_reset(ins);
    if (ok) {
        sqlite3_stmt* log = s->insertupload;
        sqlite3_reset(log);
        bindtext(log, 1, job->info->user);
        bindtext(log, 2, job->info->folder);
        sqlite3_bind_int64(log, 3, job->info->time);
        sqlite3_bind_int64(log, 4, (int64_t)job->records->size() + job->info->rejected);
        sqlite3_bind_int64(log, 5, (int64_t)job->rows.size());
        sqlite3_bind_int64(log, 6, job->info->rejected);
        ok = sqlite3_step(log) == SQLITE_DONE;
        sqlite3_reset(log);
    }
    if (!ok) {
        job->error = sqlite3_errmsg(db);
        exec(db, "ROLLBACK TO upload", nullptr);
        forget(s, job);
    }
    exec(db, "RELEASE upload", nullptr);
    job->ok = ok;
}

// What a commit stored, into the pages' summaries.
void remember(SqliteStore* s, const std::vector<StoreJob*>& jobs)
{
    std::lock_guard<std::mutex> hold(s->summarylock);
    for (const StoreJob* job : jobs) {
        if (!job->ok || job->rows.empty())
            continue;
        s->byuser[job->info->user] += (int64_t)job->rows.size();
        s->total += (int64_t)job->rows.size();
        for (const auto& [index, id] : job->rows) {
            const StoredRecord& r = (*job->records)[index];
            StoreLattice& l = s->bylattice[r.lattice];
            l.count++;
            if (amongbest(l, r.result.score))
                addbest(&l, {id, r.result});
        }
    }
}

// One transaction for every job given; a failed commit fails them all.
void commitjobs(SqliteStore* s, const std::vector<StoreJob*>& jobs)
{
    std::lock_guard<std::mutex> hold(s->dblock);
    std::string error;
    if (exec(s->db, "BEGIN IMMEDIATE", &error)) {
        for (StoreJob* job : jobs)
            insertjob(s, job);
        if (exec(s->db, "COMMIT", &error)) {
            remember(s, jobs);
            {
                std::lock_guard<std::mutex> wake(s->checkpointlock);
                s->commitssince++;
            }
            s->checkpointwake.notify_one();
            return;
        }
        exec(s->db, "ROLLBACK", nullptr);
    }
    for (StoreJob* job : jobs) {
        forget(s, job);
        job->ok = false;
        job->error = error;
    }
}

} // namespace

namespace {

// A log grown past its bound (the checkpoint thread copies it into the database
// but cannot restart it while commits follow each other) is copied and emptied
// now, between two commits; the next commit starts it again from nothing.
void emptylog(SqliteStore* s)
{
    struct stat st;
    if (stat((s->path + "-wal").c_str(), &st) != 0 || st.st_size <= s->settings.logbytes)
        return;
    std::lock_guard<std::mutex> hold(s->dblock);
    std::lock_guard<std::mutex> running(s->checkpointrun);
    sqlite3_wal_checkpoint_v2(s->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

} // namespace

bool SqliteStore::add(const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
                      std::string* error)
{
    SqliteStore* s = this;
    StoreJob job;
    job.records = &records;
    job.info = &info;
    job.hashes.reserve(records.size());
    for (const StoredRecord& r : records)
        job.hashes.push_back(hashof(s, r.key));
    s->commits.commit(&job);
    *added = job.ok ? (int)job.rows.size() : 0;
    if (!job.ok)
        *error = job.error;
    return job.ok;
}

// ---- queries ----

ResultList SqliteStore::best(const std::string& lattice, int n)
{
    ResultList list;
    if (n <= STORE_BEST_KEPT) {
        std::lock_guard<std::mutex> hold(summarylock);
        auto it = bylattice.find(lattice);
        if (it != bylattice.end())
            for (size_t i = 0; i < it->second.best.size() && i < (size_t)std::max(n, 0); i++)
                list.push_back(it->second.best[i].result);
        return list;
    }
    std::lock_guard<std::mutex> hold(dblock);
    Statement q(db, "SELECT genome, line, score FROM results WHERE lattice = ?1 ORDER BY score DESC, id LIMIT ?2");
    if (!q.st)
        return list;
    q.text(1, lattice);
    sqlite3_bind_int(q.st, 2, n);
    while (sqlite3_step(q.st) == SQLITE_ROW)
        list.push_back(Result_make(q.column(0).c_str(), q.column(1).c_str(), sqlite3_column_double(q.st, 2)));
    return list;
}

std::vector<LatticeSummary> SqliteStore::lattices()
{
    std::lock_guard<std::mutex> hold(summarylock);
    std::vector<LatticeSummary> out;
    for (const auto& [name, l] : bylattice) {
        LatticeSummary sum{name, l.count, 0, "", ""};
        if (!l.best.empty()) {
            sum.best = l.best[0].result.score;
            sum.genome = l.best[0].result.genome;
            sum.line = l.best[0].result.text;
        }
        out.push_back(std::move(sum));
    }
    return out;
}

std::vector<UserSummary> SqliteStore::users()
{
    std::vector<UserSummary> out;
    std::lock_guard<std::mutex> hold(summarylock);
    for (const auto& [user, n] : byuser)
        out.push_back({user, n});
    return out;
}

int64_t SqliteStore::count()
{
    std::lock_guard<std::mutex> hold(summarylock);
    return total;
}

// ---- either store ----

// ---- confirmations ----

bool SqliteStore::confirmadd(const ConfirmRow& row, std::string* error)
{
    std::lock_guard<std::mutex> hold(confirmlock);
    Statement q(confirmdb, "INSERT INTO confirmations(dupkey, lattice, sender, state, confirmer, assignee, meta, received,"
                    " genome, line, score) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
                    " ON CONFLICT(dupkey) DO NOTHING");
    if (q.st) {
        q.text(1, row.key);
        q.text(2, row.lattice);
        q.text(3, row.sender);
        sqlite3_bind_int(q.st, 4, row.state);
        q.text(5, row.confirmer);
        q.text(6, row.assignee);
        q.text(7, row.meta);
        sqlite3_bind_int64(q.st, 8, row.received);
        q.text(9, row.result.genome);
        q.text(10, row.result.text);
        sqlite3_bind_double(q.st, 11, row.result.score);
        if (sqlite3_step(q.st) == SQLITE_DONE)
            return true;
    }
    *error = sqlite3_errmsg(confirmdb);
    return false;
}

namespace {
// Runs an UPDATE of one confirmation row: ?1 its key, ?2 and ?3 (an integer and a text, or one text).
bool confirmupdate(sqlite3* db, const char* sql, const std::string& key, const int* number, const std::string& text,
                   std::string* error)
{
    Statement q(db, sql);
    if (q.st) {
        q.text(1, key);
        if (number)
            sqlite3_bind_int(q.st, 2, *number);
        q.text(number ? 3 : 2, text);
        if (sqlite3_step(q.st) == SQLITE_DONE)
            return true;
    }
    *error = sqlite3_errmsg(db);
    return false;
}
} // namespace

bool SqliteStore::confirmset(const std::string& key, int state, const std::string& confirmer, std::string* error)
{
    std::lock_guard<std::mutex> hold(confirmlock);
    return confirmupdate(confirmdb, "UPDATE confirmations SET state = ?2, confirmer = ?3 WHERE dupkey = ?1", key, &state,
                         confirmer, error);
}

bool SqliteStore::confirmassign(const std::string& key, const std::string& assignee, std::string* error)
{
    std::lock_guard<std::mutex> hold(confirmlock);
    return confirmupdate(confirmdb, "UPDATE confirmations SET assignee = ?2 WHERE dupkey = ?1", key, nullptr, assignee, error);
}

namespace {
const char* const CONFIRMCOLUMNS = "SELECT dupkey, lattice, sender, state, confirmer, assignee, meta, received, genome,"
                                   " line, score FROM confirmations ";
ConfirmRow confirmrow(Statement& q)
{
    ConfirmRow r{q.column(0), q.column(1), q.column(2), sqlite3_column_int(q.st, 3), q.column(4), q.column(5),
                 q.column(6), sqlite3_column_int64(q.st, 7), {}};
    r.result = Result_make(q.column(8).c_str(), q.column(9).c_str(), sqlite3_column_double(q.st, 10));
    return r;
}
} // namespace

std::vector<ConfirmRow> SqliteStore::confirmlist(const ConfirmQuery& c)
{
    std::vector<ConfirmRow> out;
    std::lock_guard<std::mutex> hold(dblock);
    std::string sql = std::string(CONFIRMCOLUMNS)
        + "WHERE (?1 = '' OR lattice = ?1) AND (?2 < 0 OR state = ?2) AND (?3 = '' OR sender = ?3)"
          " AND (?4 = '' OR sender <> ?4) AND (?5 = '' OR genome = ?5) AND (?7 = '' OR instr(assignee, ';' || ?7 || ';') > 0)"
          " ORDER BY score DESC, rowid LIMIT ?6";
    Statement q(db, sql.c_str());
    if (!q.st)
        return out;
    q.text(1, c.lattice);
    sqlite3_bind_int(q.st, 2, c.state);
    q.text(3, c.sender);
    q.text(4, c.notsender);
    q.text(5, c.genome);
    sqlite3_bind_int(q.st, 6, std::max(c.n, 0));
    q.text(7, c.assignee);
    while (sqlite3_step(q.st) == SQLITE_ROW)
        out.push_back(confirmrow(q));
    return out;
}

std::vector<ConfirmCount> SqliteStore::confirmcounts()
{
    std::vector<ConfirmCount> out;
    std::lock_guard<std::mutex> hold(dblock);
    Statement q(db, "SELECT lattice, state, count(*) FROM confirmations GROUP BY lattice, state ORDER BY lattice, state");
    while (q.st && sqlite3_step(q.st) == SQLITE_ROW)
        out.push_back({q.column(0), sqlite3_column_int(q.st, 1), sqlite3_column_int64(q.st, 2)});
    return out;
}

bool SqliteStore::confirmfind(const std::string& key, ConfirmRow* row)
{
    std::lock_guard<std::mutex> hold(dblock);
    Statement q(db, (std::string(CONFIRMCOLUMNS) + "WHERE dupkey = ?1").c_str());
    if (!q.st)
        return false;
    q.text(1, key);
    if (sqlite3_step(q.st) != SQLITE_ROW)
        return false;
    *row = confirmrow(q);
    return true;
}

bool Store_isserver(const std::string& database)
{
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::string Store_name(const std::string& database)
{
    if (!Store_isserver(database))
        return database;
    // scheme://user:password@host/name?key=value&...: the password goes from the
    // authority (up to its last '@') and from the parameters.
    size_t start = database.find("://") + 3;
    size_t end = std::min(database.find_first_of("/?", start), database.size());
    std::string authority = database.substr(start, end - start);
    size_t at = authority.rfind('@');
    size_t colon = authority.find(':');
    if (at != std::string::npos && colon != std::string::npos && colon < at)
        authority = authority.substr(0, colon) + authority.substr(at);
    std::string rest = database.substr(end);
    size_t query = rest.find('?');
    if (query != std::string::npos) {
        std::string kept;
        for (size_t from = query + 1; from <= rest.size();) {
            size_t amp = std::min(rest.find('&', from), rest.size());
            std::string item = rest.substr(from, amp - from);
            if (item.compare(0, 9, "password=") != 0 && !item.empty())
                kept += (kept.empty() ? "" : "&") + item;
            from = amp + 1;
        }
        rest = rest.substr(0, query) + (kept.empty() ? "" : "?" + kept);
    }
    return database.substr(0, start) + authority + rest;
}

StorePtr Store_open(const char* database, std::string* error, const StoreSettings& settings)
{
    if (Store_isserver(database))
        return PgStore_open(database, error, settings);
    return sqliteopen(database, error, settings);
}

bool Store_add(Store* s, const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
               std::string* error)
{
    return s->add(records, info, added, error);
}

ResultList Store_best(Store* s, const char* lattice, int n)
{
    return s->best(lowered(lattice), n);
}

std::vector<LatticeSummary> Store_lattices(Store* s)
{
    return s->lattices();
}

// Most results first; among equal counts by name.
std::vector<UserSummary> Store_users(Store* s)
{
    std::vector<UserSummary> out = s->users();
    std::sort(out.begin(), out.end(), [](const UserSummary& a, const UserSummary& b) {
        return a.count != b.count ? a.count > b.count : a.user < b.user;
    });
    return out;
}

int64_t Store_count(Store* s)
{
    return s->count();
}

bool Store_samelattices(Store* s, const std::map<std::string, std::string>& ours, std::string* error)
{
    return s->samelattices(ours, error);
}

void Store_watchlattices(Store* s, std::function<std::map<std::string, std::string>()> prints)
{
    s->watchlattices(std::move(prints));
}

std::string resultkey(const Result& r)
{
    std::optional<std::string> lattice = Result_lattice(r.text.c_str());
    return lowered(lattice ? *lattice : std::string("\x01")) + '\n' + resultsignedcontent(r.genome.c_str(), r.text.c_str());
}
