// The recheck queue and the quarantine: runs of a best-so-far result until it is believed.
#include "lattice/latticelist.h"
#include "results/queue.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tempfolder.h"

#include <cmath>
#include <string>

namespace {

class Quarantine : public TempFolder {
protected:
    RecheckQueue q;
    ResultList results;
    ResultFormat format = resultformat_client();
    void SetUp() override
    {
        TempFolder::SetUp();
        write("lattices/lat.txt", "x = [0 1]\n");
        write("lattices/other.txt", "y = [0 1]\n");
        freelatticecache();
        q.path = "queue.txt";
        displaymode = 1;
    }
    void TearDown() override
    {
        freelatticecache();
        displaymode = 2;
        TempFolder::TearDown();
    }
    // Records a run of g (or of the queue head when g is null) and returns the messages shown.
    std::string run(const char* genome, double score, double work = 1.0, const char* lattice = "lat",
                    double error = 0)
    {
        Genome g;
        std::string name;
        testing::internal::CaptureStdout();
        if (genome) {
            g = Genome_parse(genome, true);
            name = lattice;
        } else {
            Queue_take(&g, &name, resultchecksum, &q);
        }
        if (g.count >= 0)
            recordresult(&g, score, work, name.c_str(), resultchecksum, "", &results, format, &q, error);
        return testing::internal::GetCapturedStdout();
    }
    int queuedscores()
    {
        ResultsReader r;
        Result head;
        if (!ResultsReader_open(&r, "queue.txt") || !Results_readrecord(&r, nullptr, resultchecksum, true, &head))
            return 0;
        return (int)Result_scores(head.text.c_str()).size();
    }
};

TEST_F(Quarantine, FiveRechecksRecordTheRerunsMean)
{
    q.rechecks = 5;
    std::string out = run("x=500;#gen=1;", 10);
    EXPECT_NE(out.find("Initiating quarantine of score 10\n  (no rechecked scores for lat found)"), std::string::npos)
        << out;
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(queuedscores(), 1);
    for (int k = 2; k <= 4; k++) {
        out = run(nullptr, 10.0 * k);
        EXPECT_NE(out.find("Rechecking quarantined result"), std::string::npos);
        EXPECT_NE(out.find("Quarantined result has now been run " + std::to_string(k) + " of 5 times"),
                  std::string::npos) << out;
        EXPECT_EQ(queuedscores(), k);
        EXPECT_EQ(q.count, k);
        EXPECT_TRUE(q.active);
    }
    // The run that started the quarantine (10) is left out: the mean of 20, 30, 40, 50.
    out = run(nullptr, 50);
    EXPECT_NE(out.find("Result passed quarantine with score 35, will be added to results file"), std::string::npos)
        << out;
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].genome, "x=500;#gen=1;#runs=5;");
    EXPECT_EQ(results[0].text.substr(0, 36), "35.000000 (5.0 Mpts) [v4.45] <lat> {");
    EXPECT_FALSE(platform_isfile("queue.txt"));
    EXPECT_FALSE(q.active);
    ResultList saved = Results_load("results.dat", nullptr);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(Results_check(saved[0].genome.c_str(), saved[0].text.c_str(), nullptr, resultchecksum, false), 1);
    EXPECT_EQ(Results_count("results.txt", nullptr), 1);

    // Below the best rechecked score: recorded at once, without "#runs".
    run("x=100;", 34);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].genome, "x=100;");
    // Above it: quarantined, and the message names the best.
    out = run("x=200;", 36);
    EXPECT_NE(out.find("  (best rechecked score for lat is 35)"), std::string::npos) << out;
    EXPECT_EQ(results.size(), 2u);
}

// A quarantine ends once its reruns cannot beat the best rechecked score; the
// reruns' mean is recorded with the runs made, which the next decision does not
// take for a rechecked best. One that can still beat it runs all five times.
TEST_F(Quarantine, EndsEarlyOnceTheRerunsCannotWin)
{
    q.rechecks = 5;
    Genome best = Genome_parse("x=1;#runs=5;", true);
    results.push_back(Result_newline(&best, 20, 1, RESULT_CLIENTVERSION, "lat", "", format, resultchecksum));
    // Error 1 a run: the first rerun, 17, is 3 below the best, far more than Z - 0.5 errors.
    std::string out = run("x=600;#gen=13;", 25, 1.0, "lat", 1.0);
    EXPECT_TRUE(q.active);
    out = run(nullptr, 17, 1.0, "lat", 1.0);
    EXPECT_NE(out.find("Quarantine ended after 2 of 5 runs: score 17 cannot beat the best rechecked score 20 for lat, "
                       "will be added to results file"),
              std::string::npos)
        << out;
    EXPECT_FALSE(q.active);
    EXPECT_FALSE(platform_isfile("queue.txt"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].genome, "x=600;#gen=13;#runs=2;");
    EXPECT_EQ(results[1].text.substr(0, 9), "17.000000");
    // Still the best rechecked score is 20: a run of 19 is recorded at once.
    run("x=601;", 19);
    EXPECT_EQ(results.size(), 3u);

    // Reruns that stay within reach (19.5 and 21 against 20) run to the end.
    out = run("x=700;", 22, 1.0, "lat", 1.0);
    for (double s : {19.5, 21.0, 20.5, 22.0})
        out = run(nullptr, s, 1.0, "lat", 1.0);
    EXPECT_NE(out.find("Result passed quarantine with score 20.75"), std::string::npos) << out;
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[3].genome, "x=700;#runs=5;");
}

