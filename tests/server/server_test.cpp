// zelvar-server, run as its own process on 127.0.0.1 with a free port, driven by
// the client's own upload and download code.
#include "lattice/latticelist.h"
#include "net/downloads.h"
#include "net/http.h"
#include "net/project.h"
#include "net/upload.h"
#include "platform/files.h"
#include "platform/process.h"
#include "results/binary.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tests/net/loopserver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

const char* const SERVER = ZELVAR_BINARY_DIR "/server/zelvar-server";
const char* const PION = "x = [0 1]\n";

std::string read(const char* path)
{
    std::string s;
    platform_readwhole(path, s);
    return s;
}

void write(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(platform_replacefile(path.c_str(), text.data(), text.size())) << path;
}

// A signed record of lattice pion made in the test's folder (which holds the same
// lattice file as the server's): genome a=A;b=B;, score and 20 Mpts of work.
Result signedrecord(int a, int b, double score)
{
    char text[64];
    snprintf(text, sizeof text, "a=%03d;b=%03d;", a, b);
    Genome g = Genome_parse(text, false);
    return Result_newline(&g, score, 20, "v4.45", "pion", "", resultformat_client(), resultchecksum);
}

std::string recordstext(const ResultList& list)
{
    std::string s;
    for (const Result& r : list)
        s += r.genome + "\r\n" + r.text + "\r\n";
    return s;
}

// The server as a child process with the data folder "site" of the test's folder.
class Site : public ::testing::Test {
protected:
    void SetUp() override
    {
        proxyset(nullptr, 0);
        platform_makefolder("site");
        platform_makefolder("site/lattices");
        platform_makefolder("lattices");
        write("site/lattices/pion.txt", PION);
        write("site/lattices/muon.txt", "y = [0 2]\n");
        write("lattices/pion.txt", PION);
        freelatticecache();
    }
    void TearDown() override
    {
        stop();
        projectwebhost = PROJECT_WEB_HOST;
    }
    // Starts the server with these extra arguments; false when it did not report its port
    // within 60 s (a sanitised build on a loaded machine starts slowly; a hang still shows).
    bool start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {SERVER, "--data", "site", "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        platform_removefile("server-out.txt");
        pid = platform_spawn(argv, nullptr, "server-out.txt");
        if (pid < 0)
            return false;
        const std::string marker = "listening on http://127.0.0.1:";
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until;) {
            std::string out = read("server-out.txt");
            size_t at = out.find(marker);
            if (at != std::string::npos && out.find("/zelvar/", at) != std::string::npos) {
                host = "127.0.0.1:" + std::to_string(atoi(out.c_str() + at + marker.size()));
                base = "http://" + host;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void stop(int sig = SIGTERM)
    {
        if (pid <= 0)
            return;
        kill(pid, sig);
        if (!platform_waitchild(pid, 10000, nullptr)) {
            kill(pid, SIGKILL);
            platform_waitchild(pid, 10000, nullptr);
        }
        pid = -1;
    }
    std::string get(const std::string& path)
    {
        std::string body;
        EXPECT_TRUE(httpget((base + path).c_str(), &body, 20)) << path;
        return body;
    }
    bool post(const std::string& path, const std::string& uploadname, std::string* response,
              std::string* status = nullptr)
    {
        return httppostfile(path.c_str(), uploadname.c_str(), (base + UPLOAD_PATH).c_str(), "Zelvar", response,
                            status, 30);
    }
    int pid = -1;
    std::string host, base;
    ScratchFolder dir;
};

TEST_F(Site, UploadsAreCheckedStoredAndServedAsSampleFiles)
{
    ASSERT_TRUE(start({"--newest-version", "v4.46", "--news", "Hello volunteers & friends"}));
    // 120 signed records with scores 1 .. 120, one with an edited score, one TEST line,
    // one of a lattice the server does not have.
    ResultList list;
    for (int i = 1; i <= 120; i++)
        list.push_back(signedrecord(i, 7, i));
    Result edited = signedrecord(500, 1, 12);
    ASSERT_EQ(edited.text.compare(0, 9, "12.000000"), 0);
    edited.text.replace(0, 9, "99.000000");
    write("lattices/other.txt", "z = [1 2]\n");
    freelatticecache();
    Genome g = Genome_parse("a=1;", false);
    Result foreign = Result_newline(&g, 300, 20, "v4.45", "other", "", resultformat_client(), resultchecksum);
    write("up.txt", recordstext(list) + recordstext({edited}) + "a=001;\r\nTEST\r\n" + recordstext({foreign}));

    // The client's own upload: the signal text reaches "signal.dat".
    MessageLog log;
    ASSERT_TRUE(uploadbyhttp("up.txt", "20240101-120000-AbCd9-alice.txt", host.c_str(), 30));
    EXPECT_EQ(read("signal.dat"), "v4.46\nHello volunteers & friends");
    // The same file again: every record is known, none stored twice.
    std::string response;
    ASSERT_TRUE(post("up.txt", "v4.4x/20240101-120100-XyZ12-alice.txt", &response));
    EXPECT_NE(response.find("120 results accepted (120 already known), 3 rejected"), std::string::npos) << response;

    // The sample file holds the best 100 in order, each one still verifies.
    std::string sample = get("/zelvar/samplefiles/pion_100.txt");
    ResultsReader reader;
    reader.data = sample;
    Result r;
    std::vector<double> scores;
    while (Results_readrecord(&reader, nullptr, resultchecksum, false, &r))
        scores.push_back(r.score);
    ASSERT_EQ(scores.size(), 100u);
    EXPECT_EQ(scores.front(), 120);
    EXPECT_EQ(scores.back(), 21);
    EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));

