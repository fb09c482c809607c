// zelvar-server, run as its own process on 127.0.0.1 with a free port, driven by
// the client's own upload and download code.
#include "lattice/checksum.h"
#include "lattice/latticelist.h"
#include "net/downloads.h"
#include "net/http.h"
#include "net/project.h"
#include "net/send.h"
#include "net/share.h"
#include "net/upload.h"
#include "platform/files.h"
#include "platform/process.h"
#include "results/binary.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tests/net/loopserver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    // The counts and the refused records by position, in the body the client reads.
    EXPECT_NE(response.find("<pre id='counts'>120 results accepted, 3 rejected</pre>\n<pre id='rejected'>"
                            "121\tbad signature\n122\ttest record\n123\tunknown lattice\n</pre>"),
              std::string::npos)
        << response;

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

// Records a sender changed where the signature does not look: a score line whose
// first number is not the signed trimmed mean, added or changed metadata, a
// trailer, and the same records sent again under another name. None of it may
// add a result, change a score or credit a volunteer.
TEST_F(Site, ForgedScoresMetadataAndReplaysChangeNothing)
{
    ASSERT_TRUE(start());
    Result a = signedrecord(1, 1, 10), b = signedrecord(2, 2, 11), c = signedrecord(3, 3, 1.381111);
    Result d = signedrecord(4, 4, 12);
    std::string tail = c.text.substr(c.text.find(" ("));
    Result forgedscore = Result_make(c.genome.c_str(), ("99.000000,1.381111,1.381111,1.381111,0.000000" + tail).c_str(), 99);
    Result withseq = Result_make((a.genome + "#seqx=1;").c_str(), a.text.c_str(), 10);
    Result withruns = Result_make((a.genome + "#runs=50;").c_str(), a.text.c_str(), 10);
    Result trailer = Result_make(d.genome.c_str(), (d.text + "by mallory #time=1").c_str(), 12);
    write("alice.txt", recordstext({a, b, forgedscore, withseq, withruns}) + "a=001;\r\nTEST\r\n"
                           + recordstext({trailer}));
    std::string response;
    ASSERT_TRUE(post("alice.txt", "v4.4x/20240101-120000-AbCd9-alice.txt", &response));
    EXPECT_NE(response.find("<pre id='counts'>5 results accepted, 2 rejected</pre>\n<pre id='rejected'>"
                            "3\tscore differs from its signed value\n6\ttest record\n</pre>"),
              std::string::npos)
        << response;
    EXPECT_NE(response.find("5 results accepted (2 already known), 2 rejected"), std::string::npos) << response;

    // Many copies that differ only in metadata, and a replay of everything under
    // another name, from the sample file that anyone can fetch.
    ResultList copies;
    for (int i = 2; i < 50; i++)
        copies.push_back(Result_make((b.genome + "#seqx=" + std::to_string(i) + ";#runs=" + std::to_string(i) + ";").c_str(),
                                     b.text.c_str(), 11));
    write("copies.txt", recordstext(copies));
    ASSERT_TRUE(post("copies.txt", "v4.4x/20240101-120100-AbCd9-mallory.txt", &response));
    EXPECT_NE(response.find("<pre id='counts'>48 results accepted, 0 rejected</pre>"), std::string::npos);
    EXPECT_EQ(response.find("<pre id='rejected'>"), std::string::npos);
    write("replay.txt", get("/zelvar/samplefiles/pion_100.txt"));
    ASSERT_TRUE(post("replay.txt", "v4.4x/20240101-120200-AbCd9-eve.txt", &response));
    EXPECT_NE(response.find("3 results accepted (3 already known), 0 rejected"), std::string::npos) << response;

    // Three results, stored as their signatures cover them: no metadata, the signed
    // score, the client's own line with an empty trailer; all credited to alice.
    EXPECT_EQ(get("/zelvar/samplefiles/pion_100.txt"), recordstext({d, b, a}));
    std::string page = get("/zelvar/");
    EXPECT_NE(page.find("<p>3 verified results."), std::string::npos) << page;
    EXPECT_NE(page.find("<td>pion</td><td>3</td><td>12.000000</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>alice</td><td>3</td>"), std::string::npos);
    EXPECT_EQ(page.find("mallory"), std::string::npos);
    EXPECT_EQ(page.find("<td>eve</td>"), std::string::npos);
    EXPECT_EQ(page.find("99.000000"), std::string::npos);
    EXPECT_NE(read("site/zelvar-server.log").find("rejected: score differs from its signed value: a=003;b=003;"),
              std::string::npos);
}

