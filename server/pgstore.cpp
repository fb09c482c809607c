// The PostgreSQL store (see pgstore.h).
//
// Sections: connections; text for the database; tables; the store; group
// commits; queries; the lattice check; open.
#include "server/pgstore.h"

#include "server/groupcommit.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

// ---- connections ----

struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
struct ReplyCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Reply = std::unique_ptr<PGresult, ReplyCloser>;

// libpq's last message of a connection, on one line.
std::string lasterror(PGconn* c)
{
    std::string m = c ? PQerrorMessage(c) : "out of memory";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    for (char& ch : m)
        if (ch == '\n')
            ch = ' ';
    return m.empty() ? "the database server gave no reason" : m;
}

// A connection to the URL, or null with *error. A server that does not answer
// within 10 s, or a connection that goes quiet for about a minute, counts as
// lost; a statement may run for at most a minute (a commit that waits that long
// for another server fails and its uploads are answered with 503). The URL's own
// settings take precedence over these.
Conn connect(const std::string& url, std::string* error)
{
    const char* keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "options", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "30", "10", "3", "-c statement_timeout=60000 -c client_min_messages=warning", "zelvar-server", url.c_str(), nullptr};
    Conn c(PQconnectdbParams(keys, values, 1));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        *error = lasterror(c.get());
        return nullptr;
    }
    return c;
}

// Runs one statement with text parameters; the reply whatever its status.
Reply run(PGconn* c, const char* sql, const std::vector<std::string>& params = {})
{
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    return Reply(PQexecParams(c, sql, (int)values.size(), nullptr, values.data(), nullptr, nullptr, 0));
}

bool succeeded(const Reply& r)
{
    ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

// The reply's error, or the connection's when there is no reply.
std::string replyerror(PGconn* c, const Reply& r)
{
    if (r && PQresultErrorMessage(r.get())[0]) {
        std::string m = PQresultErrorMessage(r.get());
        while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
            m.pop_back();
        return m;
    }
    return lasterror(c);
}

std::string cell(const Reply& r, int row, int column)
{
    return std::string(PQgetvalue(r.get(), row, column), (size_t)PQgetlength(r.get(), row, column));
}

int64_t number(const Reply& r, int row, int column)
{
    return PQgetisnull(r.get(), row, column) ? 0 : strtoll(PQgetvalue(r.get(), row, column), nullptr, 10);
}

// ---- text for the database ----

// Text the database takes whatever its encoding: valid UTF-8 without NUL (other
// bytes become '?'). What the checks keep is ASCII; only names from outside can hold more.
std::string utf8(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && c != 0 && i + n <= s.size() && !(c == 0xc0 || c == 0xc1 || c > 0xf4);
        for (size_t k = 1; ok && k < n; k++)
            ok = ((unsigned char)s[i + k] >> 6) == 2;
        // No overlong forms, surrogates or code points past U+10FFFF.
        if (ok && n == 3) {
            unsigned char d = (unsigned char)s[i + 1];
            ok = !(c == 0xe0 && d < 0xa0) && !(c == 0xed && d >= 0xa0);
        }
        if (ok && n == 4) {
            unsigned char d = (unsigned char)s[i + 1];
            ok = !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90);
        }
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            out += '?';
            i++;
        }
    }
    return out;
}

// A one-dimensional array literal of the texts, every element quoted.
std::string textarray(const std::vector<std::string>& items)
{
    std::string a = "{";
    for (size_t i = 0; i < items.size(); i++) {
        if (i)
            a += ',';
        a += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                a += '\\';
            a += c;
        }
        a += '"';
    }
    return a + "}";
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A score as the shortest text that reads back as the same double.
std::string scoretext(double v)
{
    char text[40];
    for (int digits = 15; digits <= 17; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, v);
        if (strtod(text, nullptr) == v)
            break;
    }
    return text;
}

// ---- tables ----

