// The server's result database: group commits from many threads and the duplicate key.
#include "server/store.h"

#include "tests/net/loopserver.h"

#include <gtest/gtest.h>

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

TEST(ServerStore, DuplicateKeyFollowsTheClientsDuplicateTest)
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
        {"a=001;b=002;#gen=4;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=003;#gen=3;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=002;#gen=3;", "12.500001 (20.0 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=002;#gen=3;", "12.500000 (20.1 Mpts) [v4.45] <pion> {0A} ", false},
        {"a=001;b=002;#gen=3;", "12.50000 (20.0 Mpts) [v4.45] <pion> {0A} ", false},  // precision
        {"a=001;b=002;#gen=3;", "12.500000 (20.0 Mpts) [v4.45] <muon> {0A} ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key(c.genome, c.line) == base, c.same) << c.genome << " " << c.line;
}

} // namespace