// A forged score with a correct signature waits for a rerun by a volunteer the
// server hands it to, is refuted by it and never served; a confirmed result leads
// the sample file; the page and the answers say which is which.
TEST_F(Site, ForgedScoreIsRefutedByTheRerunItIsHandedOutFor)
{
    ASSERT_TRUE(start());
    const std::string seeds = "#runs=1;#seed0=42;";
    auto withseeds = [&](Result r) { return Result_make((r.genome + seeds).c_str(), r.text.c_str(), r.score); };
    Result genuine = signedrecord(1, 1, 5.6), forged = signedrecord(2, 2, 99.5);
    std::string response;
    auto send = [&](const ResultList& list, const char* user) {
        write("up.txt", recordstext(list));
        EXPECT_TRUE(post("up.txt", std::string("v4.4x/20240101-120000-AbCd9-") + user + ".txt", &response));
        return response;
    };
    send({withseeds(genuine)}, "alice");
    send({withseeds(forged)}, "mallory");
    EXPECT_EQ(get("/zelvar/samplefiles/pion_100.txt"), recordstext({forged, genuine})); // both await

    // bob is handed both genomes with their seeds, not their scores.
    std::string answer = send({signedrecord(9, 9, 1)}, "bob");
    EXPECT_NE(answer.find("<pre id='confirm'>a=002;b=002;" + seeds + "\npion\na=001;b=001;" + seeds + "\npion\n</pre>"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("99.5"), std::string::npos);
    // His reruns: the forged score refuted, the genuine one confirmed.
    send({withseeds(signedrecord(2, 2, 5.1)), withseeds(genuine)}, "bob");
    std::string sample = get("/zelvar/samplefiles/pion_100.txt");
    EXPECT_EQ(sample.rfind(recordstext({genuine}), 0), 0u) << sample;
    EXPECT_EQ(sample.find("99.5"), std::string::npos) << sample;

    answer = send({}, "mallory");
    EXPECT_NE(answer.find("<pre id='confirmed'>0</pre>\n<pre id='refuted'>1</pre>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("(of yours 0 confirmed by other volunteers' reruns, 1 refuted)"), std::string::npos) << answer;
    answer = send({}, "alice");
    EXPECT_NE(answer.find("<pre id='confirmed'>1</pre>\n<pre id='refuted'>0</pre>"), std::string::npos) << answer;
    std::string page = get("/zelvar/");
    // pion: 4 results, the best served and the best confirmed 5.6; awaiting bob's two; one refuted.
    EXPECT_NE(page.find("<td>pion</td><td>4</td><td>5.600000</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>5.600000</td><td class=\"g\">"), std::string::npos) << page;
    EXPECT_NE(page.find("</td><td>2</td><td>1</td></tr>"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr><td>pion</td><td>99.500000</td><td>mallory</td><td>bob</td>"), std::string::npos) << page;
}

// An edited lattice or data file takes effect at the next upload: records signed
// against the old files are refused, those signed against the new ones accepted.
TEST_F(Site, ChangedLatticeAndDataFilesTakeEffectAtOnce)
{
    const std::string withmap = "{Drift Length file}\nD1 0.5 'map.txt'\n";
    for (const char* f : {"datafiles", "site/datafiles"})
        platform_makefolder(f);
    for (const char* f : {"lattices/mapped.txt", "site/lattices/mapped.txt"})
        write(f, withmap);
    for (const char* f : {"datafiles/map.txt", "site/datafiles/map.txt"})
        write(f, "field 1\n");
    freelatticecache();
    ASSERT_TRUE(start());
    auto signedof = [](const char* lattice, int a) {
        Genome g = Genome_parse(("a=" + std::to_string(a) + ";").c_str(), false);
        return Result_newline(&g, 5, 20, "v4.45", lattice, "", resultformat_client(), resultchecksum);
    };
    struct Step {
        const char* file;  // changed in both folders before the step ("" = none)
        const char* text;
        bool keepold;      // the test folder keeps its old copy: its records no longer verify
    } steps[] = {
        {"", "", false},
        {"lattices/pion.txt", "x = [0 3]\n", true},
        {"lattices/pion.txt", "x = [0 3]\n", false},
        {"datafiles/map.txt", "field 2\n", true},
        {"datafiles/map.txt", "field 22\n", false},
    };
    int n = 0;
    for (const Step& st : steps) {
        if (st.file[0]) {
            write(std::string("site/") + st.file, st.text);
            if (!st.keepold)
                write(st.file, st.text);
        }
        checksum_setcaching(false);
        write("one.txt", recordstext({signedof("pion", ++n), signedof("mapped", ++n)}));
        std::string response;
        ASSERT_TRUE(post("one.txt", "v4.4x/20240101-120000-AbCd9-kim.txt", &response));
        bool latticefile = strstr(st.file, "lattices") != nullptr;
        bool pionok = !(st.keepold && latticefile), mappedok = !(st.keepold && !latticefile);
        std::string counts = std::to_string(pionok + mappedok) + " results accepted, "
            + std::to_string(2 - pionok - mappedok) + " rejected";
        EXPECT_NE(response.find(counts), std::string::npos) << st.file << " " << st.text << "\n" << response;
    }
}

TEST_F(Site, ListsLatticesAndRefusesNamesOutsideItsFolders)
{
    ASSERT_TRUE(start({"--also-server", "backup.example:8080", "--max-upload", "20000"}));
    EXPECT_EQ(get("/zelvar/servers.csv"), host + ",none,none,counts,share=60\nbackup.example:8080,none,none,counts,share=60\n");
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

// A raw connection to the server (blocking), -1 when it cannot be made.
int rawconnect(const std::string& host)
{
    return tcpconnect("127.0.0.1", atoi(host.c_str() + host.find(':') + 1), true);
}

void rawsend(int fd, const std::string& text)
{
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    (void)n;
}

// What the server sends on the connection until it closes it or seconds pass.
std::string rawreply(int fd, double seconds)
{
    std::string got;
    char buffer[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int n = tcpreceive(fd, buffer, sizeof buffer, 0.25);
        if (n < 0)
            break;
        got.append(buffer, (size_t)std::max(n, 0));
    }
    return got;
}

// Connections that send their headers a line at a time and never finish, and an
// upload whose Content-Length is far beyond its body, must neither hold a worker
// nor stop the status page or an upload; the server cuts them after its timeout.
TEST_F(Site, SlowAndStalledClientsDoNotStopTheServer)
{
    ASSERT_TRUE(start()); // 16 worker threads, 5 s for the headers and between pieces
    std::vector<int> slow;
    for (int i = 0; i < 16; i++) {
        slow.push_back(rawconnect(host));
        ASSERT_GE(slow.back(), 0);
        rawsend(slow.back(), "GET /zelvar/ HTTP/1.1\r\nHost: " + host + "\r\n");
    }
    int stalled = rawconnect(host);
    ASSERT_GE(stalled, 0);
    rawsend(stalled, "POST /zelvar/uploadresults.php HTTP/1.1\r\nHost: " + host
                         + "\r\nContent-Length: 1000000\r\nContent-Type: multipart/form-data; boundary=x\r\n\r\n--x\r\n");
    // A header line from each slow client every second, for longer than the server waits.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int k = 0; k < 8 && !done; k++) {
            for (int fd : slow)
                rawsend(fd, "X-Slow-" + std::to_string(k) + ": 1\r\n");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    // Meanwhile the status page and an upload are answered.
    std::string page;
    EXPECT_TRUE(httpget((base + "/zelvar/").c_str(), &page, 20));
    EXPECT_NE(page.find("Zelvar project server"), std::string::npos);
    write("up.txt", recordstext({signedrecord(1, 2, 3)}));
    std::string response;
    EXPECT_TRUE(post("up.txt", "v4.4x/20240101-120000-AbCd9-ann.txt", &response));
    EXPECT_NE(response.find("<pre id='counts'>1 results accepted, 0 rejected</pre>"), std::string::npos);
    // Every slow and stalled connection is answered 408 and closed.
    for (int fd : slow) {
        EXPECT_EQ(rawreply(fd, 20).substr(0, 12), "HTTP/1.1 408");
        close(fd);
    }
    std::string cut = rawreply(stalled, 20);
    EXPECT_EQ(cut.substr(0, 12), "HTTP/1.1 408") << cut;
    EXPECT_NE(cut.find("Content-Type: text/plain"), std::string::npos);
    close(stalled);
    done = true;
    trickle.join();
}

// Connections of one address beyond the limit are closed at once (the idle ones
// still have most of their time); once the idle ones go, the address is served again.
TEST_F(Site, ConnectionsPerAddressAreBounded)
{
    ASSERT_TRUE(start({"--max-per-address", "4", "--timeout", "60"}));
    std::vector<int> idle;
    for (int i = 0; i < 4; i++) {
        idle.push_back(rawconnect(host));
        ASSERT_GE(idle.back(), 0);
    }
    std::string page;
    bool refused = false;
    for (int i = 0; i < 40 && !refused; i++) { // until the server has taken all four
        int extra = rawconnect(host);
        ASSERT_GE(extra, 0);
        rawsend(extra, "GET /zelvar/servers.csv HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        refused = rawreply(extra, 20).empty();
        close(extra);
    }
    EXPECT_TRUE(refused);
    for (int fd : idle)
        close(fd);
    std::string list;
    bool served = false;
    for (int i = 0; i < 40 && !served; i++) { // the closed ones are noticed
        served = httpget((base + "/zelvar/servers.csv").c_str(), &list, 10);
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(list, host + ",none,none,counts,share=60\n");
}

// A connection to the server from the loopback address source (127.0.0.x), -1 when it cannot be made.
int connectfrom(const char* source, const std::string& host)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons((uint16_t)atoi(host.c_str() + host.find(':') + 1));
    if (fd >= 0 && (bind(fd, (sockaddr*)&from, sizeof from) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Writes all of text in pieces of chunk bytes with pausems between them.
bool rawsendall(int fd, const std::string& text, size_t chunk, int pausems = 0)
{
    for (size_t at = 0; at < text.size(); at += chunk) {
        size_t n = std::min(chunk, text.size() - at), done = 0;
        while (done < n) {
            ssize_t k = send(fd, text.data() + at + done, n - done, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            done += (size_t)k;
        }
        if (pausems)
            std::this_thread::sleep_for(std::chrono::milliseconds(pausems));
    }
    return true;
}

// One whole response (headers and a Content-Length body) from what arrives on fd.
std::string rawresponse(int fd, std::string* pending, double seconds = 30)
{
    char buffer[65536];
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        size_t head = pending->find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t cl = pending->find("Content-Length: ");
            size_t length = cl < head ? (size_t)atol(pending->c_str() + cl + 16) : 0;
            if (pending->compare(0, 12, "HTTP/1.1 100") == 0)
                length = 0;
            if (pending->size() >= head + 4 + length) {
                std::string one = pending->substr(0, head + 4 + length);
                pending->erase(0, one.size());
                return one;
            }
        }
        if (std::chrono::steady_clock::now() >= end)
            return "";
        int n = tcpreceive(fd, buffer, sizeof buffer, 0.25);
        if (n < 0)
            return "";
        pending->append(buffer, (size_t)std::max(n, 0));
    }
}

// A multipart upload request of the records' text under the name of user, with an
// ignored field "pad" that makes the body exactly bodysize bytes when bodysize is
// larger than the body without it.
std::string uploadrequest(const std::string& host, const std::string& records, const std::string& user,
                          size_t bodysize = 0, const std::string& extraheaders = "")
{
    const std::string b = "ZelvarTest";
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\nv4.4x\r\n--" + b
        + "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"20240101-120000-AbCd9-" + user
        + ".txt\"\r\n\r\n" + records + "\r\n";
    const std::string padhead = "--" + b + "\r\nContent-Disposition: form-data; name=\"pad\"\r\n\r\n";
    const std::string tail = "--" + b + "--\r\n";
    size_t bare = body.size() + tail.size();
    if (bodysize > bare + padhead.size() + 2)
        body += padhead + std::string(bodysize - bare - padhead.size() - 2, 'p') + "\r\n";
    body += tail;
    return "POST /zelvar/uploadresults.php HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nContent-Type: multipart/form-data; boundary=" + b + "\r\n"
        + extraheaders + "\r\n" + body;
}

// n signed records, genomes a=first.., b=k
std::string records(int first, int n)
{
    ResultList list;
    for (int i = 0; i < n; i++)
        list.push_back(signedrecord(first, i, 1 + i * 0.001));
    return recordstext(list);
}

// Every size class from one record to the limit, and just over it, each sent in
// one write, in large writes and in a slow drip of small ones, is stored (or
// refused with 413) and answered on the same connection.
TEST_F(Site, UploadsOfEverySizeAndWritePatternAreStored)
{
    const size_t limit = 300000;
    ASSERT_TRUE(start({"--max-upload", std::to_string(limit)}));
    checksum_setcaching(true);
    const std::string one = records(0, 1);
    const size_t recordsize = one.size();
    struct Size {
        const char* what;
        int records;
        size_t body; // 0: as the records make it
    } sizes[] = {
        {"one record", 1, 0},
        {"just over 16 KB", (int)(17000 / recordsize), 0},
        {"about 100 KB", (int)(100000 / recordsize), 0},
        {"exactly the limit", (int)((limit - 2000) / recordsize), limit},
        {"one byte over the limit", 1, limit + 1},
    };
    struct Pattern {
        const char* what;
        size_t chunk;
        int pausems;
    } patterns[] = {{"one write", SIZE_MAX, 0}, {"20 KB writes", 20000, 1}, {"drip", 1400, 2}};
    int upload = 0;
    int64_t stored = 0;
    for (const Size& z : sizes)
        for (const Pattern& p : patterns) {
            std::string request = uploadrequest(host, records(++upload, z.records), "size", z.body,
                                                "Connection: close\r\n");
            if (z.body) {
                ASSERT_EQ(request.size() - request.find("\r\n\r\n") - 4, z.body) << z.what;
            }
            int fd = rawconnect(host);
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(rawsendall(fd, request, std::min(p.chunk, request.size()), p.pausems)) << z.what << ", " << p.what;
            std::string answer = rawreply(fd, 60);
            close(fd);
            if (z.body > limit) {
                EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << z.what << ", " << p.what << "\n" << answer;
                continue;
            }
            EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << z.what << ", " << p.what;
            EXPECT_NE(answer.find("<pre id='counts'>" + std::to_string(z.records) + " results accepted, 0 rejected</pre>"),
                      std::string::npos)
                << z.what << ", " << p.what << "\n" << answer.substr(0, 400);
            stored += z.records;
        }
    EXPECT_NE(get("/zelvar/").find("<p>" + std::to_string(stored) + " verified results."), std::string::npos);
}

// Requests on one kept-alive connection, an upload among them, are answered in
// turn; "Connection: close" ends it. A form part header longer than the form
// buffer gets a prompt 400 rather than a wait; a client that waits for leave to
// send ("Expect: 100-continue") gets it, or a 413 without it; byte ranges are
// not served (the whole file comes, once).
TEST_F(Site, KeepAliveExpectContinueRangesAndLongPartHeaders)
{
    ASSERT_TRUE(start({"--max-upload", "100000"}));
    int fd = rawconnect(host);
    ASSERT_GE(fd, 0);
    std::string pending;
    rawsend(fd, "GET /zelvar/servers.csv HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n");
    std::string first = rawresponse(fd, &pending);
    EXPECT_EQ(first.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(first.find(host + ",none,none,counts,share=60\n"), std::string::npos) << first;
    rawsend(fd, uploadrequest(host, records(1, 3), "keep", 0, "Connection: Keep-Alive\r\n"));
    std::string second = rawresponse(fd, &pending);
    EXPECT_NE(second.find("<pre id='counts'>3 results accepted, 0 rejected</pre>"), std::string::npos) << second;
    rawsend(fd, "GET /zelvar/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    std::string third = rawresponse(fd, &pending);
    EXPECT_NE(third.find("<p>3 verified results."), std::string::npos) << third;
    EXPECT_EQ(rawreply(fd, 20), ""); // and then the server closes
    close(fd);
    // A request that does not ask to keep the connection gets its answer and the
    // end of the connection, as the clients that read until the end expect.
    fd = rawconnect(host);
    rawsend(fd, uploadrequest(host, records(1, 3), "plain"));
    std::string closed = rawreply(fd, 20);
    close(fd);
    EXPECT_NE(closed.find("Connection: close\r\n"), std::string::npos) << closed;
    EXPECT_NE(closed.find("<pre id='counts'>3 results accepted, 0 rejected</pre>"), std::string::npos) << closed;

    // A part header of 20 kB.
    std::string longname = uploadrequest(host, records(2, 1), std::string(20000, 'n'), 0, "Connection: close\r\n");
    fd = rawconnect(host);
    rawsend(fd, longname);
    std::string refused = rawreply(fd, 20);
    close(fd);
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 400") << refused;

    // Expect: 100-continue, for a body the server takes and for one beyond its limit.
    std::string request = uploadrequest(host, records(3, 2), "expect", 0, "Expect: 100-continue\r\n");
    size_t split = request.find("\r\n\r\n") + 4;
    fd = rawconnect(host);
    pending.clear();
    rawsend(fd, request.substr(0, split));
    EXPECT_EQ(rawresponse(fd, &pending).substr(0, 12), "HTTP/1.1 100");
    rawsend(fd, request.substr(split));
    EXPECT_NE(rawresponse(fd, &pending).find("<pre id='counts'>2 results accepted, 0 rejected</pre>"), std::string::npos);
    close(fd);
    fd = rawconnect(host);
    pending.clear();
    rawsend(fd, "POST /zelvar/uploadresults.php HTTP/1.1\r\nHost: " + host
                    + "\r\nContent-Length: 200000\r\nContent-Type: multipart/form-data; boundary=ZelvarTest\r\n"
                      "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(rawresponse(fd, &pending).substr(0, 12), "HTTP/1.1 413");
    close(fd);

    // A thousand byte ranges of the sample file: the file once, whole.
    std::string whole = get("/zelvar/samplefiles/pion_100.txt");
    ASSERT_FALSE(whole.empty());
    std::string ranges = "bytes=0-0";
    for (int i = 1; i < 1000; i++)
        ranges += ",0-" + std::to_string(i % 50);
    fd = rawconnect(host);
    pending.clear();
    rawsend(fd, "GET /zelvar/samplefiles/pion_100.txt HTTP/1.1\r\nHost: " + host + "\r\nRange: " + ranges + "\r\n\r\n");
    std::string ranged = rawresponse(fd, &pending);
    close(fd);
    EXPECT_EQ(ranged.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(ranged.substr(ranged.find("\r\n\r\n") + 4), whole);
}

// SIGTERM or SIGINT: no new connections, the upload under way is still received,
// stored and answered, "stopped" is logged and the server ends with status 0.
TEST_F(Site, StopSignalsFinishTheAnswersUnderWay)
{
    for (int sig : {SIGTERM, SIGINT}) {
        platform_removefile("site/zelvar-server.log");
        ASSERT_TRUE(start());
        std::string request = uploadrequest(host, records(sig, 4), "late", 0, "Expect: 100-continue\r\n");
        size_t split = request.find("\r\n\r\n") + 4;
        int fd = rawconnect(host);
        std::string pending;
        rawsend(fd, request.substr(0, split));
        ASSERT_EQ(rawresponse(fd, &pending).substr(0, 12), "HTTP/1.1 100"); // the request is under way
        kill(pid, sig);
        bool stopping = false;
        for (int i = 0; i < 400 && !stopping; i++) { // at most 20 s on a busy machine
            stopping = read("site/zelvar-server.log").find("stopping") != std::string::npos;
            if (!stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(stopping) << sig;
        rawsend(fd, request.substr(split));
        std::string answer = rawresponse(fd, &pending);
        close(fd);
        EXPECT_NE(answer.find("<pre id='counts'>4 results accepted, 0 rejected</pre>"), std::string::npos)
            << sig << "\n" << answer;
        int status = -1;
        EXPECT_TRUE(platform_waitchild(pid, 30000, &status)) << sig;
        pid = -1;
        EXPECT_EQ(status, 0) << sig;
        EXPECT_NE(read("site/zelvar-server.log").find(" stopped\n"), std::string::npos) << sig;
    }
    // Both uploads were stored.
    ASSERT_TRUE(start());
    EXPECT_NE(get("/zelvar/").find("<p>8 verified results."), std::string::npos);
}

// Request body bytes are held against budgets as they arrive: an address that
// holds its quarter of --max-held gets "503" for more, another address is still
// served, and the bytes come back when the upload that held them is answered.
TEST_F(Site, BodyBytesHeldAreBoundedPerAddress)
{
    ASSERT_TRUE(start({"--max-held", "400000", "--max-upload", "300000", "--timeout", "60"}));
    checksum_setcaching(true);
    const std::string onerecord = records(1, 1);
    const int n = (int)(96000 / onerecord.size()); // within the address's quarter, 100 kB
    const int more = (int)(20000 / onerecord.size());   // too much beside 90 kB of it
    auto uploadfrom = [&](const char* source, int first) {
        int fd = connectfrom(source, host);
        std::string answer;
        if (fd >= 0 && rawsendall(fd, uploadrequest(host, records(first, more), "more", 0, "Connection: close\r\n"), SIZE_MAX))
            answer = rawreply(fd, 30);
        if (fd >= 0)
            close(fd);
        return answer;
    };
    // A round: the holder sends 90 kB of its body and waits; the same address
    // tries one more upload; another address uploads; the holder finishes. When
    // the second upload's bytes happen to be taken before the holder's (a loaded
    // machine), the holder is the one refused: the round goes again.
    bool shown = false;
    for (int round = 0; round < 10 && !shown; round++) {
        std::string held = uploadrequest(host, records(1000 * (round + 1), n), "holder", 0, "Connection: close\r\n");
        size_t part = held.find("\r\n\r\n") + 4 + 90000;
        int holder = connectfrom("127.0.0.2", host);
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(rawsendall(holder, held.substr(0, part), SIZE_MAX));
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * (round + 1)));
        std::string busy = uploadfrom("127.0.0.2", 100 + round);
        std::string other = uploadfrom("127.0.0.3", 200 + round);
        EXPECT_NE(other.find("<pre id='counts'>" + std::to_string(more) + " results accepted, 0 rejected</pre>"),
                  std::string::npos)
            << other.substr(0, 300);
        ASSERT_TRUE(rawsendall(holder, held.substr(part), SIZE_MAX));
        std::string answer = rawreply(holder, 30);
        close(holder);
        bool holderstored = answer.find("<pre id='counts'>" + std::to_string(n) + " results accepted, 0 rejected</pre>")
            != std::string::npos;
        bool refused = busy.compare(0, 12, "HTTP/1.1 503") == 0 && busy.find("The server is busy") != std::string::npos;
        bool busystored = busy.find(" results accepted, 0 rejected</pre>") != std::string::npos;
        EXPECT_FALSE(holderstored && busystored) << "round " << round << ": one of the two must have been refused\n"
                                                 << busy.substr(0, 200) << "\n" << answer.substr(0, 200);
        shown = holderstored && refused;
    }
    EXPECT_TRUE(shown);
    // With the holder answered, the address has its budget again.
    EXPECT_NE(uploadfrom("127.0.0.2", 400).find("<pre id='counts'>" + std::to_string(more) + " results accepted, 0 rejected</pre>"),
              std::string::npos);
}

// Slow uploads from three addresses that announce together the server's whole
// budget for request data and send a byte per connection every two seconds, and
// connections from a fourth that ask for answers (a thousand byte ranges of a
// sample file, many requests in a row) and never read them, leave a fifth
// address served: the status page and an upload, while they are all held open.
TEST_F(Site, SlowAndGreedyClientsLeaveOtherAddressesServed)
{
    ASSERT_TRUE(start());
    write("seed.txt", records(1, 100));
    std::string response;
    ASSERT_TRUE(post("seed.txt", "v4.4x/20240101-120000-AbCd9-seed.txt", &response));
    const char* const slowfrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<int> slow, greedy;
    for (int i = 0; i < 64; i++) {
        int fd = connectfrom(slowfrom[i % 3], host);
        ASSERT_GE(fd, 0);
        rawsend(fd, "POST /zelvar/uploadresults.php HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 4194304\r\n"
                        "Content-Type: multipart/form-data; boundary=ZelvarTest\r\n\r\n--ZelvarTest\r\n");
        slow.push_back(fd);
    }
    std::string ranges = "bytes=0-0";
    for (int i = 1; i < 1000; i++)
        ranges += ",0-" + std::to_string(i);
    std::string greedyrequest;
    for (int k = 0; k < 50; k++)
        greedyrequest += "GET /zelvar/samplefiles/pion_100.txt HTTP/1.1\r\nHost: " + host + "\r\nRange: " + ranges + "\r\n\r\n";
    for (int i = 0; i < 32; i++) {
        int fd = connectfrom("127.0.0.5", host);
        ASSERT_GE(fd, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        ssize_t n = send(fd, greedyrequest.data(), greedyrequest.size(), MSG_NOSIGNAL);
        (void)n;
        greedy.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int k = 0; k < 300 && !done; k++) { // a byte every two seconds, for at most 60 s
            if (k % 20 == 0)
                for (int fd : slow)
                    rawsend(fd, "x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (int round = 0; round < 3; round++) {
        int fd = connectfrom("127.0.0.6", host);
        ASSERT_GE(fd, 0);
        std::string pending;
        rawsend(fd, "GET /zelvar/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n");
        std::string page = rawresponse(fd, &pending);
        EXPECT_NE(page.find("verified results."), std::string::npos) << round;
        rawsend(fd, uploadrequest(host, records(1000 + round, 5), "genuine"));
        EXPECT_NE(rawresponse(fd, &pending).find("<pre id='counts'>5 results accepted, 0 rejected</pre>"),
                  std::string::npos)
            << round;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The slow uploads were still open: none was answered or closed.
    int open = 0;
    for (int fd : slow) {
        char c;
        open += recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    EXPECT_EQ(open, 64);
    done = true;
    trickle.join();
    for (int fd : slow)
        close(fd);
    for (int fd : greedy)
        close(fd);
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
        {{"--news", "a\x1b]0;owned\x07"}, 1, "plain text (no control characters)"},
        {{"--host-name", "a\x1b[2Jb"}, 1, "a host name cannot hold ',' or a control character"},
        {{"--timeout", "0"}, 1, "bad value '0' for --timeout"},
        {{"--frobnicate"}, 1, "unknown option '--frobnicate'"},
        {{"--share-pace", "10"}, 1, "bad value '10' for --share-pace"},
        {{"--share", "101"}, 1, "bad value '101' for --share"},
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

// The answer to an upload carries the campaign's best records of the upload's
// lattices, signed as their senders sent them, and the pace the server asks for
// (never the scores of the results the same answer hands out for a rerun);
// the client's send merges them into its sample file. --share 0 answers as before.
TEST_F(Site, UploadAnswersShareTheCampaignsBest)
{
    struct Case {
        std::vector<std::string> args;
        int records;     // in the share block; 0: no block
        const char* pace;
    } cases[] = {
        {{}, 8, "60"},
        {{"--share", "3", "--share-pace", "600"}, 3, "600"},
        {{"--share", "0"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        platform_removefile("site/zelvar-server.db");
        platform_removefile("site/zelvar-server.db-wal");
        platform_removefile("site/zelvar-server.db-shm");
        ASSERT_TRUE(start(c.args));
        // Another volunteer's 20 results, then a muon result that must not be shared for pion.
        ResultList theirs;
        for (int i = 1; i <= 20; i++)
            theirs.push_back(signedrecord(i, 3, i));
        write("theirs.txt", recordstext(theirs));
        std::string response;
        ASSERT_TRUE(post("theirs.txt", "v4.4x/20240101-120000-AbCd9-bob.txt", &response));
        std::string servers = get("/zelvar/servers.csv");
        EXPECT_EQ(servers, host + ",none,none,counts" + (c.records ? std::string(",share=") + c.pace : "") + "\n");

        // Our client sends one result of its own through its ordinary send.
        projectwebhost = host;
        platform_removefile("servers.csv");
        platform_removefile("samplefiles/pion.txt");
        write("results.txt", recordstext({signedrecord(900, 9, 0.5)}));
        MessageLog log;
        std::string shown;
        ASSERT_EQ(sendresultsfile("results.txt", "alice"), SEND_ALL);
        for (const std::string& line : log.lines())
            shown += line + "\n";
        ResultsReader reader;
        ResultsReader_open(&reader, "samplefiles/pion.txt");
        Result r;
        std::vector<double> scores;
        while (Results_readrecord(&reader, nullptr, resultchecksum, false, &r))
            scores.push_back(r.score);
        // The best of theirs, less those the same answer hands us to rerun (whose
        // scores our reruns are to find by themselves): a run of consecutive scores.
        ASSERT_EQ(scores.size(), (size_t)c.records);
        if (c.records) {
            EXPECT_LE(scores.front(), 20);
            EXPECT_GE(scores.front(), 20 - 8);
            for (size_t i = 1; i < scores.size(); i++)
                EXPECT_EQ(scores[i], scores[i - 1] - 1);
        }
        EXPECT_EQ(sharepace, c.records ? atof(c.pace) : 0.0);
        if (c.records) {
            EXPECT_NE(shown.find(std::to_string(c.records) + " new results shared by the campaign."),
                      std::string::npos) << shown;
        }
        stop();
    }
}

// Sample files carry an entity tag and the pace as their age limit; a client that
// asks with the tag it holds gets a short 304 while nothing changed, and the new
// file once something did.
TEST_F(Site, SampleFilesAnswerConditionalRequests)
{
    ASSERT_TRUE(start({"--share-pace", "300"}));
    write("up.txt", recordstext({signedrecord(1, 1, 5), signedrecord(2, 2, 6)}));
    std::string response;
    ASSERT_TRUE(post("up.txt", "v4.4x/20240101-120000-AbCd9-bob.txt", &response));
    auto fetch = [&](const std::string& path, const std::string& tag) {
        int fd = rawconnect(host);
        EXPECT_GE(fd, 0);
        rawsend(fd, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n"
                        + (tag.empty() ? "" : "If-None-Match: " + tag + "\r\n") + "\r\n");
        std::string reply = rawreply(fd, 20);
        close(fd);
        return reply;
    };
    auto header = [](const std::string& reply, const std::string& name) {
        size_t at = reply.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::string();
        at += name.size() + 4;
        return reply.substr(at, reply.find("\r\n", at) - at);
    };
    for (const char* path : {"/zelvar/samplefiles/pion_100.txt", "/zelvar/samplefiles/pion_100.bin"}) {
        SCOPED_TRACE(path);
        std::string first = fetch(path, "");
        ASSERT_EQ(first.compare(0, 12, "HTTP/1.1 200"), 0) << first;
        std::string tag = header(first, "ETag");
        ASSERT_EQ(tag.size(), 34u) << first;
        EXPECT_EQ(header(first, "Cache-Control"), "max-age=300");
        const struct {
            std::string sent;
            bool unchanged;
        } cases[] = {{tag, true}, {"\"other\", " + tag, true}, {"*", true}, {"\"other\"", false}};
        for (const auto& c : cases) {
            std::string again = fetch(path, c.sent);
            EXPECT_EQ(again.compare(0, 12, c.unchanged ? "HTTP/1.1 304" : "HTTP/1.1 200"), 0) << c.sent << again;
            if (c.unchanged) {
                EXPECT_EQ(again.substr(again.find("\r\n\r\n") + 4), "") << again;
                EXPECT_EQ(header(again, "ETag"), tag);
            }
        }
    }
    // A new result changes the file: the old tag now gets the whole new file.
    std::string tag = header(fetch("/zelvar/samplefiles/pion_100.txt", ""), "ETag");
    write("up.txt", recordstext({signedrecord(3, 3, 7)}));
    ASSERT_TRUE(post("up.txt", "v4.4x/20240101-120100-AbCd9-bob.txt", &response));
    std::string changed = fetch("/zelvar/samplefiles/pion_100.txt", tag);
    EXPECT_EQ(changed.compare(0, 12, "HTTP/1.1 200"), 0) << changed;
    EXPECT_NE(header(changed, "ETag"), tag);
}

} // namespace