    // The binary sample file through the client's refresh, and a binary upload.
    samplefilehooks.bintotext = Results_bintotxt;
    samplefiles((base + "/zelvar/samplefiles/{lattice}_100.bin").c_str(), -1, 'L', {"pion"}, 30);
    ResultList fetched = Results_load("samplefiles/pion.txt", "pion");
    ASSERT_EQ(fetched.size(), 100u);
    EXPECT_EQ(fetched[0].text + " ", list[119].text); // the client's lines end in a space that readers drop
    ResultList more;
    for (int i = 1; i <= 10; i++)
        more.push_back(signedrecord(i, 8, 200 + i));
    ASSERT_TRUE(Results_savebinary(more, "up.bin"));
    ASSERT_TRUE(post("up.bin", "v4.4x/20240101-120200-AbCd9-bob <b>.bin", &response));
    EXPECT_NE(response.find("10 results accepted, 0 rejected"), std::string::npos) << response;
    EXPECT_EQ(get("/zelvar/samplefiles/PION_100.txt").substr(0, 30), more[9].genome + "\r\n" + more[9].text.substr(0, 16));

    // The status page: counts per lattice and user, the best genome, names escaped.
    std::string page = get("/zelvar/");
    EXPECT_NE(page.find("<td>pion</td><td>130</td><td>210.000000</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("a=010;<wbr>b=008;"), std::string::npos);
    EXPECT_NE(page.find("<td>alice</td><td>120</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>bob &lt;b&gt;</td><td>10</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>muon</td><td>0</td>"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    std::string serverlog = read("site/zelvar-server.log");
    EXPECT_NE(serverlog.find("rejected: bad signature: a=500;b=001;"), std::string::npos) << serverlog;
    EXPECT_NE(serverlog.find("rejected: unknown lattice"), std::string::npos);
    EXPECT_NE(serverlog.find("rejected: test record"), std::string::npos);
}

TEST_F(Site, ListsLatticesAndRefusesNamesOutsideItsFolders)
{
    ASSERT_TRUE(start({"--also-server", "backup.example:8080", "--max-upload", "20000"}));
    EXPECT_EQ(get("/zelvar/servers.csv"), host + ",none,none\nbackup.example:8080,none,none\n");
    // The client's lattice refresh fetches every lattice of the list.
    projectwebhost = host;
    latticeupdate(-1, "mine", 30);
    EXPECT_EQ(read("mine/pion.txt"), PION);
    EXPECT_EQ(read("mine/muon.txt"), "y = [0 2]\n");
    EXPECT_EQ(get("/zelvar/lattices/PION.txt"), PION);
    write("site/secret.txt", "secret");
    write("site/lattices/_hidden.txt", "secret");
    std::string body;
    for (const char* path : {"/zelvar/lattices/../secret.txt", "/zelvar/lattices/..%2fsecret.txt",
                             "/zelvar/lattices/%2e%2e%2fsecret.txt", "/zelvar/lattices/..%5csecret.txt",
                             "/zelvar/lattices/_hidden.txt", "/zelvar/lattices/none.txt",
                             "/zelvar/samplefiles/..%2flattices%2fpion_100.txt", "/zelvar/samplefiles/none_100.bin",
                             "/zelvar/zelvar-server.db", "/zelvar/uploadresults.php"})
        EXPECT_FALSE(httpget((base + path).c_str(), &body, 20)) << path;
    // An upload over the limit is refused with 413, one without a file with 400.
    write("big.txt", std::string(30000, 'x'));
    std::string response, status;
    EXPECT_FALSE(post("big.txt", "v4.4x/20240101-120000-AbCd9-eve.txt", &response, &status));
    EXPECT_EQ(status.substr(0, 12), "HTTP/1.1 413");
    write("bad.bin", "MB01 not a header");
    EXPECT_FALSE(post("bad.bin", "v4.4x/20240101-120000-AbCd9-eve.bin", &response, &status));
    EXPECT_EQ(status.substr(0, 12), "HTTP/1.1 400");
    // Nothing a client sent became a file.
    EXPECT_FALSE(platform_isfile("site/big.txt"));
}

TEST_F(Site, KilledDuringUploadsKeepsEveryAcknowledgedUpload)
{
    ASSERT_TRUE(start());
    // One uploader sends files of 20 records (upload k: a = k, b = 0..19) until the
    // server goes away; the test kills it with SIGKILL in the middle.
    std::atomic<int> acknowledged{0};
    std::atomic<bool> stopflag{false};
    std::thread uploader([&] {
        for (int k = 0; k < 999 && !stopflag; k++) {
            ResultList list;
            for (int b = 0; b < 20; b++)
                list.push_back(signedrecord(k, b, k + b / 100.0));
            std::string path = "u" + std::to_string(k) + ".txt";
            write(path, recordstext(list));
            std::string response;
            if (!post(path, "v4.4x/20240101-120000-AbCd9-kim.txt", &response))
                return;
            if (response.find("20 results accepted, 0 rejected") == std::string::npos)
                return;
            acknowledged = k + 1;
        }
    });
    for (int i = 0; i < 2400 && acknowledged < 5; i++) // at most 60 s on a busy machine
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    int before = acknowledged;
    stop(SIGKILL);
    stopflag = true;
    uploader.join();
    int acked = acknowledged;
    ASSERT_GE(before, 5);

    // Every acknowledged upload is in the database whole; no upload is there in part.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("site/zelvar-server.db", &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT substr(genome, 1, 6), COUNT(*) FROM results GROUP BY 1", -1, &st, nullptr),
              SQLITE_OK);
    int uploads = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        uploads++;
        EXPECT_EQ(sqlite3_column_int(st, 1), 20) << (const char*)sqlite3_column_text(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_GE(uploads, acked);
    EXPECT_LE(uploads, acked + 1); // the one in flight may have been stored before its answer

    // The restarted server serves them.
    ASSERT_TRUE(start());
    std::string sample = get("/zelvar/samplefiles/pion_100.txt");
    ResultsReader reader;
    reader.data = sample;
    Result r;
    int n = 0;
    while (Results_readrecord(&reader, nullptr, nullptr, true, &r))
        n++;
    EXPECT_EQ(n, std::min(100, uploads * 20));
}

TEST_F(Site, StartUpErrorsAreClear)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{"--help"}, 0, "Usage: zelvar-server [options]"},
        {{"--data", "nowhere"}, 1, "cannot enter the data folder 'nowhere'"},
        {{"--data", "empty"}, 1, "the lattice folder 'empty/lattices' does not exist"},
        {{"--data", "site", "--database", "no/such/folder.db"}, 1, "cannot open the database 'no/such/folder.db' for writing"},
        {{"--port", "99999"}, 1, "bad value '99999' for --port"},
        {{"--news", "a</pre>b"}, 1, "without \"</pre>\""},
        {{"--news", std::string(1001, 'n')}, 1, "the news at most 1000"},
        {{"--frobnicate"}, 1, "unknown option '--frobnicate'"},
    };
    platform_makefolder("empty");
    for (const Case& c : cases) {
        std::vector<std::string> argv = {SERVER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        platform_removefile("err.txt");
        int child = platform_spawn(argv, nullptr, "err.txt");
        int status = -1;
        ASSERT_TRUE(platform_waitchild(child, 10000, &status)) << c.text;
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_NE(read("err.txt").find(c.text), std::string::npos) << read("err.txt");
    }
}

} // namespace
