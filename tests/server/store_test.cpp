// The server's result database: group commits from many threads and the duplicate key.
#include "server/store.h"

#include "platform/files.h"

#include "tests/net/loopserver.h"
#include "tests/server/pgcluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

StoredRecord record(int upload, int i)
{
    StoredRecord r;
    r.lattice = "pion";
    r.result = Result_make(("a=" + std::to_string(upload) + ";b=" + std::to_string(i) + ";").c_str(),
                           "1.000000 (2.0 Mpts) [v4.45] <pion> {00}", 1 + i);
    r.key = resultkey(r.result);
    return r;
}

// The store of a database file, or null with the reason reported as a failure.
StorePtr opened(const char* path)
{
    std::string error;
    StorePtr s = Store_open(path, &error);
    EXPECT_TRUE(s) << path << ": " << error;
    return s;
}

// Both stores: a SQLite file, and a new database of the tests' PostgreSQL cluster.
class EitherStore : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "postgresql")
            PG_DATABASE_OR_SKIP(database);
        else
            database = "results.db";
    }
    ScratchFolder dir;
    std::string database;
};
INSTANTIATE_TEST_SUITE_P(ServerStore, EitherStore, ::testing::Values("sqlite", "postgresql"));

TEST_P(EitherStore, ConcurrentUploadsAreStoredOnceAndWhole)
{
    StorePtr s = opened(database.c_str());
    ASSERT_TRUE(s);
    // 8 threads send the same 25 uploads of 10 records each: every record is stored
    // once, every upload is logged, and the new-row counts add up.
    std::atomic<int> added{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int u = 0; u < 25; u++) {
                std::vector<StoredRecord> list;
                for (int i = 0; i < 10; i++)
                    list.push_back(record(u, i));
                UploadInfo info{"user" + std::to_string(t), "v4.4x", 1700000000, 1};
                int n = 0;
                std::string e;
                if (Store_add(s.get(), list, info, &n, &e))
                    added += n;
                else
                    failed++;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(added, 250);
    EXPECT_EQ(Store_count(s.get()), 250);
    int64_t byusers = 0;
    for (const UserSummary& u : Store_users(s.get()))
        byusers += u.count;
    EXPECT_EQ(byusers, 250);
    ResultList best = Store_best(s.get(), "PION", 3);
    ASSERT_EQ(best.size(), 3u);
    EXPECT_EQ(best[0].score, 10);
    s.reset();

    // Reopened, everything is there.
    s = opened(database.c_str());
    ASSERT_TRUE(s);
    EXPECT_EQ(Store_count(s.get()), 250);
    std::vector<LatticeSummary> lattices = Store_lattices(s.get());
    ASSERT_EQ(lattices.size(), 1u);
    EXPECT_EQ(lattices[0].count, 250);
    EXPECT_EQ(lattices[0].best, 10);
}

// One line per result: genome, result line and score.
std::string listing(const ResultList& list)
{
    std::string out;
    for (const Result& r : list)
        out += r.genome + " " + r.text + " " + std::to_string(r.score) + "\n";
    return out;
}

// The listing of the n best results as the rows order them (score, then
// arrival), straight from the file.
std::string bestinfile(const char* path, int n)
{
    ResultList list;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(path, &db) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT genome, line, score FROM results WHERE lattice = 'pion' ORDER BY score DESC, id LIMIT ?1",
                              -1, &st, nullptr)
            == SQLITE_OK) {
        sqlite3_bind_int(st, 1, n);
        while (sqlite3_step(st) == SQLITE_ROW)
            list.push_back(Result_make((const char*)sqlite3_column_text(st, 0), (const char*)sqlite3_column_text(st, 1),
                                       sqlite3_column_double(st, 2)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return listing(list);
}

TEST(ServerStore, BestResultsAndKnownKeysSurviveAReopen)
{
    ScratchFolder dir;
    std::string error;
    StorePtr s = opened("results.db");
    ASSERT_TRUE(s);
    // 30 uploads of 10 records whose scores repeat (ties broken by arrival), some
    // records sent twice within an upload and across uploads; more than the kept best.
    int added = 0;
    for (int u = 0; u < 30; u++) {
        std::vector<StoredRecord> list;
        for (int i = 0; i < 10; i++) {
            StoredRecord r = record(u, i);
            r.result.score = (u * 7 + i * 3) % 17;
            list.push_back(r);
        }
        list.push_back(record(u, 0));         // again within the upload
        if (u > 0)
            list.push_back(record(u - 1, 9)); // again from the upload before
        int n = 0;
        ASSERT_TRUE(Store_add(s.get(), list, UploadInfo{"u" + std::to_string(u % 3), "v4.4x", 0, 0}, &n, &error)) << error;
        added += n;
    }
    EXPECT_EQ(added, 300);
    // A second server cannot take the same file.
    StorePtr second = Store_open("results.db", &error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("another zelvar-server"), std::string::npos) << error;

    for (int reopen = 0; reopen < 2; reopen++) {
        SCOPED_TRACE(reopen ? "reopened" : "as stored");
        EXPECT_EQ(Store_count(s.get()), 300);
        for (int n : {1, 100, 250})
            EXPECT_EQ(listing(Store_best(s.get(), "Pion", n)), bestinfile("results.db", n)) << n;
        std::vector<LatticeSummary> lattices = Store_lattices(s.get());
        ASSERT_EQ(lattices.size(), 1u);
        EXPECT_EQ(lattices[0].count, 300);
        EXPECT_EQ(listing({Result_make(lattices[0].genome.c_str(), lattices[0].line.c_str(), lattices[0].best)}),
                  bestinfile("results.db", 1));
        std::vector<UserSummary> users = Store_users(s.get());
        ASSERT_EQ(users.size(), 3u);
        for (const UserSummary& u : users)
            EXPECT_EQ(u.count, 100) << u.user;
        int n = -1;
        ASSERT_TRUE(Store_add(s.get(), {record(3, 4), record(29, 9)}, UploadInfo{"late", "v4.4x", 0, 0}, &n, &error));
        EXPECT_EQ(n, 0);
        s.reset();
        s = opened("results.db");
        ASSERT_TRUE(s);
    }
}

TEST(ServerStore, DuplicateKeyIsTheSignedContent)
{
    auto key = [](const char* genome, const char* line) { return resultkey(Result_make(genome, line, 0)); };
    const std::string base = key("a=001;b=002;#gen=3;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ");
    struct Case {
        const char* genome;
        const char* line;
        bool same;
    } cases[] = {
        {"b=002;A=001;#gen=3;", "12.500000 (20.0 Mpts) [v4.45] <PION> {0A} ", true}, // order, case
        {"a=001;b=002;#gen=3;", "12.500000 (20.0 Mpts) [v4.44] <pion> {FF} by bob", true}, // version, checksum, trailer
        {"a=001;b=002;#gen=4;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", true},  // metadata is not signed
        {"a=001;b=002;#seqx=7;#runs=50;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", true},
        {"a=1;b=0002;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", true}, // the same levels
        {"a=001;b=002;", "12.500000,12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", true}, // the same signed score
        {"a=001;b=002;", "12.500000 (20.0 Gpts) [v4.45] <pion> {0A} ", true},  // the unit is not signed
        {"a=001;b=003;#gen=3;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=002;c=000;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=002;#gen=3;", "12.500001 (20.0 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=002;", "99.000000,12.500000,12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=002;#gen=3;", "12.500000 (20.1 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=002;#gen=3;", "12.50000 (20.0 Mpts) [v4.45] <pion> {0A} ", false},  // precision
        {"a=001;b=002;#gen=3;", "12.500000 (20.0 Mpts) [v4.45] <muon> {0A} ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key(c.genome, c.line) == base, c.same) << c.genome << " " << c.line;
}

// The form and the schema of a database: user_version, then every table and index by name.
std::string schema(const char* path)
{
    std::string out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(path, &db) == SQLITE_OK && sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        out = "form " + std::to_string(sqlite3_column_int(st, 0)) + "\n";
    sqlite3_finalize(st);
    st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type || ' ' || name FROM sqlite_master ORDER BY 1", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            out += std::string((const char*)sqlite3_column_text(st, 0)) + "\n";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The schema of a database made new.
std::string currentschema()
{
    std::remove("fresh.db");
    opened("fresh.db").reset();
    return schema("fresh.db");
}

TEST(ServerStore, OlderDatabaseIsRekeyedBySignedContent)
{
    ScratchFolder dir;
    // A database of the older form: one result stored three times under keys that
    // held its metadata, and one other result.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("old.db", &db), SQLITE_OK);
    const char* line = "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ";
    std::string sql = "CREATE TABLE results(id INTEGER PRIMARY KEY, lattice TEXT NOT NULL, genome TEXT NOT NULL,"
                      " line TEXT NOT NULL, score REAL NOT NULL, user TEXT NOT NULL, folder TEXT NOT NULL,"
                      " received INTEGER NOT NULL, dupkey TEXT NOT NULL UNIQUE);";
    const char* genomes[] = {"a=001;b=002;#gen=3;", "a=001;#seqx=1;b=002;", "b=002;a=001;#runs=50;", "a=005;b=002;"};
    for (int i = 0; i < 4; i++)
        sql += std::string("INSERT INTO results VALUES(") + std::to_string(i + 1) + ", 'pion', '" + genomes[i] + "', '"
            + line + "', 12.5, 'u" + std::to_string(i) + "', 'v4.4x', 0, 'old" + std::to_string(i) + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    std::string error;
    StorePtr s = Store_open("old.db", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(Store_count(s.get()), 2);
    std::vector<UserSummary> users = Store_users(s.get());
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].user, "u0"); // the first arrival keeps the result
    EXPECT_EQ(users[1].user, "u3");
    for (const Result& r : Store_best(s.get(), "pion", 10))
        EXPECT_EQ(r.genome.find('#'), std::string::npos) << r.genome;
    // The same result sent again is known.
    StoredRecord again;
    again.lattice = "pion";
    again.result = Result_make("a=001;b=002;", line, 12.5);
    again.key = resultkey(again.result);
    int added = -1;
    ASSERT_TRUE(Store_add(s.get(), {again}, UploadInfo{"u9", "v4.4x", 0, 0}, &added, &error)) << error;
    EXPECT_EQ(added, 0);
    s.reset();
    // Opened again, nothing changes.
    s = Store_open("old.db", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(Store_count(s.get()), 2);
    s.reset();
    EXPECT_EQ(schema("old.db"), currentschema());
}

TEST(ServerStore, DatabaseWithKeyAndScoreIndexesLosesThem)
{
    ScratchFolder dir;
    // The form before this one: keys of the signed content, a unique index on
    // them and an index on the score.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("one.db", &db), SQLITE_OK);
    std::string sql = "CREATE TABLE results(id INTEGER PRIMARY KEY, lattice TEXT NOT NULL, genome TEXT NOT NULL,"
                      " line TEXT NOT NULL, score REAL NOT NULL, user TEXT NOT NULL, folder TEXT NOT NULL,"
                      " received INTEGER NOT NULL, dupkey TEXT NOT NULL UNIQUE);"
                      "CREATE INDEX results_best ON results(lattice, score DESC);"
                      "CREATE TABLE uploads(id INTEGER PRIMARY KEY, user TEXT NOT NULL, folder TEXT NOT NULL,"
                      " received INTEGER NOT NULL, offered INTEGER NOT NULL, added INTEGER NOT NULL,"
                      " rejected INTEGER NOT NULL);"
                      "INSERT INTO uploads VALUES(1, 'u0', 'v4.4x', 5, 3, 3, 0);"
                      "PRAGMA user_version=1;";
    for (int i = 0; i < 3; i++) {
        StoredRecord r = record(0, i);
        sql += "INSERT INTO results VALUES(" + std::to_string(i + 1) + ", 'pion', '" + r.result.genome + "', '"
            + r.result.text + "', " + std::to_string(r.result.score) + ", 'u0', 'v4.4x', 5, '" + r.key + "');";
    }
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    StorePtr s = opened("one.db");
    ASSERT_TRUE(s);
    EXPECT_EQ(Store_count(s.get()), 3);
    EXPECT_EQ(listing(Store_best(s.get(), "pion", 2)), bestinfile("one.db", 2));
    std::string error;
    int added = -1;
    ASSERT_TRUE(Store_add(s.get(), {record(0, 2), record(0, 3)}, UploadInfo{"u1", "v4.4x", 6, 0}, &added, &error));
    EXPECT_EQ(added, 1); // the stored one is known by its key
    s.reset();
    EXPECT_EQ(schema("one.db"), currentschema());
    ASSERT_EQ(sqlite3_open("one.db", &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(offered) FROM uploads", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2); // the upload log is kept
    EXPECT_EQ(sqlite3_column_int(st, 1), 5);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Commits that follow each other without a pause leave the checkpoints no moment
// to restart the write-ahead log: it is emptied once past its bound, so it never
// holds much more than the bound and one commit, and it is gone after a close.
TEST(ServerStore, WriteAheadLogStaysWithinItsBound)
{
    ScratchFolder dir;
    StoreSettings settings;
    settings.durable = false; // the log grows the same without syncs, only faster
    settings.logbytes = 1 << 20;
    std::string error;
    StorePtr s = Store_open("results.db", &error, settings);
    ASSERT_TRUE(s) << error;
    // 8 threads, 40 uploads each of 50 records of about 1 KB (genome and key): 16 MB in all.
    std::atomic<long long> largest{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int u = 0; u < 40; u++) {
                std::vector<StoredRecord> list;
                for (int i = 0; i < 50; i++) {
                    StoredRecord r = record(t * 40 + u, i);
                    for (int e = 0; e < 40; e++)
                        r.result.genome += "p" + std::to_string(e) + "=" + std::to_string(1000 + e) + ";";
                    r.key = resultkey(r.result);
                    list.push_back(r);
                }
                int n = 0;
                std::string e;
                if (!Store_add(s.get(), list, UploadInfo{"u", "v4.4x", 0, 0}, &n, &e) || n != 50)
                    failed++;
                struct stat st;
                if (stat("results.db-wal", &st) == 0 && st.st_size > largest)
                    largest = st.st_size;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Store_count(s.get()), 16000);
    // One commit holds at most the 8 uploads that wait: well under 2 MB.
    EXPECT_LT(largest, settings.logbytes + (2 << 20)) << largest;
    s.reset();
    EXPECT_FALSE(platform_isfile("results.db-wal"));
    s = Store_open("results.db", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(Store_count(s.get()), 16000);
}

// The reference vectors of the hash's authors: key 00 01 .. 0f, message 00 01 .. of
// the given length; the 16 output bytes in hexadecimal.
TEST(KeyHash, ReferenceVectors)
{
    const struct {
        size_t length;
        const char* hash;
    } cases[] = {
        {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
        {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},  {8, "3b62a9ba6258f5610f83e264f31497b4"},
        {15, "5493e99933b0a8117e08ec0f97cfc3d9"}, {63, "5150d1772f50834a503e069a973fbd7c"},
    };
    const uint64_t key[2] = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    unsigned char message[64];
    for (int i = 0; i < 64; i++)
        message[i] = (unsigned char)i;
    for (const auto& c : cases) {
        KeyHash h = KeyHash_of(message, c.length, key);
        char text[33];
        for (int i = 0; i < 16; i++)
            snprintf(text + 2 * i, 3, "%02x", (unsigned)((i < 8 ? h.lo >> (8 * i) : h.hi >> (8 * (i - 8))) & 0xff));
        EXPECT_STREQ(text, c.hash) << c.length << " bytes";
    }
}

// Inserts, lookups and removals agree with an ordered set, over hashes that crowd
// a few neighbouring slots (and the slots' wrap-around at the table's end), with
// the free-slot hash among them, while the table grows.
TEST(KeyHash, SetAgreesWithAnOrderedSet)
{
    std::vector<KeyHash> universe{KeyHash{}};
    for (uint64_t i = 0; i < 60; i++)
        universe.push_back(KeyHash{(i << 12) | (i % 3 == 0 ? 0x3ff : 0x3fe), i % 5});
    KeySet set;
    std::set<std::pair<uint64_t, uint64_t>> model;
    uint64_t lcg = 12345;
    for (int step = 0; step < 20000; step++) {
        lcg = lcg * 6364136223846793005ULL + 1442695040888963407ULL;
        const KeyHash& h = universe[(lcg >> 33) % universe.size()];
        std::pair<uint64_t, uint64_t> m{h.lo, h.hi};
        switch ((lcg >> 20) % 3) {
        case 0: ASSERT_EQ(set.insert(h), model.insert(m).second) << step; break;
        case 1: set.erase(h); model.erase(m); break;
        default: ASSERT_EQ(set.contains(h), model.count(m) == 1) << step;
        }
        ASSERT_EQ(set.size(), model.size()) << step;
    }
    for (const KeyHash& h : universe)
        EXPECT_EQ(set.contains(h), model.count({h.lo, h.hi}) == 1);
}

// What messages and the log call a database: a PostgreSQL URL loses its password.
TEST(ServerStore, DatabaseNamesShowNoPassword)
{
    const struct {
        const char* database;
        bool server;
        const char* name;
    } cases[] = {
        {"zelvar-server.db", false, "zelvar-server.db"},
        {"postgresql://u:secret@db.example.org/zelvar", true, "postgresql://u@db.example.org/zelvar"},
        {"postgres://u:se@cr:et@[::1]:5433/z?sslmode=require", true, "postgres://u@[::1]:5433/z?sslmode=require"},
        {"postgresql://u@host:5432/z", true, "postgresql://u@host:5432/z"},
        {"postgresql://host/z?user=u", true, "postgresql://host/z?user=u"},
        {"postgresql://u:pw@host", true, "postgresql://u@host"},
        {"postgresql://u@h/z?password=pw&sslmode=require", true, "postgresql://u@h/z?sslmode=require"},
        {"postgresql://h/z?connect_timeout=5&password=pw", true, "postgresql://h/z?connect_timeout=5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Store_isserver(c.database), c.server) << c.database;
        EXPECT_EQ(Store_name(c.database), c.name) << c.database;
    }
}

// ---- several servers on one PostgreSQL database ----

// One statement's single number, through a connection of the test's own.
int64_t sqlnumber(const std::string& url, const char* sql)
{
    PGconn* c = PQconnectdb(url.c_str());
    PGresult* r = PQexec(c, sql);
    int64_t n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? strtoll(PQgetvalue(r, 0, 0), nullptr, 10) : -1;
    PQclear(r);
    PQfinish(c);
    return n;
}

// Two stores on one database are two servers of one campaign: a result counts
// once whichever server it reaches, the first sender is credited, and each server
// shows what the other stored.
TEST(CampaignStore, TwoServersCountEachResultOnceAndCreditTheFirstSender)
{
    std::string url;
    PG_DATABASE_OR_SKIP(url);
    StorePtr a = opened(url.c_str()), b = opened(url.c_str());
    ASSERT_TRUE(a && b);
    std::string error;
    int n = -1;
    ASSERT_TRUE(Store_add(a.get(), {record(0, 0), record(0, 1)}, UploadInfo{"alice", "v4.4x", 1, 0}, &n, &error)) << error;
    EXPECT_EQ(n, 2);
    // A name that is not UTF-8 is stored with '?' for what is not, beside alice's.
    ASSERT_TRUE(Store_add(b.get(), {record(0, 1), record(0, 2)}, UploadInfo{"bob\xff", "v4.4x", 2, 0}, &n, &error)) << error;
    EXPECT_EQ(n, 1);
    for (Store* s : {a.get(), b.get()}) {
        EXPECT_EQ(Store_count(s), 3);
        std::vector<UserSummary> users = Store_users(s);
        ASSERT_EQ(users.size(), 2u);
        EXPECT_EQ(users[0].user + " " + std::to_string(users[0].count), "alice 2");
        EXPECT_EQ(users[1].user + " " + std::to_string(users[1].count), "bob? 1");
        ResultList best = Store_best(s, "PION", 5);
        ASSERT_EQ(best.size(), 3u);
        EXPECT_EQ(best[0].genome, record(0, 2).result.genome);
        std::vector<LatticeSummary> lattices = Store_lattices(s);
        ASSERT_EQ(lattices.size(), 1u);
        EXPECT_EQ(lattices[0].lattice + " " + std::to_string(lattices[0].count) + " " + lattices[0].genome,
                  "pion 3 " + record(0, 2).result.genome);
    }

    // Then 4 threads on each server send the same 20 uploads of 10 records, half
    // of the threads in the reverse order: every result once, no commit failed
    // (the servers take the key locks in one order), and the counts add up.
    std::atomic<int> added{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            Store* s = t % 2 ? b.get() : a.get();
            for (int k = 0; k < 20; k++) {
                int u = t < 4 ? k + 1 : 20 - k;
                std::vector<StoredRecord> list;
                for (int i = 0; i < 10; i++)
                    list.push_back(record(u, (i * 7 + t) % 10));
                int got = 0;
                std::string e;
                if (Store_add(s, list, UploadInfo{"u" + std::to_string(t), "v4.4x", 3, 0}, &got, &e))
                    added += got;
                else
                    failed++;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(added, 200);
    EXPECT_EQ(sqlnumber(url, "SELECT count(*) FROM results"), 203);
    EXPECT_EQ(sqlnumber(url, "SELECT sum(added) FROM uploads"), 203);
    for (Store* s : {a.get(), b.get()}) {
        EXPECT_EQ(Store_count(s), 203);
        int64_t byusers = 0;
        for (const UserSummary& u : Store_users(s))
            byusers += u.count;
        EXPECT_EQ(byusers, 203);
    }
    // A third server started later knows every result without reading them.
    StorePtr c = opened(url.c_str());
    ASSERT_TRUE(c);
    ASSERT_TRUE(Store_add(c.get(), {record(7, 7), record(21, 0)}, UploadInfo{"carol", "v4.4x", 4, 0}, &n, &error)) << error;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Store_count(a.get()), 204);
}

// Each server registers the digests of its lattices; one whose folder differs
// from another running server's is told which lattices differ and how.
TEST(CampaignStore, LatticeFoldersOfTheServersMustMatch)
{
    std::string url;
    PG_DATABASE_OR_SKIP(url);
    StoreSettings first, second;
    first.host = "one:8080";
    second.host = "two:8080";
    std::string error;
    StorePtr a = Store_open(url.c_str(), &error, first);
    StorePtr b = Store_open(url.c_str(), &error, second);
    ASSERT_TRUE(a && b) << error;
    ASSERT_TRUE(Store_samelattices(a.get(), {{"pion", "p1"}, {"muon", "m1"}}, &error)) << error;
    const struct {
        std::map<std::string, std::string> ours;
        const char* differ; // "" when they match
    } cases[] = {
        {{{"pion", "p1"}, {"muon", "m1"}}, ""},
        {{{"pion", "p1"}}, "'muon' (missing here)"},
        {{{"pion", "p2"}, {"muon", "m1"}}, "'pion' (other contents)"},
        {{{"pion", "p1"}, {"muon", "m1"}, {"kaon", "k1"}}, "'kaon' (missing there)"},
    };
    for (const auto& c : cases) {
        error.clear();
        bool same = Store_samelattices(b.get(), c.ours, &error);
        EXPECT_EQ(same, !*c.differ) << c.differ;
        if (*c.differ) {
            EXPECT_NE(error.find(c.differ), std::string::npos) << error;
            EXPECT_NE(error.find("server 'one:8080'"), std::string::npos) << error;
        }
    }
    // The record of a server killed an hour ago no longer counts.
    EXPECT_EQ(sqlnumber(url, "WITH made AS (INSERT INTO hostlattices VALUES ('gone:8080', 'xenon', 'x1',"
                             " extract(epoch FROM now())::bigint - 3600) RETURNING 1) SELECT count(*) FROM made"),
              1);
    EXPECT_TRUE(Store_samelattices(b.get(), {{"pion", "p1"}, {"muon", "m1"}}, &error)) << error;

    // While they run, a lattice that comes to differ is told, and so is the end of it.
    std::mutex lock;
    std::map<std::string, std::string> folder{{"pion", "p1"}, {"muon", "m1"}};
    std::vector<std::string> told;
    StoreSettings watched = second;
    watched.latticeseconds = 0.05;
    watched.warn = [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        told.push_back(line);
    };
    b.reset();
    b = Store_open(url.c_str(), &error, watched);
    ASSERT_TRUE(b) << error;
    Store_watchlattices(b.get(), [&] {
        std::lock_guard<std::mutex> hold(lock);
        return folder;
    });
    auto waitfor = [&](size_t n) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (told.size() >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    {
        std::lock_guard<std::mutex> hold(lock);
        folder["pion"] = "p3"; // edited on this server's folder
    }
    ASSERT_TRUE(waitfor(1));
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_NE(told[0].find("warning: the lattices differ from those of server 'one:8080'"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("'pion' (other contents)"), std::string::npos) << told[0];
        folder["pion"] = "p1";
    }
    ASSERT_TRUE(waitfor(2));
    EXPECT_EQ(told[1], "the lattices match those of the campaign's other servers again");

    // A server that stops leaves the comparison.
    a.reset();
    EXPECT_TRUE(Store_samelattices(b.get(), {{"kaon", "k2"}}, &error)) << error;
}

// Connections the database server drops (a restart, a network cut) are made
// again: the next upload is stored and the pages read.
TEST(CampaignStore, LostConnectionsAreMadeAgain)
{
    std::string url;
    PG_DATABASE_OR_SKIP(url);
    StorePtr s = opened(url.c_str());
    ASSERT_TRUE(s);
    std::string error;
    int n = -1;
    ASSERT_TRUE(Store_add(s.get(), {record(1, 1)}, UploadInfo{"u", "v4.4x", 1, 0}, &n, &error)) << error;
    EXPECT_EQ(Store_count(s.get()), 1); // a reader's connection is in the pool now
    EXPECT_GE(sqlnumber(url, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                             " WHERE datname = current_database() AND pid <> pg_backend_pid()"),
              2);
    ASSERT_TRUE(Store_add(s.get(), {record(1, 1), record(1, 2)}, UploadInfo{"u", "v4.4x", 2, 0}, &n, &error)) << error;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Store_count(s.get()), 2);
}

} // namespace