// The advisory locks are of class 1516334192 ("Zelp" read as a big-endian
// number): -1 while the tables are made, 0 .. 4095 the tally slots.
const char* const TABLES =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(1516334192, -1);"
    "CREATE TABLE IF NOT EXISTS results("
    " id BIGSERIAL PRIMARY KEY,"
    " lattice TEXT NOT NULL,"
    " genome TEXT NOT NULL,"
    " line TEXT NOT NULL,"
    " score DOUBLE PRECISION NOT NULL,"
    " sender TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " received BIGINT NOT NULL,"
    " keyhash BYTEA NOT NULL UNIQUE);"
    "CREATE INDEX IF NOT EXISTS results_best ON results(lattice, score DESC, id);"
    "CREATE TABLE IF NOT EXISTS uploads("
    " id BIGSERIAL PRIMARY KEY,"
    " sender TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " received BIGINT NOT NULL,"
    " offered BIGINT NOT NULL,"
    " added BIGINT NOT NULL,"
    " rejected BIGINT NOT NULL,"
    " host TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tallies("
    " kind TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " slot INTEGER NOT NULL,"
    " n BIGINT NOT NULL,"
    " PRIMARY KEY(kind, name, slot));"
    "CREATE TABLE IF NOT EXISTS hostlattices("
    " host TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " digest TEXT NOT NULL,"
    " since BIGINT NOT NULL,"
    " PRIMARY KEY(host, name));"
    // Results up for confirmation (server/confirm.h), by the hash of their key.
    "CREATE TABLE IF NOT EXISTS confirmations("
    " id BIGSERIAL PRIMARY KEY,"
    " keyhash BYTEA NOT NULL UNIQUE,"
    " dupkey TEXT NOT NULL,"
    " lattice TEXT NOT NULL,"
    " sender TEXT NOT NULL,"
    " state INTEGER NOT NULL,"
    " confirmer TEXT NOT NULL,"
    " assignee TEXT NOT NULL,"
    " meta TEXT NOT NULL,"
    " received BIGINT NOT NULL,"
    " genome TEXT NOT NULL,"
    " line TEXT NOT NULL,"
    " score DOUBLE PRECISION NOT NULL);"
    "CREATE INDEX IF NOT EXISTS confirmations_best ON confirmations(lattice, state, score DESC, id);"
    "COMMIT;";

// One commit: the records of every upload waiting (arrays $1..$6, upload j of
// records[k] in $5), the uploads ($7..$11), this server's name ($12) and slot
// ($13). Row ids follow the uploads' order; the rows go in in the order of their
// key hashes. Returns the ordinal (1-based) of every record that became a row.
const char* const COMMIT =
    "WITH input AS ("
    "  SELECT t.ord, t.lattice, t.genome, t.line, t.score, t.job, sha256(decode(t.key, 'hex')) AS keyhash"
    "  FROM unnest($1::text[], $2::text[], $3::text[], $4::float8[], $5::bigint[], $6::text[])"
    "    WITH ORDINALITY AS t(lattice, genome, line, score, job, key, ord)),"
    " jobs AS ("
    "  SELECT * FROM unnest($7::text[], $8::text[], $9::bigint[], $10::bigint[], $11::bigint[])"
    "    WITH ORDINALITY AS j(sender, folder, received, offered, rejected, job)),"
    " numbered AS ("
    "  SELECT o.*, nextval('results_id_seq') AS id FROM (SELECT * FROM input ORDER BY ord) o),"
    " added AS ("
    "  INSERT INTO results(id, lattice, genome, line, score, sender, folder, received, keyhash)"
    "  SELECT i.id, i.lattice, i.genome, i.line, i.score, j.sender, j.folder, j.received, i.keyhash"
    "  FROM numbered i JOIN jobs j ON j.job = i.job ORDER BY i.keyhash"
    "  ON CONFLICT (keyhash) DO NOTHING"
    "  RETURNING keyhash, lattice, sender),"
    " won AS (SELECT i.ord, i.job, a.lattice, a.sender FROM added a JOIN input i USING (keyhash)),"
    " logged AS ("
    "  INSERT INTO uploads(sender, folder, received, offered, added, rejected, host)"
    "  SELECT j.sender, j.folder, j.received, j.offered, (SELECT count(*) FROM won w WHERE w.job = j.job),"
    "    j.rejected, $12 FROM jobs j ORDER BY j.job),"
    " bylattice AS ("
    "  INSERT INTO tallies(kind, name, slot, n) SELECT 'lattice', lattice, $13, count(*) FROM won GROUP BY lattice"
    "  ON CONFLICT (kind, name, slot) DO UPDATE SET n = tallies.n + excluded.n),"
    " byuser AS ("
    "  INSERT INTO tallies(kind, name, slot, n) SELECT 'user', sender, $13, count(*) FROM won GROUP BY sender"
    "  ON CONFLICT (kind, name, slot) DO UPDATE SET n = tallies.n + excluded.n)"
    " SELECT ord FROM won";

