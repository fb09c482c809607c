// Confirmation of best results by a second volunteer's rerun, on both stores.
#include "server/confirm.h"

#include "platform/files.h"

#include "tests/net/loopserver.h"
#include "tests/server/pgcluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cmath>

namespace {

TEST(Confirm, MetadataSaysHowToReproduce)
{
    struct Case {
        const char* genome;
        const char* meta;
        const char* seeds;
        int runs, particles;
    } cases[] = {
        {"a=001;b=002;", "", "", 1, 0},
        {"a=001;#seed1=5;#runs=2;#seed0=-7;#x=3;", "#runs=2;#seed0=-7;#seed1=5;", "-7,5", 2, 0},
        {"#particles=4000;#seed0=1;#seed2=3;", "#particles=4000;#seed0=1;", "1", 1, 4000}, // a gap ends the seeds
        {"#runs=0;", "#runs=0;", "", 1, 0},
    };
    for (const Case& c : cases) {
        std::string meta = confirmmeta(c.genome);
        EXPECT_EQ(meta, c.meta) << c.genome;
        EXPECT_EQ(confirmseeds(meta), c.seeds) << c.genome;
        EXPECT_EQ(confirmruns(meta), c.runs) << c.genome;
        EXPECT_EQ(confirmparticles(meta), c.particles) << c.genome;
    }
}

TEST(Confirm, ToleranceIsTheBinomialErrorOfTwoTrimmedMeans)
{
    // p = 0.5, 1000 particles, one run each: sigma = 100 sqrt(0.25 / 1000) per run.
    double sigma = 100 * std::sqrt(0.25 / 1000);
    EXPECT_NEAR(confirm_tolerance(50, 1, 50, 1, 1000), CONFIRM_Z * sigma * std::sqrt(2.0), 1e-12);
    // Five runs keep three in the trimmed mean; four keep four.
    EXPECT_NEAR(confirm_tolerance(40, 5, 60, 4, 1000), CONFIRM_Z * sigma * std::sqrt(1 / 3.0 + 1 / 4.0), 1e-12);
    // Ten times the particles: a tolerance sqrt(10) times narrower.
    EXPECT_NEAR(confirm_tolerance(50, 1, 50, 1, 10000) * std::sqrt(10.0), confirm_tolerance(50, 1, 50, 1, 1000), 1e-12);
    // Nothing through on either side still allows the rounding of the line.
    EXPECT_GE(confirm_tolerance(0, 1, 0, 1, 1000), 0.5e-6);
}

TEST(Confirm, ReruningTheSeedsAgreesExactlyElseWithinTheCountingError)
{
    const std::string seeds = "#runs=3;#seed0=11;#seed1=12;#seed2=13;";
    struct Case {
        double score;
        std::string meta;
        double rerun;
        std::string rerunmeta;
        bool agrees;
    } cases[] = {
        {5.612345, seeds, 5.612345, seeds, true},
        {5.612345, seeds, 5.612346, seeds, false},   // the same seeds give the same score to the last decimal
        {5.612345, seeds, 5.9, "#runs=3;#seed0=1;#seed1=2;#seed2=3;", true}, // other seeds: counting error
        {5.612345, seeds, 5.9, "", true},
        {99.5, seeds, 5.6, "#runs=3;#particles=1000;", false},                // the forged score
        {99.5, "#runs=1;#particles=1;", 5.6, "#runs=1;", false}, // the sender's particle count does not widen it
        {30, "", 5.6, "#runs=5;#particles=1000;", false},
        {6.8, "", 5.6, "#runs=5;#particles=1000;", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(confirm_agrees(c.score, c.meta, c.rerun, c.rerunmeta), c.agrees)
            << c.score << " " << c.meta << " against " << c.rerun << " " << c.rerunmeta;
}

TEST(Confirm, HandOutListKeepsTheNewestVolunteersOnce)
{
    struct Case {
        const char* list;
        const char* user;
        const char* out;
    } cases[] = {
        {"", "bob", ";bob;"},
        {";alice;bob;", "alice", ";bob;alice;"},
        {";a;", "x;a", ";a;x,a;"}, // a ';' in a name cannot make it match another's
        {";1;2;3;4;5;6;7;8;", "9", ";2;3;4;5;6;7;8;9;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(confirmassignees(c.list, c.user), c.out) << c.list << " + " << c.user;
}

// A record of lattice pion with a genome of its own, its score and the metadata of its runs.
StoredRecord record(int genome, double score, const std::string& meta = "")
{
    StoredRecord r;
    r.lattice = "pion";
    char line[80];
    snprintf(line, sizeof line, "%.6f (2.0 Mpts) [v4.45] <pion> {00}", score);
    r.result = Result_make(("a=" + std::to_string(genome) + ";").c_str(), line, score);
    r.key = resultkey(r.result);
    r.meta = meta;
    return r;
}

class ConfirmStore : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "postgresql")
            PG_DATABASE_OR_SKIP(database);
        else
            database = "results.db";
        open();
    }
    void open()
    {
        store.reset();
        std::string error;
        store = Store_open(database.c_str(), &error);
        ASSERT_TRUE(store) << error;
    }
    // One upload by user: stored, then its confirmations.
    ConfirmOutcome upload(const std::string& user, const std::vector<StoredRecord>& records)
    {
        UploadInfo info{user, "v4.4x", 1700000000, 0};
        int added = 0;
        std::string error;
        EXPECT_TRUE(Store_add(store.get(), records, info, &added, &error)) << error;
        ConfirmOutcome out;
        EXPECT_TRUE(confirmupload(store.get(), records, user, info.time, 100, &out, &error)) << error;
        return out;
    }
    std::vector<double> sample()
    {
        std::vector<double> scores;
        for (const Result& r : confirmsample(store.get(), "PION", 100))
            scores.push_back(r.score);
        return scores;
    }
    // Executes SQL on the database behind the store's back.
    void sql(const char* statement)
    {
        if (std::string(GetParam()) == "postgresql") {
            PGconn* c = PQconnectdb(database.c_str());
            PGresult* r = PQexec(c, statement);
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
            PQclear(r);
            PQfinish(c);
        } else {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            sqlite3_close(db);
        }
    }
    ScratchFolder dir;
    std::string database;
    StorePtr store;
};
INSTANTIATE_TEST_SUITE_P(ServerStore, ConfirmStore, ::testing::Values("sqlite", "postgresql"));

TEST_P(ConfirmStore, ForgedScoreNeverLeadsAConfirmedOneAndIsRefutedByTheFirstRerun)
{
    const std::string seeds = "#runs=1;#seed0=42;";
    // alice's genuine 5.6, mallory's forged 99.5 and 80 (any score signs correctly).
    upload("alice", {record(1, 5.6, seeds)});
    upload("mallory", {record(2, 99.5, seeds), record(3, 80)});
    EXPECT_EQ(sample(), (std::vector<double>{99.5, 80, 5.6})); // nothing confirmed yet: all await

    // bob is handed work; mallory's results are not handed back to mallory, nor anyone their own.
    ConfirmOutcome b = upload("bob", {record(10, 1.0)});
    ASSERT_EQ(b.work.size(), 2u);
    EXPECT_EQ(b.work[0].result.score, 99.5);
    EXPECT_EQ(b.work[0].meta, seeds);
    for (const ConfirmRow& r : confirmwork(store.get(), "mallory", 10))
        EXPECT_NE(r.sender, "mallory");

    // A replay of mallory's record by eve, who was handed nothing, confirms nothing;
    // nor does bob's copy of mallory's 80, which names no seeds.
    ConfirmOutcome e = upload("eve", {record(2, 99.5, seeds)});
    EXPECT_TRUE(e.confirmed.empty() && e.refuted.empty());
    EXPECT_TRUE(upload("bob", {record(3, 80)}).confirmed.empty());

    // bob reruns the forged genome with its seeds: refuted, gone from the sample.
    ConfirmOutcome r = upload("bob", {record(2, 5.1, seeds)});
    ASSERT_EQ(r.refuted.size(), 1u);
    EXPECT_EQ(r.refuted[0], "a=2;");
    EXPECT_EQ(sample(), (std::vector<double>{80, 5.6, 5.1, 1.0}));

    // carol is handed mallory's other result before alice's, and her rerun of alice's
    // record confirms it: it leads the sample, ahead of mallory's higher awaiting score.
    std::vector<ConfirmRow> work = confirmwork(store.get(), "carol", 2);
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[0].sender, "mallory");
    ConfirmOutcome c0 = upload("carol", {record(20, 0.5)}); // takes the hand-out
    ASSERT_EQ(c0.work.size(), 2u);
    ConfirmOutcome c = upload("carol", {record(1, 5.6, seeds)});
    ASSERT_EQ(c.confirmed.size(), 1u);
    EXPECT_EQ(sample().front(), 5.6);
    EXPECT_EQ(sample().size(), 5u);
    ConfirmOutcome a = upload("alice", {});
    EXPECT_EQ(a.senderconfirmed, 1);
    ConfirmOutcome m = upload("mallory", {});
    EXPECT_EQ(m.senderrefuted, 1);

    // What is confirmed and refuted outlives a reopen.
    open();
    EXPECT_EQ(sample(), (std::vector<double>{5.6, 80, 5.1, 1.0, 0.5}));
    int states[3] = {0, 0, 0};
    for (const ConfirmCount& n : store->confirmcounts())
        states[n.state] += (int)n.count;
    EXPECT_EQ(states[CONFIRM_REFUTED], 1);
    EXPECT_EQ(states[CONFIRM_CONFIRMED], 1);
}

TEST_P(ConfirmStore, DatabaseWithoutConfirmationsGainsThem)
{
    upload("alice", {record(1, 3)});
    store.reset();
    sql("DROP TABLE confirmations");
    open();
    EXPECT_EQ(Store_count(store.get()), 1);
    upload("bob", {record(2, 4)});
    std::vector<ConfirmRow> work = confirmwork(store.get(), "carol", 5);
    ASSERT_EQ(work.size(), 1u); // the row stored before the table existed is served unconfirmed
    EXPECT_EQ(work[0].sender, "bob");
    EXPECT_EQ(sample(), (std::vector<double>{4, 3}));
}

} // namespace
