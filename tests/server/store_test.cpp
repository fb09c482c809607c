// The server's result database: group commits from many threads and the duplicate key.
#include "server/store.h"

#include "tests/net/loopserver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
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

TEST(ServerStore, ConcurrentUploadsAreStoredOnceAndWhole)
{
    ScratchFolder dir;
    std::string error;
    StorePtr s = Store_open("results.db", &error);
    ASSERT_TRUE(s) << error;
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
    s = Store_open("results.db", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(Store_count(s.get()), 250);
    std::vector<LatticeSummary> lattices = Store_lattices(s.get());
    ASSERT_EQ(lattices.size(), 1u);
    EXPECT_EQ(lattices[0].count, 250);
    EXPECT_EQ(lattices[0].best, 10);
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
}

} // namespace