// ---- the store ----

// Commits under way at once: while one waits for its sync, the next inserts.
constexpr int PGSTORE_COMMITTERS = 4;

// One upload waiting for a group commit.
struct PgJob {
    const std::vector<StoredRecord>* records;
    const UploadInfo* info;
    std::vector<KeyHash> hashes;  // of the records' duplicate keys
    int added = 0;
    bool ok = false;
    bool done = false;
    std::string error;
};

struct PgStore final : Store {
    std::string url;
    StoreSettings settings;
    // Per commit thread, its connection and the tally slot that it holds (-1:
    // none; the counts then go to slot 0, shared with any other committer without
    // one: slower, as two commits wait for each other's count rows, still right).
    struct Writer {
        Conn conn;
        int slot = -1;
    };
    std::vector<Writer> writers;
    CommitQueue<PgJob> commits;
    // Hashes of keys known to be stored (committed by any server).
    uint64_t hashkey[2] = {0, 0};
    std::mutex knownlock;
    KeySet known;
    // Idle connections for the pages, one per reader at a time.
    std::mutex poollock;
    std::vector<Conn> idle;

    ~PgStore() override;
    bool add(const std::vector<StoredRecord>& records, const UploadInfo& info, int* added,
             std::string* error) override;
    ResultList best(const std::string& lattice, int n) override;
    std::vector<LatticeSummary> lattices() override;
    std::vector<UserSummary> users() override;
    int64_t count() override;
    bool samelattices(const std::map<std::string, std::string>& ours, std::string* error) override;
    void watchlattices(std::function<std::map<std::string, std::string>()> prints) override;
    // The lattice watch: its thread, and what it last found ("" = the same lattices).
    std::thread watcher;
    std::mutex watchlock;
    std::condition_variable watchwake;
    bool watchstop = false;
    bool confirmadd(const ConfirmRow& row, std::string* error) override;
    bool confirmset(const std::string& key, int state, const std::string& confirmer, std::string* error) override;
    bool confirmassign(const std::string& key, const std::string& assignee, std::string* error) override;
    std::vector<ConfirmRow> confirmlist(const ConfirmQuery& q) override;
    std::vector<ConfirmCount> confirmcounts() override;
    bool confirmfind(const std::string& key, ConfirmRow* row) override;

    // A connection for one reader, back to the pool with giveback.
    Conn take(std::string* error);
    void giveback(Conn c);
    // A statement of a reader; an idle connection found lost is made again once.
    Reply query(const char* sql, const std::vector<std::string>& params = {});
};

// Takes the first free tally slot for this session; -1 when none is free.
int takeslot(PGconn* c)
{
    Reply r = run(c, "SELECT s FROM generate_series(0, 4095) AS s WHERE pg_try_advisory_lock(1516334192, s) LIMIT 1");
    return succeeded(r) && PQntuples(r.get()) == 1 ? (int)number(r, 0, 0) : -1;
}

Conn PgStore::take(std::string* error)
{
    {
        std::lock_guard<std::mutex> hold(poollock);
        if (!idle.empty()) {
            Conn c = std::move(idle.back());
            idle.pop_back();
            return c;
        }
    }
    return connect(url, error);
}

void PgStore::giveback(Conn c)
{
    if (!c || PQstatus(c.get()) != CONNECTION_OK || PQtransactionStatus(c.get()) != PQTRANS_IDLE)
        return;
    std::lock_guard<std::mutex> hold(poollock);
    if (idle.size() < 32)
        idle.push_back(std::move(c));
}

Reply PgStore::query(const char* sql, const std::vector<std::string>& params)
{
    std::string error;
    Reply r;
    for (int attempt = 0; attempt < 2; attempt++) {
        Conn c = take(&error);
        if (!c)
            return nullptr;
        r = run(c.get(), sql, params);
        bool lost = PQstatus(c.get()) != CONNECTION_OK;
        giveback(std::move(c));
        if (succeeded(r) || !lost)
            break;
    }
    return succeeded(r) ? std::move(r) : nullptr;
}

