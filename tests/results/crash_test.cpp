// A process killed at random points while it records results loses nothing it had
// finished: every record acknowledged before the kill is read back, and the queue
// file is always the old or the new one, never a mixture. Torn tails are cut off and
// kept, failing writes leave the files as they were and are done later, and a run
// that a crash interrupted while it was recorded is completed once.
#include "lattice/latticelist.h"
#include "platform/files.h"
#include "results/queue.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tempfolder.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using CrashSafety = TempFolder;

// The child: records run after run, acknowledging each on the pipe; never returns.
[[noreturn]] void recorder(int ackfd, int first)
{
    RecheckQueue q;
    q.path = "queue.txt";
    q.rechecks = 1; // every run is recorded at once
    ResultList results;
    ResultFormat format = resultformat_client();
    for (int i = first;; i++) {
        Genome g = Genome_parse(("x=" + std::to_string(i % 1000) + ";n" + std::to_string(i) + "=1;").c_str(), true);
        recordresult(&g, i, 1.0, "lat", nullptr, "", &results, format, &q);
        // A queue rewritten on every run: push a record, then pop it again.
        Queue_push(&q, Result_make(("y=" + std::to_string(i % 1000) + ";").c_str(), "TEST <lat>", 0));
        Queue_pop(&q);
        if (::write(ackfd, &i, sizeof i) != (ssize_t)sizeof i)
            _exit(3);
    }
}

TEST_F(CrashSafety, KilledRecorderKeepsEveryAcknowledgedRecord)
{
    // The queue always holds one standing record below the pushed ones.
    write("queue.txt", "z=001;\r\nTEST <lat>\r\n");
    std::mt19937 gen(12345);
    std::set<int> acked;
    int next = 0;
    for (int round = 0; round < 6; round++) {
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipefd[0]);
            displaymode = 2;
            recorder(pipefd[1], next);
        }
        close(pipefd[1]);
        // Kill after a random number of acknowledged runs and a random delay, so the
        // kill lands at a random point however fast the disk is.
        int i;
        auto take = [&] {
            acked.insert(i);
            next = std::max(next, i + 1);
        };
        int target = std::uniform_int_distribution<int>(2, 12)(gen);
        for (int got = 0; got < target;) {
            pollfd p{pipefd[0], POLLIN, 0};
            if (poll(&p, 1, 30000) != 1 || ::read(pipefd[0], &i, sizeof i) != (ssize_t)sizeof i)
                break; // the bound: the test fails below if the recorder never got going
            take();
            got++;
        }
        usleep((useconds_t)(std::uniform_int_distribution<int>(0, 30000)(gen)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        while (::read(pipefd[0], &i, sizeof i) == (ssize_t)sizeof i)
            take();
        close(pipefd[0]);
        next += 1; // a record cut by the kill may or may not be there; start past it
        // A start after the kill completes the recording that the kill interrupted.
        RecheckQueue restart;
        restart.path = "queue.txt";
        EXPECT_TRUE(Queue_recover(&restart));

        // Every acknowledged record reads back from both files.
        for (const char* file : {"results.dat", "results.txt"}) {
            std::set<int> seen;
            for (const Result& r : Results_load(file, nullptr))
                seen.insert((int)r.score);
            for (int a : acked)
                EXPECT_TRUE(seen.count(a)) << file << " lost record " << a << " in round " << round;
        }
        // The queue file is whole: the standing record, maybe one pushed record above it.
        std::string q = read("queue.txt");
        const std::string base = "z=001;\r\nTEST <lat>\r\n";
        bool standing = q == base;
        bool pushed = q.size() > base.size() && q.compare(q.size() - base.size(), base.size(), base) == 0 &&
                      q.rfind("y=", 0) == 0 && std::count(q.begin(), q.end(), '\n') == 4;
        EXPECT_TRUE(standing || pushed) << q;
        if (pushed)
            write("queue.txt", "z=001;\r\nTEST <lat>\r\n");
    }
    EXPECT_GE(acked.size(), 12u) << "the recorder hardly ran";
}

// Where a torn tail begins, for the ways an append can be cut short.
TEST(TornTail, FoundWhereTheLastWholeRecordEnds)
{
    const std::string whole = "x=1;\r\n1.000000 [v4.45] <lat>\r\n";
    struct {
        std::string text;
        size_t cut;
    } cases[] = {
        {"", 0},
        {whole, whole.size()},
        {whole + whole, 2 * whole.size()},
        {whole + "x=2;\r\n2.0000", whole.size()},        // cut in the result line: its genome goes too
        {whole + "x=2;\r\n", whole.size()},              // genome line without its result line
        {whole + "x=2;\r", whole.size()},                 // the same, cut inside its line end
        {whole + "x=", whole.size()},                      // cut in the genome line
        {whole.substr(0, whole.size() - 1), whole.size() - 1}, // result line ended by its '\r' only
        {"x=1;\n1.0 [v4.45] <lat>\n", 23},              // bare line feeds are whole
        {"1.0 [v4.45] <lat>", 0},                         // no line end at all
    };
    for (auto& c : cases)
        EXPECT_EQ(Results_tornat(c.text), c.cut) << "'" << c.text << "'";
}