TEST(QuarantineTest, HopelessTable)
{
    // With 5 rechecks a full quarantine's mean is known to half the spread of a run;
    // one rerun with error 1 ends the quarantine below 10 + 0.5 - Z.
    const double Z = QUARANTINE_STOPZ, edge = 10.5 - Z;
    struct {
        std::vector<double> reruns;
        double error, best;
        int rechecks;
        bool hopeless;
    } cases[] = {
        {{}, 1, 10, 5, false},                        // no rerun yet
        {{5}, 1, -9e99, 5, false},                    // nothing rechecked to beat
        {{5}, 0, 10, 5, false},                       // one rerun and no known error: no spread to judge by
        {{edge - 0.05}, 1, 10, 5, true},
        {{edge + 0.05}, 1, 10, 5, false},
        {{10 + 1 - Z - 0.05}, 1, 10, 2, true},        // one recheck: the best is known to 1
        {{10 + 1.0 / 3 - Z + 0.05}, 1, 10, 10, false}, // nine: to 1/3
        {{9, 9.2}, 0.5, 10, 5, Z * 0.5 / std::sqrt(2.0) < 1.15},
        {{9.9, 10}, 0.5, 10, 5, false},               // 9.95 + Z * 0.35 > 10.25
        {{6, 12}, 0, 10, 5, 9 + Z * 3 < 10 + 4.24 / 2}, // error unknown: the reruns' spread, 4.24
        {{9.4, 9.6}, 0, 10, 5, true},                 // spread 0.14
        {{12, 3}, 0, 10, 5, 7.5 + Z * 4.5 < 10 + 6.36 / 2}, // mean 7.5, but spread 6.36
        {{10.1, 10.1, 10.1, 10.1}, 0.01, 10, 5, false}, // above the best
    };
    for (const auto& c : cases)
        EXPECT_EQ(quarantine_hopeless(c.reruns, c.error, c.best, c.rechecks), c.hopeless)
            << c.reruns.size() << " reruns from " << (c.reruns.empty() ? 0 : c.reruns[0]) << ", error " << c.error
            << ", best " << c.best << ", rechecks " << c.rechecks;
}

TEST_F(Quarantine, OneRecheckRecordsAtOnce)
{
    q.rechecks = 1;
    std::string out = run("x=500;", 12.5, 2.0, "other");
    EXPECT_NE(out.find("Initiating quarantine of score 12.5\n  (no rechecked scores for other found)\n"
                       "Quarantine finished rather quickly (only 1 result needed)"),
              std::string::npos)
        << out;
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].genome, "x=500;#runs=1;");
    EXPECT_FALSE(platform_isfile("queue.txt"));
}

TEST_F(Quarantine, QueueHeads)
{
    q.rechecks = 5;
    results.push_back(Result_make("x=1;#runs=5;", "50.0 [v4.45] <lat>", 50));
    // A test entry runs once with its genome (metadata dropped), then is consumed.
    write("queue.txt", "x=100;#gen=2;\r\nTEST <lat>\r\nx=7;\r\n1.0 [v4.45] <lat>\r\n");
    Genome g;
    std::string name;
    Queue_take(&g, &name, resultchecksum, &q);
    EXPECT_EQ(name, "lat");
    EXPECT_EQ(Genome_text(&g), "x=100;#queued=2;");
    recordresult(&g, 1, 1, "lat", resultchecksum, "", &results, format, &q);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(read("queue.txt"), "x=7;\r\n1.0 [v4.45] <lat>\r\n");
    // An ordinary record at the head is never taken and stays.
    Queue_take(&g, &name, resultchecksum, &q);
    EXPECT_EQ(g.count, -1);
    EXPECT_TRUE(platform_isfile("queue.txt"));
    // A head of a lattice that is gone is removed; one of another lattice than asked stays.
    write("queue.txt", "x=1;\r\nTEST <gone>\r\nx=2;\r\nTEST <other>\r\n");
    name.clear();
    Queue_take(&g, &name, resultchecksum, &q);
    EXPECT_EQ(read("queue.txt"), "x=2;\r\nTEST <other>\r\n");
    name = "lat";
    Queue_take(&g, &name, resultchecksum, &q);
    EXPECT_EQ(g.count, -1);
    // A quarantine entry with a bad checksum is skipped and stays in the file.
    write("queue.txt", "x=1;#queued=1;#runs=1;\r\n5.000000 (1.0 Mpts) [v4.45] <lat> {000000000000000000000000} \r\n");
    displaymode = 2;
    name.clear();
    Queue_take(&g, &name, resultchecksum, &q);
    EXPECT_EQ(g.count, -1);
    EXPECT_TRUE(platform_isfile("queue.txt"));
    // No queue path: no entry.
    q.path.clear();
    write("queue.txt", "x=1;\r\nTEST <lat>\r\n");
    Queue_take(&g, &name, resultchecksum, &q);
    EXPECT_EQ(g.count, -1);
}

} // namespace