PgStore::~PgStore()
{
    if (watcher.joinable()) {
        {
            std::lock_guard<std::mutex> hold(watchlock);
            watchstop = true;
        }
        watchwake.notify_all();
        watcher.join();
    }
    commits.stop();
    // This server's lattices leave the check with it.
    if (!writers.empty() && writers[0].conn && PQstatus(writers[0].conn.get()) == CONNECTION_OK)
        run(writers[0].conn.get(), "DELETE FROM hostlattices WHERE host = $1", {settings.host});
}

// ---- group commits ----

// A committer's connection, made (again): commits synced before they return
// (unless the settings say otherwise, whatever the database's default), and a
// tally slot of its own.
bool connectwriter(PgStore* s, PgStore::Writer* w, std::string* error)
{
    w->conn = connect(s->url, error);
    if (!w->conn)
        return false;
    run(w->conn.get(), s->settings.durable ? "SELECT set_config('synchronous_commit', 'on', false)"
                                             " WHERE current_setting('synchronous_commit') = 'off'"
                                           : "SET synchronous_commit = off");
    w->slot = takeslot(w->conn.get());
    return true;
}

// One statement for every job given: the records not known yet (each key once,
// the first upload's), the upload log and the counts. A connection lost on the
// way is made again and the statement sent once more: a record that the lost
// attempt stored is then found stored, so nothing is stored twice.
void commitjobs(PgStore* s, const std::vector<PgJob*>& jobs, PgStore::Writer* w)
{
    std::vector<std::string> lattice, genome, line, score, job, key;
    std::vector<std::pair<PgJob*, size_t>> origin; // per ordinal - 1
    std::vector<std::string> sender, folder, received, offered, rejected;
    KeySet thiscommit;
    std::unique_lock<std::mutex> knownhold(s->knownlock);
    for (size_t j = 0; j < jobs.size(); j++) {
        PgJob* p = jobs[j];
        for (size_t i = 0; i < p->records->size(); i++) {
            if (s->known.contains(p->hashes[i]) || !thiscommit.insert(p->hashes[i]))
                continue;
            const StoredRecord& r = (*p->records)[i];
            lattice.push_back(utf8(r.lattice));
            genome.push_back(utf8(r.result.genome));
            line.push_back(utf8(r.result.text));
            score.push_back(scoretext(r.result.score));
            job.push_back(std::to_string(j + 1));
            key.push_back(hex(r.key));
            origin.push_back({p, i});
        }
        sender.push_back(utf8(p->info->user));
        folder.push_back(utf8(p->info->folder));
        received.push_back(std::to_string(p->info->time));
        offered.push_back(std::to_string((int64_t)p->records->size() + p->info->rejected));
        rejected.push_back(std::to_string(p->info->rejected));
    }
    knownhold.unlock();
    std::vector<std::string> params{textarray(lattice), textarray(genome), textarray(line), textarray(score),
                                    textarray(job), textarray(key), textarray(sender), textarray(folder),
                                    textarray(received), textarray(offered), textarray(rejected), s->settings.host,
                                    std::to_string(std::max(w->slot, 0))};
    std::string error;
    Reply r;
    for (int attempt = 0; attempt < 2; attempt++) {
        if ((!w->conn || PQstatus(w->conn.get()) != CONNECTION_OK) && !connectwriter(s, w, &error))
            break;
        r = run(w->conn.get(), COMMIT, params);
        if (succeeded(r))
            break;
        error = replyerror(w->conn.get(), r);
        if (PQstatus(w->conn.get()) == CONNECTION_OK)
            break; // the database refused the statement: sending it again would not help
    }
    if (!succeeded(r)) {
        for (PgJob* p : jobs)
            p->error = error.empty() ? "the database is unreachable" : error;
        return;
    }
    for (int row = 0; row < PQntuples(r.get()); row++) {
        size_t ord = (size_t)number(r, row, 0);
        if (ord >= 1 && ord <= origin.size())
            origin[ord - 1].first->added++;
    }
    // Every key of the commit is stored now, by this server or by another.
    std::lock_guard<std::mutex> hold(s->knownlock);
    for (PgJob* p : jobs) {
        for (const KeyHash& h : p->hashes)
            s->known.insert(h);
        p->ok = true;
    }
}

} // namespace