TEST_F(CrashSafety, TornTailIsKeptAsideAndCutBeforeTheNextAppend)
{
    const std::string whole = "x=1;\r\n1.000000 [v4.45] <lat>\r\n";
    write("results.dat", whole + "x=2;\r\n2.00");
    testing::internal::CaptureStdout();
    displaymode = 1;
    ASSERT_TRUE(Results_append(Result_make("x=3;", "3.000000 [v4.45] <lat>", 3), "results.dat"));
    displaymode = 2;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read("results.dat"), whole + "x=3;\r\n3.000000 [v4.45] <lat>\r\n");
    // The cut bytes are in a file named with the date, and the message names it.
    std::string aside;
    platform_listfolder(".", false, [](const char* name, void* user) {
        if (!strncmp(name, "results.dat.torn-", 17))
            *(std::string*)user = name;
    }, &aside);
    ASSERT_EQ(aside.size(), strlen("results.dat.torn-YYYYMMDD-HHMMSS")) << aside;
    EXPECT_EQ(read(aside), "x=2;\r\n2.00");
    EXPECT_NE(out.find("'results.dat' ended in an unfinished record (10 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find(aside), std::string::npos) << out;
    // A whole file is left alone, and a record already at its end is not appended twice.
    ASSERT_TRUE(Results_appendonce(Result_make("x=3;", "3.000000 [v4.45] <lat>", 3), "results.dat"));
    EXPECT_EQ(Results_count("results.dat", nullptr), 2);
}

TEST_F(CrashSafety, LeftoverTemporariesGo)
{
    const char* gone[] = {".autocli.sav.tmpA1b2C3", ".queuecli.txt.tmpxyzXYZ", ".config.txt.tmp000000"};
    const char* kept[] = {".queuecli.txt.tmpshort", ".autocli.sav.tmpA1b2C3x", "autocli.sav", "a.tmpABCDEF",
                          ".tmpABCDEF"};
    for (const char* f : gone)
        write(f, "x");
    for (const char* f : kept)
        write(f, "x");
    EXPECT_EQ(platform_removetemporaries(""), 3);
    for (const char* f : gone)
        EXPECT_FALSE(platform_isfile(f)) << f;
    for (const char* f : kept)
        EXPECT_TRUE(platform_isfile(f)) << f;
}

// Files of at most limit bytes for this process while it lives: a write that crosses
// the limit is cut short and the next fails (EFBIG), as on a disk that fills up.
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t limit)
    {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit r = old;
        r.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

TEST_F(CrashSafety, FailingAppendLeavesTheFileAsItWas)
{
    const std::string whole = "x=1;\r\n1.000000 [v4.45] <lat>\r\n";
    write("results.txt", whole);
    Result big = Result_make("x=2;", (std::string("2.000000 [v4.45] <lat> ") + std::string(300, 'z')).c_str(), 2);
    {
        FileSizeLimit limit(200); // the record is cut short after its first bytes
        EXPECT_FALSE(Results_append(big, "results.txt"));
    }
    EXPECT_EQ(read("results.txt"), whole);
    // A device that takes no byte reads as a full disk.
    EXPECT_FALSE(platform_appendfile("/dev/full", "x", 1));
    EXPECT_TRUE(platform_isdiskfull(platform_fileerror()));
}

class Recording : public CrashSafety {
protected:
    RecheckQueue q;
    ResultList results;
    ResultFormat format = resultformat_client();
    void SetUp() override
    {
        CrashSafety::SetUp();
        write("lattices/lat.txt", "x = [0 1]\n");
        freelatticecache();
        q.path = "queue.txt";
        q.autosavefile = "auto.sav";
        q.rechecks = 2;
    }
    void TearDown() override
    {
        freelatticecache();
        CrashSafety::TearDown();
    }
    void record(const char* genome, double score)
    {
        Genome g = Genome_parse(genome, true);
        recordresult(&g, score, 1.0, "lat", resultchecksum, "", &results, format, &q);
    }
    void rerun(double score)
    {
        Genome g;
        std::string name;
        Queue_take(&g, &name, resultchecksum, &q);
        ASSERT_GE(g.count, 0);
        recordresult(&g, score, 1.0, name.c_str(), resultchecksum, "", &results, format, &q);
    }
};

// With the disk full when a quarantine passes, nothing changes on disk and the
// auto-save of the run stays; once space is free everything is written, once.
TEST_F(Recording, FullDiskKeepsTheRunUntilSpaceIsFree)
{
    // An ordinary record behind the entries makes every queue file longer than the
    // limit below (which leaves room for the captured messages).
    const std::string filler = "f=1;\r\n0.5 [v4.45] <lat> " + std::string(5000, 'f') + "\r\n";
    write("queue.txt", filler);
    record("x=500;", 10); // quarantined: one score in the queue
    const std::string queued = read("queue.txt");
    write("auto.sav", "saved run");
    write("results.dat", "");
    displaymode = 1;
    testing::internal::CaptureStdout();
    {
        FileSizeLimit limit(4096);
        rerun(20);
        EXPECT_TRUE(Queue_unsettled(&q));
        record("x=100;", 1); // a second run finishes: reported once only
        EXPECT_FALSE(Queue_settle(&q));
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read("queue.txt"), queued);
    EXPECT_EQ(read("results.dat"), "");
    EXPECT_FALSE(platform_isfile("results.txt"));
    EXPECT_TRUE(platform_isfile("auto.sav")) << "the only copy of the run on disk";
    size_t at = out.find("Could not write 'queue.txt' (File too large). Results are kept in memory");
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("Could not write", at + 1), std::string::npos) << out;

    testing::internal::CaptureStdout();
    EXPECT_TRUE(Queue_settle(&q));
    out = testing::internal::GetCapturedStdout();
    displaymode = 2;
    EXPECT_NE(out.find("Results kept in memory are now written"), std::string::npos) << out;
    EXPECT_FALSE(Queue_unsettled(&q));
    EXPECT_FALSE(platform_isfile("auto.sav"));
    EXPECT_EQ(read("queue.txt"), filler);
    for (const char* f : {"results.dat", "results.txt"}) {
        ResultList saved = Results_load(f, nullptr);
        ASSERT_EQ(saved.size(), 2u) << f;
        EXPECT_EQ(saved[0].genome, "x=500;#runs=2;");
        EXPECT_EQ(saved[1].genome, "x=100;");
    }
}

