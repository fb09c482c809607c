// The server's result database (SQLite, WAL mode, synced commits).
#include "server/store.h"

#include "results/resultchecksum.h"

#include <sqlite3.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>

namespace {

const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS results("
    " id INTEGER PRIMARY KEY,"
    " lattice TEXT NOT NULL,"
    " genome TEXT NOT NULL,"
    " line TEXT NOT NULL,"
    " score REAL NOT NULL,"
    " user TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " received INTEGER NOT NULL,"
    " dupkey TEXT NOT NULL UNIQUE);"
    "CREATE INDEX IF NOT EXISTS results_best ON results(lattice, score DESC);"
    "CREATE TABLE IF NOT EXISTS uploads("
    " id INTEGER PRIMARY KEY,"
    " user TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " received INTEGER NOT NULL,"
    " offered INTEGER NOT NULL,"
    " added INTEGER NOT NULL,"
    " rejected INTEGER NOT NULL);";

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

void StoreCloser::operator()(Store* s) const
{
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
    if (s->db)
        sqlite3_close(s->db);
    std::default_delete<Store>()(s);
}

namespace {

// Forms of the database: 0 = keys with metadata, 1 = keys of the signed content.
constexpr int STORE_FORM = 1;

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
        while (ok && sqlite3_step(rows.st) == SQLITE_ROW) {
            sqlite3_int64 id = sqlite3_column_int64(rows.st, 0);
            std::string genome = rows.column(1), line = rows.column(2);
            Genome g = Genome_parse(genome.c_str(), false);
            sqlite3_reset(update.st);
            update.text(1, resultkey(Result_make(genome.c_str(), line.c_str(), 0)));
            update.text(2, Genome_text(&g));
            sqlite3_bind_int64(update.st, 3, id);
            int rc = sqlite3_step(update.st);
            if (rc == SQLITE_CONSTRAINT) { // the same result as an earlier row
                sqlite3_reset(remove.st);
                sqlite3_bind_int64(remove.st, 1, id);
                rc = sqlite3_step(remove.st);
            }
            ok = rc == SQLITE_DONE;
        }
        if (!ok)
            *error = sqlite3_errmsg(db);
    }
    if (ok && exec(db, ("PRAGMA user_version=" + std::to_string(STORE_FORM) + "; COMMIT;").c_str(), error))
        return true;
    exec(db, "ROLLBACK", nullptr);
    return false;
}

void checkpoints(Store* s)
{
    std::unique_lock<std::mutex> lock(s->checkpointlock);
    while (!s->closing) {
        s->checkpointwake.wait_for(lock, std::chrono::seconds(1),
                                   [s] { return s->closing || s->commitssince >= 32; });
        s->commitssince = 0;
        lock.unlock();
        sqlite3_wal_checkpoint_v2(s->checkpointdb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

} // namespace

StorePtr Store_open(const char* path, std::string* error)
{
    StorePtr s(std::make_unique<Store>().release());
    s->path = path;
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
    if (!exec(s->db, "PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=-65536", error)
        || !exec(s->db, SCHEMA, error))
        return nullptr;
    int form = 0;
    {
        Statement q(s->db, "PRAGMA user_version");
        if (q.st && sqlite3_step(q.st) == SQLITE_ROW)
            form = sqlite3_column_int(q.st, 0);
    }
    if (form < STORE_FORM && !rekey(s->db, error))
        return nullptr;
    // Prove that the file takes writes now rather than at the first upload.
    if (!exec(s->db, "BEGIN IMMEDIATE; COMMIT;", error))
        return nullptr;
    if (sqlite3_prepare_v2(s->db,
                           "INSERT OR IGNORE INTO results(lattice, genome, line, score, user, folder, received, dupkey)"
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
    Store* raw = s.get();
    s->checkpointer = std::thread([raw] { checkpoints(raw); });
    return s;
}

// One upload waiting for a group commit.
struct StoreJob {
    const std::vector<StoredRecord>* records;
    const UploadInfo* info;
    int added = 0;
    bool ok = false;
    bool done = false;
    std::string error;
};

namespace {

// The rows of one upload inside the open transaction, under its own savepoint:
// on any failure the upload's rows are rolled back and the others stay.
void bindtext(sqlite3_stmt* st, int i, const std::string& text)
{
    sqlite3_bind_text(st, i, text.data(), (int)text.size(), SQLITE_TRANSIENT);
}

void insertjob(Store* s, StoreJob* job)
{
    sqlite3* db = s->db;
    if (!exec(db, "SAVEPOINT upload", &job->error))
        return;
    bool ok = true;
    sqlite3_stmt* ins = s->insertresult;
    for (size_t i = 0; ok && i < job->records->size(); i++) {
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
        job->added += sqlite3_changes(db);
    }
    sqlite3_reset(ins);
    if (ok) {
        sqlite3_stmt* log = s->insertupload;
        sqlite3_reset(log);
        bindtext(log, 1, job->info->user);
        bindtext(log, 2, job->info->folder);
        sqlite3_bind_int64(log, 3, job->info->time);
        sqlite3_bind_int64(log, 4, (int64_t)job->records->size() + job->info->rejected);
        sqlite3_bind_int64(log, 5, job->added);
        sqlite3_bind_int64(log, 6, job->info->rejected);
        ok = sqlite3_step(log) == SQLITE_DONE;
        sqlite3_reset(log);
    }
    if (!ok) {
        job->error = sqlite3_errmsg(db);
        exec(db, "ROLLBACK TO upload", nullptr);
    }
    exec(db, "RELEASE upload", nullptr);
    job->ok = ok;
}

// One transaction for every job given; a failed commit fails them all.
void commitjobs(Store* s, const std::vector<StoreJob*>& jobs)
{
    std::lock_guard<std::mutex> hold(s->dblock);
    std::string error;
    if (exec(s->db, "BEGIN IMMEDIATE", &error)) {
        for (StoreJob* job : jobs)
            insertjob(s, job);
        if (exec(s->db, "COMMIT", &error)) {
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
        job->ok = false;
        job->error = error;
    }
}

} // namespace

bool Store_add(Store* s, const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
               std::string* error)
{
    StoreJob job;
    job.records = &records;
    job.info = &info;
    std::unique_lock<std::mutex> lock(s->queuelock);
    s->queue.push_back(&job);
    // The first waiting thread commits everything queued so far; the others wait
    // for it, and one of them commits what arrived in the meantime.
    while (!job.done) {
        if (s->committing) {
            s->finished.wait(lock);
            continue;
        }
        s->committing = true;
        std::vector<StoreJob*> jobs;
        jobs.swap(s->queue);
        lock.unlock();
        commitjobs(s, jobs);
        lock.lock();
        for (StoreJob* j : jobs)
            j->done = true;
        s->committing = false;
        s->finished.notify_all();
    }
    *added = job.ok ? job.added : 0;
    if (!job.ok)
        *error = job.error;
    return job.ok;
}

namespace {
ResultList best(Store* s, const char* lattice, int n)
{
    ResultList list;
    Statement q(s->db, "SELECT genome, line, score FROM results WHERE lattice = lower(?1)"
                       " ORDER BY score DESC, id LIMIT ?2");
    if (!q.st)
        return list;
    q.text(1, lattice);
    sqlite3_bind_int(q.st, 2, n);
    while (sqlite3_step(q.st) == SQLITE_ROW)
        list.push_back(Result_make(q.column(0).c_str(), q.column(1).c_str(), sqlite3_column_double(q.st, 2)));
    return list;
}
} // namespace

ResultList Store_best(Store* s, const char* lattice, int n)
{
    std::lock_guard<std::mutex> hold(s->dblock);
    return best(s, lattice, n);
}

std::vector<LatticeSummary> Store_lattices(Store* s)
{
    std::lock_guard<std::mutex> hold(s->dblock);
    std::vector<LatticeSummary> out;
    Statement q(s->db, "SELECT lattice, COUNT(*), MAX(score) FROM results GROUP BY lattice ORDER BY lattice");
    if (!q.st)
        return out;
    while (sqlite3_step(q.st) == SQLITE_ROW)
        out.push_back({q.column(0), sqlite3_column_int64(q.st, 1), sqlite3_column_double(q.st, 2), "", ""});
    for (LatticeSummary& l : out) {
        ResultList top = best(s, l.lattice.c_str(), 1);
        if (!top.empty()) {
            l.genome = top[0].genome;
            l.line = top[0].text;
        }
    }
    return out;
}

std::vector<UserSummary> Store_users(Store* s)
{
    std::lock_guard<std::mutex> hold(s->dblock);
    std::vector<UserSummary> out;
    Statement q(s->db, "SELECT user, COUNT(*) FROM results GROUP BY user ORDER BY COUNT(*) DESC, user");
    if (!q.st)
        return out;
    while (sqlite3_step(q.st) == SQLITE_ROW)
        out.push_back({q.column(0), sqlite3_column_int64(q.st, 1)});
    return out;
}

int64_t Store_count(Store* s)
{
    std::lock_guard<std::mutex> hold(s->dblock);
    Statement q(s->db, "SELECT COUNT(*) FROM results");
    return q.st && sqlite3_step(q.st) == SQLITE_ROW ? sqlite3_column_int64(q.st, 0) : 0;
}

std::string resultkey(const Result& r)
{
    std::optional<std::string> lattice = Result_lattice(r.text.c_str());
    std::string key = lattice ? *lattice : std::string("\x01");
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return key + '\n' + resultsignedcontent(r.genome.c_str(), r.text.c_str());
}