bool PgStore::add(const std::vector<StoredRecord>& records, const UploadInfo& info, int* added, std::string* error)
{
    PgJob job;
    job.records = &records;
    job.info = &info;
    job.hashes.reserve(records.size());
    for (const StoredRecord& r : records)
        job.hashes.push_back(KeyHash_of(r.key.data(), r.key.size(), hashkey));
    commits.commit(&job);
    *added = job.ok ? job.added : 0;
    if (!job.ok)
        *error = job.error;
    return job.ok;
}

// ---- queries ----

ResultList PgStore::best(const std::string& lattice, int n)
{
    ResultList list;
    Reply r = query("SELECT genome, line, score FROM results WHERE lattice = $1 ORDER BY score DESC, id LIMIT $2",
                    {utf8(lattice), std::to_string(std::max(n, 0))});
    for (int i = 0; r && i < PQntuples(r.get()); i++)
        list.push_back(Result_make(cell(r, i, 0).c_str(), cell(r, i, 1).c_str(), strtod(PQgetvalue(r.get(), i, 2), nullptr)));
    return list;
}

std::vector<LatticeSummary> PgStore::lattices()
{
    std::vector<LatticeSummary> out;
    Reply r = query("SELECT t.name, t.n, b.score, b.genome, b.line"
                    " FROM (SELECT name, sum(n)::bigint AS n FROM tallies WHERE kind = 'lattice' GROUP BY name) t"
                    " LEFT JOIN LATERAL (SELECT score, genome, line FROM results r WHERE r.lattice = t.name"
                    "  ORDER BY score DESC, id LIMIT 1) b ON true"
                    " ORDER BY t.name COLLATE \"C\"");
    for (int i = 0; r && i < PQntuples(r.get()); i++)
        out.push_back({cell(r, i, 0), number(r, i, 1), strtod(PQgetvalue(r.get(), i, 2), nullptr), cell(r, i, 3),
                       cell(r, i, 4)});
    return out;
}

std::vector<UserSummary> PgStore::users()
{
    std::vector<UserSummary> out;
    Reply r = query("SELECT name, sum(n)::bigint FROM tallies WHERE kind = 'user' GROUP BY name");
    for (int i = 0; r && i < PQntuples(r.get()); i++)
        out.push_back({cell(r, i, 0), number(r, i, 1)});
    return out;
}

int64_t PgStore::count()
{
    Reply r = query("SELECT coalesce(sum(n), 0)::bigint FROM tallies WHERE kind = 'lattice'");
    return r && PQntuples(r.get()) == 1 ? number(r, 0, 0) : 0;
}

// ---- the lattice check ----