// A crash at any point of recording a passed quarantine: the next start completes it,
// and each file holds the record once.
TEST_F(Recording, InterruptedRecordingIsCompletedOnce)
{
    write("queue.txt", "");
    record("x=500;", 10);
    write("queue.txt", read("queue.txt") + "y=1;\r\nTEST <lat>\r\n"); // an entry behind it stays
    rerun(20);
    const std::string dat = read("results.dat"), txt = read("results.txt");
    ASSERT_EQ(dat, txt);
    const std::string journal = "x=500;#runs=2;" + std::string(QUEUE_JOURNAL) + dat.substr(dat.find("\r\n"));
    struct {
        const char* when;
        std::string dat, txt, queue;
        bool autosave;
    } cases[] = {
        {"journal written", "", "", journal + "y=1;\r\nTEST <lat>\r\n", true},
        {"results.dat appended", dat, "", journal + "y=1;\r\nTEST <lat>\r\n", true},
        {"results.dat torn", dat.substr(0, 20), "", journal + "y=1;\r\nTEST <lat>\r\n", true},
        {"both appended", dat, txt, journal + "y=1;\r\nTEST <lat>\r\n", true},
        {"auto-save gone", dat, txt, journal + "y=1;\r\nTEST <lat>\r\n", false},
        {"only journal left", dat, txt, journal, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.when);
        write("results.dat", c.dat);
        write("results.txt", c.txt);
        write("queue.txt", c.queue);
        if (c.autosave)
            write("auto.sav", "saved run");
        RecheckQueue fresh;
        fresh.path = "queue.txt";
        fresh.autosavefile = "auto.sav";
        EXPECT_TRUE(Queue_recover(&fresh));
        EXPECT_EQ(read("results.dat"), dat);
        EXPECT_EQ(read("results.txt"), txt);
        EXPECT_EQ(read("queue.txt"), c.queue.size() > journal.size() ? "y=1;\r\nTEST <lat>\r\n" : "");
        EXPECT_FALSE(platform_isfile("auto.sav"));
    }
}

// An auto-save that outlived the recording of its run is recognised by the queue
// entry that already counts the run.
TEST_F(Recording, AutoSaveOfARecordedRunIsRecognised)
{
    write("queue.txt", "");
    Genome g = Genome_parse("x=500;", true);
    RecheckQueue saved = q; // what an auto-save of the first run holds: no scores
    EXPECT_FALSE(Queue_recordedrun(&saved, &g));
    record("x=500;", 10);
    EXPECT_TRUE(Queue_recordedrun(&saved, &g));
    Genome other = Genome_parse("x=501;", true);
    EXPECT_FALSE(Queue_recordedrun(&saved, &other));
    saved.scores = {10}; // an auto-save of the rerun, made before it finished
    Genome queued = Genome_parse("x=500;#queued=1;#runs=1;", true);
    EXPECT_FALSE(Queue_recordedrun(&saved, &queued));
    Genome_free(&g);
    Genome_free(&other);
    Genome_free(&queued);
}

} // namespace