// This server's lattices replace what it registered before; then every lattice
// another running server registered must be here with the same digest, and every
// one here there. The servers are named as they named themselves, with the time
// of their record.
bool PgStore::samelattices(const std::map<std::string, std::string>& ours, std::string* error)
{
    std::vector<std::string> names, digests;
    for (const auto& [name, digest] : ours) {
        names.push_back(utf8(name));
        digests.push_back(digest);
    }
    Conn c = take(error);
    if (!c)
        return false;
    // Three statements in one transaction, each with its parameters.
    bool ok = succeeded(run(c.get(), "BEGIN"))
        && succeeded(run(c.get(), "DELETE FROM hostlattices WHERE host = $1", {settings.host}))
        && succeeded(run(c.get(),
                         "INSERT INTO hostlattices(host, name, digest, since)"
                         " SELECT $1, n, d, $4 FROM unnest($2::text[], $3::text[]) AS t(n, d)",
                         {settings.host, textarray(names), textarray(digests), std::to_string((int64_t)time(nullptr))}))
        && succeeded(run(c.get(), "COMMIT"));
    if (!ok) {
        *error = "cannot register this server's lattices: " + lasterror(c.get());
        run(c.get(), "ROLLBACK");
        return false;
    }
    // Running servers record theirs again at every check: a record ten checks old
    // (ten minutes at least) is that of a server that no longer runs.
    int64_t stale = (int64_t)time(nullptr) - (int64_t)std::max(600.0, 10 * settings.latticeseconds);
    Reply r = run(c.get(),
                  "SELECT host, name, digest, since FROM hostlattices WHERE host <> $1 AND since >= $2"
                  " ORDER BY host, name",
                  {settings.host, std::to_string(stale)});
    if (!succeeded(r)) {
        *error = "cannot read the other servers' lattices: " + replyerror(c.get(), r);
        return false;
    }
    giveback(std::move(c));
    std::map<std::string, std::map<std::string, std::string>> others; // host -> name -> digest
    std::map<std::string, int64_t> since;
    for (int i = 0; i < PQntuples(r.get()); i++) {
        others[cell(r, i, 0)][cell(r, i, 1)] = cell(r, i, 2);
        since[cell(r, i, 0)] = number(r, i, 3);
    }
    std::string problems;
    for (const auto& [host, theirs] : others) {
        std::string differ;
        for (const auto& [name, digest] : theirs) {
            auto it = ours.find(name);
            if (it == ours.end())
                differ += " '" + name + "' (missing here)";
            else if (it->second != digest)
                differ += " '" + name + "' (other contents)";
        }
        for (const auto& [name, digest] : ours)
            if (!theirs.count(name))
                differ += " '" + name + "' (missing there)";
        if (differ.empty())
            continue;
        char stamp[32];
        time_t t = (time_t)since[host];
        struct tm tm;
        gmtime_r(&t, &tm);
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &tm);
        problems += (problems.empty() ? "" : "; ") + std::string("the lattices differ from those of server '") + host
            + "' (as of " + stamp + "):" + differ;
    }
    if (problems.empty())
        return true;
    *error = problems;
    return false;
}

void PgStore::watchlattices(std::function<std::map<std::string, std::string>()> prints)
{
    if (watcher.joinable())
        return;
    watcher = std::thread([this, prints] {
        std::string last;
        std::unique_lock<std::mutex> hold(watchlock);
        while (!watchwake.wait_for(hold, std::chrono::duration<double>(settings.latticeseconds), [this] { return watchstop; })) {
            hold.unlock();
            std::string found;
            bool same = samelattices(prints(), &found);
            if (same)
                found.clear();
            if (found != last) {
                std::string line = same ? "the lattices match those of the campaign's other servers again"
                                        : "warning: " + found + "; every server of a campaign needs the same lattice files";
                if (settings.warn)
                    settings.warn(line);
                else
                    fprintf(stderr, "zelvar-server: %s\n", line.c_str());
                last = found;
            }
            hold.lock();
        }
    });
}

// ---- confirmations ----
// The key is kept written in hex (it is any bytes) and found by its hash.

namespace {
std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += (char)strtol(h.substr(i, 2).c_str(), nullptr, 16);
    return out;
}
const char* const CONFIRMCOLUMNS = "SELECT dupkey, lattice, sender, state, confirmer, assignee, meta, received, genome, line, score"
                                   " FROM confirmations ";
ConfirmRow confirmrow(const Reply& r, int i)
{
    ConfirmRow c{unhex(cell(r, i, 0)), cell(r, i, 1), cell(r, i, 2), (int)number(r, i, 3), cell(r, i, 4),
                 cell(r, i, 5), cell(r, i, 6), number(r, i, 7), {}};
    c.result = Result_make(cell(r, i, 8).c_str(), cell(r, i, 9).c_str(), strtod(PQgetvalue(r.get(), i, 10), nullptr));
    return c;
}
} // namespace

bool PgStore::confirmadd(const ConfirmRow& row, std::string* error)
{
    Reply r = query("INSERT INTO confirmations(keyhash, dupkey, lattice, sender, state, confirmer, assignee, meta,"
                    " received, genome, line, score)"
                    " VALUES(sha256(decode($1, 'hex')), $1, $2, $3, $4, $5, $11, $6, $7, $8, $9, $10)"
                    " ON CONFLICT(keyhash) DO NOTHING",
                    {hex(row.key), utf8(row.lattice), utf8(row.sender), std::to_string(row.state), utf8(row.confirmer),
                     utf8(row.meta), std::to_string(row.received), utf8(row.result.genome), utf8(row.result.text),
                     scoretext(row.result.score), utf8(row.assignee)});
    if (!r)
        *error = "cannot store a result awaiting confirmation";
    return (bool)r;
}

bool PgStore::confirmset(const std::string& key, int state, const std::string& confirmer, std::string* error)
{
    Reply r = query("UPDATE confirmations SET state = $2, confirmer = $3 WHERE keyhash = sha256(decode($1, 'hex'))",
                    {hex(key), std::to_string(state), utf8(confirmer)});
    if (!r)
        *error = "cannot store a confirmation";
    return (bool)r;
}

bool PgStore::confirmassign(const std::string& key, const std::string& assignee, std::string* error)
{
    Reply r = query("UPDATE confirmations SET assignee = $2 WHERE keyhash = sha256(decode($1, 'hex'))",
                    {hex(key), utf8(assignee)});
    if (!r)
        *error = "cannot store who confirms a result";
    return (bool)r;
}

std::vector<ConfirmRow> PgStore::confirmlist(const ConfirmQuery& c)
{
    std::vector<ConfirmRow> out;
    Reply r = query((std::string(CONFIRMCOLUMNS)
                     + "WHERE ($1 = '' OR lattice = $1) AND ($2::int < 0 OR state = $2::int) AND ($3 = '' OR sender = $3)"
                       " AND ($4 = '' OR sender <> $4) AND ($5 = '' OR genome = $5) AND ($7 = '' OR strpos(assignee, ';' || $7 || ';') > 0)"
                       " ORDER BY score DESC, id LIMIT $6::bigint")
                        .c_str(),
                    {utf8(c.lattice), std::to_string(c.state), utf8(c.sender), utf8(c.notsender), utf8(c.genome),
                     std::to_string(std::max(c.n, 0)), utf8(c.assignee)});
    for (int i = 0; r && i < PQntuples(r.get()); i++)
        out.push_back(confirmrow(r, i));
    return out;
}

std::vector<ConfirmCount> PgStore::confirmcounts()
{
    std::vector<ConfirmCount> out;
    Reply r = query("SELECT lattice, state, count(*) FROM confirmations GROUP BY lattice, state"
                    " ORDER BY lattice COLLATE \"C\", state");
    for (int i = 0; r && i < PQntuples(r.get()); i++)
        out.push_back({cell(r, i, 0), (int)number(r, i, 1), number(r, i, 2)});
    return out;
}

bool PgStore::confirmfind(const std::string& key, ConfirmRow* row)
{
    Reply r = query((std::string(CONFIRMCOLUMNS) + "WHERE keyhash = sha256(decode($1, 'hex'))").c_str(), {hex(key)});
    if (!r || PQntuples(r.get()) != 1)
        return false;
    *row = confirmrow(r, 0);
    return true;
}

// ---- open ----

StorePtr PgStore_open(const char* url, std::string* error, const StoreSettings& settings)
{
    std::unique_ptr<PgStore> s = std::make_unique<PgStore>();
    s->url = url;
    s->settings = settings;
    if (s->settings.host.empty()) {
        // The machine and the working folder (the data folder): the same for every
        // start of one server, different for two servers on one machine.
        char name[256] = "", folder[4096] = "";
        gethostname(name, sizeof name - 1);
        if (!getcwd(folder, sizeof folder))
            snprintf(folder, sizeof folder, "pid %ld", (long)getpid());
        s->settings.host = std::string(name) + ":" + folder;
    }
    if (!KeyHash_randomkey(s->hashkey)) {
        *error = "no random numbers from the system";
        return nullptr;
    }
    s->writers.resize(PGSTORE_COMMITTERS);
    for (PgStore::Writer& w : s->writers) {
        if (!connectwriter(s.get(), &w, error))
            return nullptr;
        if (&w == &s->writers[0]) {
            Reply made(PQexec(w.conn.get(), TABLES));
            if (!succeeded(made)) {
                *error = "cannot create the tables: " + replyerror(w.conn.get(), made);
                return nullptr;
            }
        }
    }
    PgStore* raw = s.get();
    s->commits.start([raw](const std::vector<PgJob*>& jobs, int t) { commitjobs(raw, jobs, &raw->writers[(size_t)t]); },
                     nullptr, PGSTORE_COMMITTERS);
    return s;
}
