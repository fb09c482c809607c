// Sending the results file against upload servers on 127.0.0.1: part sends of a
// long file, the filters, the smaller of the two forms, a server that is down,
// "zelvar -s" end to end, and clients killed while they send.
#include "net/send.h"

#include "core/messages.h"
#include "net/downloads.h"
#include "net/http.h"
#include "net/project.h"
#include "net/upload.h"
#include "platform/files.h"
#include "results/binary.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tests/net/loopserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string read(const char* path)
{
    std::string s;
    platform_readwhole(path, s);
    return s;
}

void write(const char* path, const std::string& text)
{
    ASSERT_TRUE(platform_replacefile(path, text.data(), text.size()));
}

// Records as "genome\nresult line" keys (the binary form gives the line back with
// the client's empty trailer, a trailing space, that the text reader trims).
using RecordSet = std::multiset<std::string>;
std::string key(const Result& r)
{
    std::string text = r.text;
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return r.genome + "\n" + text;
}

RecordSet recordsoftext(const std::string& data)
{
    RecordSet out;
    ResultsReader reader;
    reader.data = data;
    Result r;
    while (Results_readrecord(&reader, nullptr, nullptr, true, &r))
        out.insert(key(r));
    return out;
}

// n signed records of the lattice "pion" with long genomes (about 230 bytes each).
std::string signedrecords(int first, int n)
{
    std::string text;
    for (int i = first; i < first + n; i++) {
        Genome g;
        Genome_init(&g);
        for (int k = 0; k < 20; k++) {
            char name[8];
            snprintf(name, sizeof name, "p%02d", k);
            Genome_add(&g, name, (i * 7 + k * 131) % 1000);
        }
        Result r = Result_newline(&g, 10 + i * 0.001, 20, "v4.45", "pion", "", resultformat_client(), resultchecksum);
        text += r.genome + "\r\n" + r.text + "\r\n";
        Genome_free(&g);
    }
    return text;
}

// An upload server that takes multipart posts and keeps each file it got.
struct UploadSite {
    struct Upload {
        std::string filename, data;
    };
    std::mutex lock;
    std::vector<Upload> uploads;
    int delayms = 0;     // before each reply
    bool refuse = false; // 503 instead of 200
    std::string answer = "<pre id='signal'>v4.45\nfine</pre>";
    LoopServer server;

    UploadSite()
        : server([this](int fd, const std::string& request) {
              take(request);
              if (delayms)
                  std::this_thread::sleep_for(std::chrono::milliseconds(delayms));
              server.send(fd, refuse ? LoopServer::reply("503 Busy", "") : LoopServer::reply("200 OK", answer));
          })
    {
    }
    void take(const std::string& request)
    {
        size_t b = request.find("boundary=");
        size_t f = request.find("filename=\"");
        if (b == std::string::npos || f == std::string::npos)
            return;
        std::string boundary = request.substr(b + 9, request.find("\r\n", b) - b - 9);
        size_t fe = request.find('"', f + 10);
        size_t start = request.find("\r\n\r\n", fe) + 4;
        size_t end = request.find("\r\n--" + boundary, start);
        std::lock_guard<std::mutex> hold(lock);
        uploads.push_back({request.substr(f + 10, fe - f - 10), request.substr(start, end - start)});
    }
    // Every record received, whichever form it came in.
    RecordSet received()
    {
        std::lock_guard<std::mutex> hold(lock);
        RecordSet out;
        for (const Upload& u : uploads) {
            if (u.filename.size() > 4 && u.filename.substr(u.filename.size() - 4) == ".bin") {
                for (const Result& r : Results_loadbinarydata(u.data, resultformat_client()))
                    out.insert(key(r));
            } else
                for (const std::string& k : recordsoftext(u.data))
                    out.insert(k);
        }
        return out;
    }
    // The servers list line; counts: the list says the server answers with counts.
    std::string csv(bool counts = false) const
    {
        return "127.0.0.1:" + std::to_string(server.port()) + ",user,pass" + (counts ? ",counts" : "") + "\n";
    }
};

// Upload files left in the folder ("...-user.txt" / ".bin").
std::vector<std::string> leftovers()
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().find("-Tester.") != std::string::npos)
            out.push_back(e.path().filename().string());
    return out;
}

class Send : public ::testing::Test {
protected:
    ScratchFolder dir;
    void SetUp() override
    {
        proxyset(nullptr, 0);
        sendsettings = SendSettings();
        std::filesystem::create_directories("lattices");
        write("lattices/pion.txt", "pion lattice\n");
    }
};

TEST_F(Send, LongFileGoesInPartsWithTheRaisedAttemptLimit)
{
    UploadSite site;
    write("servers.csv", site.csv());
    std::string text = signedrecords(0, 4600);
    ASSERT_GT(text.size(), 1000000u);
    write("results.txt", text);
    MessageLog log;
    lastsendtime = 0;
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_ALL);
    EXPECT_GT(lastsendtime, 0); // the display's time since the last send starts again
    EXPECT_TRUE(log.has("Some results sent."));
    EXPECT_TRUE(log.has("Retrying: attempt 2 of 12"));
    EXPECT_TRUE(log.has("Retrying: attempt 3 of 14"));
    EXPECT_FALSE(log.hasprefix("Retrying: attempt 4"));
    EXPECT_TRUE(log.has("Results sent."));
    EXPECT_EQ(site.uploads.size(), 3u);
    for (const UploadSite::Upload& u : site.uploads)
        EXPECT_LT(u.data.size(), 420000u) << u.filename;
    EXPECT_EQ(site.received(), recordsoftext(text));
    EXPECT_FALSE(platform_isfile("results.txt"));
    EXPECT_TRUE(leftovers().empty());
    std::string sent = read("sendlog.log");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 3);
    EXPECT_NE(sent.find(" results sent to 127.0.0.1:"), std::string::npos);
}

TEST_F(Send, DuplicatesRankLinesAndBadSignaturesAreNeverSent)
{
    UploadSite site;
    write("servers.csv", site.csv());
    std::string good = signedrecords(0, 30);
    std::string one = signedrecords(5, 1);
    // A signed record whose line holds "Rank" in its trailer, and one whose signature is wrong.
    Genome g = Genome_parse("p00=001;", false);
    Result ranked = Result_newline(&g, 3.5, 20, "v4.45", "pion", "RaNkEd", resultformat_client(), resultchecksum);
    Result forged = Result_newline(&g, 99.5, 20, "v4.45", "pion", "", resultformat_client(), resultchecksum);
    forged.text.replace(0, 4, "98.5");
    Genome_free(&g);
    std::string file = good + one + ranked.genome + "\r\n" + ranked.text + "\r\n" + forged.genome + "\r\n" + forged.text
        + "\r\n" + one;
    write("results.txt", file);
    MessageLog log;
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_ALL);
    EXPECT_EQ(site.received(), recordsoftext(good));
    EXPECT_TRUE(log.has("Reparsing results... Done (30)"));
}

TEST_F(Send, TheSmallerOfTextAndBinaryIsSent)
{
    UploadSite site;
    write("servers.csv", site.csv());
    for (int n : {1, 200}) {
        std::string text = signedrecords(0, n);
        ResultList list;
        ResultsReader reader;
        reader.data = text;
        Result r;
        while (Results_readrecord(&reader, nullptr, nullptr, true, &r))
            list.push_back(r);
        std::string bin, kepttext;
        ASSERT_TRUE(Results_binarydata(list, &bin));
        for (const Result& k : list)
            kepttext += k.genome + "\r\n" + k.text + "\r\n";
        bool textsmaller = kepttext.size() < bin.size();
        EXPECT_EQ(textsmaller, n == 1) << n; // both cases happen
        write("results.txt", text);
        site.uploads.clear();
        ASSERT_EQ(sendresultsfile("results.txt", "Tester"), SEND_ALL);
        ASSERT_EQ(site.uploads.size(), 1u);
        const UploadSite::Upload& u = site.uploads[0];
        EXPECT_EQ(u.filename.substr(u.filename.size() - 4), textsmaller ? ".txt" : ".bin");
        EXPECT_EQ(u.data, textsmaller ? kepttext : bin);
    }
}

TEST_F(Send, ServerDownKeepsEveryRecord)
{
    int deadport;
    {
        LoopServer gone([](int, const std::string&) {});
        deadport = gone.port();
    }
    write("servers.csv", "127.0.0.1:" + std::to_string(deadport) + ",u,p\n");
    // Long enough for a part send, with a duplicate and a rank line.
    std::string text = signedrecords(0, 1800) + signedrecords(3, 1) + "p00=001;\r\n1.0 rank\r\n";
    write("results.txt", text);
    MessageLog log;
    lastsendtime = 0;
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_FAILED);
    EXPECT_EQ(lastsendtime, 0); // a failed send is no send
    EXPECT_TRUE(log.has("Retrying: attempt 10 of 10"));
    EXPECT_TRUE(log.has("Currently offline.  Will try again later."));
    EXPECT_EQ(recordsoftext(read("results.txt")), recordsoftext(signedrecords(0, 1800)));
    EXPECT_TRUE(leftovers().empty());

    // A server that answers 503 fails the same way.
    UploadSite site;
    site.refuse = true;
    write("servers.csv", site.csv());
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_FAILED);
    EXPECT_EQ(recordsoftext(read("results.txt")), recordsoftext(signedrecords(0, 1800)));
}

// The counts of the server's answer reach the volunteer in one line, and the
// records it refused are kept aside (with why) instead of vanishing; an answer
// without counts (an older server) is a plain "Results sent.".
TEST_F(Send, ServerCountsAreShownAndRefusedRecordsKeptAside)
{
    UploadSite site;
    write("servers.csv", site.csv());
    site.answer = "<pre id='signal'>v4.45\nfine</pre><pre id='counts'>3 results accepted, 2 rejected</pre>\n"
                  "<pre id='rejected'>2\tduplicate\n4\tsignature \x1b[2Jdoes not match\n9\tout of range\n</pre>";
    std::string text = signedrecords(0, 5);
    write("results.txt", text);
    MessageLog log;
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_ALL);
    EXPECT_TRUE(log.has("Results sent."));
    EXPECT_TRUE(log.has("3 results accepted, 2 rejected: duplicate (1); signature ?[2Jdoes not match (1)"));
    EXPECT_TRUE(log.has("Refused records are kept in 'results_rejected.txt'"));
    std::string aside = read(REJECTED_FILE);
    EXPECT_EQ(recordsoftext(aside), recordsoftext(signedrecords(1, 1) + signedrecords(3, 1)));
    EXPECT_NE(aside.find(": duplicate\r\n"), std::string::npos);
    EXPECT_EQ(aside.find('\x1b'), std::string::npos);
    EXPECT_TRUE(leftovers().empty());

    UploadSite older; // one that has never answered with counts
    write("servers.csv", older.csv());
    write("results.txt", text);
    platform_removefile(REJECTED_FILE);
    MessageLog plain;
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_ALL);
    EXPECT_TRUE(plain.has("Results sent."));
    EXPECT_FALSE(plain.hasprefix("Refused"));
    EXPECT_FALSE(platform_isfile(REJECTED_FILE));
}

// A server known to answer with counts (from the servers list, or from an
// earlier answer) must account for every record sent: a portal's page, garbage, no
// counts or a short count is no receipt, and the records stay for the next send.
// Records it already had count, and are shown apart.
TEST_F(Send, AnswersThatDoNotAccountForEveryRecordKeepThem)
{
    const std::string records = signedrecords(0, 20);
    const std::string signal = "<pre id='signal'>v4.45\nfine</pre>";
    const char* const nocounts = "The server's answer does not count the 20 results sent; they are kept for the next send.";
    struct Case {
        const char* what;
        std::string answer;
        bool listed; // the servers list marks the server; else an earlier answer taught it
        const char* message;
    } cases[] = {
        {"portal page", "<html><body>Please log in to the hotel network</body></html>", true, nocounts},
        {"garbage", std::string("\x93\x01\xfe<pre id='counts'>\x00 results", 30), true, nocounts},
        {"nothing counted", signal + "<pre id='counts'>0 results accepted, 0 rejected</pre>", true,
         "The server accounted for 0 of the 20 results sent; they are kept for the next send."},
        {"short count", signal + "<pre id='counts'>15 results accepted, 4 rejected</pre>", true,
         "The server accounted for 19 of the 20 results sent; they are kept for the next send."},
        {"portal after a counted answer", "<html>Welcome</html>", false, nocounts},
    };
    for (const Case& c : cases) {
        UploadSite site;
        write("servers.csv", site.csv(c.listed));
        if (!c.listed) {
            site.answer = signal + "<pre id='counts'>1 results accepted, 0 rejected</pre>";
            write("results.txt", signedrecords(100, 1));
            ASSERT_EQ(sendresultsfile("results.txt", "Tester"), SEND_ALL) << c.what;
        }
        site.answer = c.answer;
        write("results.txt", records);
        platform_removefile("sendlog.log");
        MessageLog log;
        EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_FAILED) << c.what;
        EXPECT_EQ(recordsoftext(read("results.txt")), recordsoftext(records)) << c.what;
        EXPECT_TRUE(log.has(c.message)) << c.what;
        EXPECT_FALSE(log.has("Results sent.")) << c.what;
        EXPECT_FALSE(platform_isfile("sendlog.log")) << c.what;
        EXPECT_FALSE(platform_isfile("signal.dat")) << c.what;
        EXPECT_TRUE(leftovers().empty()) << c.what;
    }

    // Every record accounted for, most of them already known.
    UploadSite site;
    write("servers.csv", site.csv(true));
    site.answer = signal + "<pre id='counts'>20 results accepted, 0 rejected</pre>\n<pre id='known'>19</pre>";
    write("results.txt", records);
    MessageLog log;
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_ALL);
    EXPECT_TRUE(log.has("1 results accepted, 19 already known, 0 rejected"));
    EXPECT_FALSE(platform_isfile("results.txt"));
}

// A server that takes the upload and trickles its answer ends the send at the
// attempt's deadline, once: the records stay, and no further attempt is held as long.
TEST_F(Send, TricklingAnswerEndsTheSendAtItsDeadline)
{
    std::atomic<int> uploads{0};
    LoopServer trickler([&](int fd, const std::string&) {
        uploads++;
        trickler.send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
        for (int i = 0; i < 3000 && !trickler.stopping(); i++) {
            if (!trickler.send(fd, "."))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    write("servers.csv", "127.0.0.1:" + std::to_string(trickler.port()) + ",user,pass\n");
    const std::string records = signedrecords(0, 20);
    write("results.txt", records);
    sendsettings.deadline = 2;
    sendsettings.total = 600;
    MessageLog log;
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_FAILED);
    EXPECT_EQ(uploads, 1);
    EXPECT_TRUE(log.has("The server's answer did not come in time; the results are kept for the next send."));
    EXPECT_FALSE(log.hasprefix("Retrying"));
    EXPECT_EQ(recordsoftext(read("results.txt")), recordsoftext(records));
    EXPECT_TRUE(leftovers().empty());
}

// What the counts reader takes from an answer, and what it refuses to believe.
TEST(UploadCountsReader, WellFormedBlocksOnly)
{
    struct {
        const char* answer;
        bool present;
        long accepted, rejected;
        std::vector<long> positions;
    } cases[] = {
        {"<pre id='counts'>7 results accepted, 0 rejected</pre>", true, 7, 0, {}},
        {"x<pre id='counts'>1 results accepted, 2 rejected</pre><pre id='rejected'>3\ta\r\n1\tb\n</pre>", true, 1, 2, {3, 1}},
        {"<pre id='counts'>1 results accepted, 3 rejected</pre><pre id='rejected'>2\ta\n2\tagain\n0\tzero\n6\tpast\nx\ty\n-1\tz\n</pre>",
         true, 1, 3, {2}},
        {"<pre id='counts'>1 results accepted, 1 rejected</pre><pre id='rejected'>1\tunclosed", true, 1, 1, {}},
        {"<pre id='counts'>-1 results accepted, 0 rejected</pre>", false, 0, 0, {}},
        {"<pre id='counts'>1 results accepted, 0 rejected and more</pre>", false, 0, 0, {}},
        {"<pre id='counts'>99999999999999 results accepted, 0 rejected</pre>", false, 0, 0, {}},
        {"<pre id='counts'>1 results accepted, 0 rejected", false, 0, 0, {}},
        {"<pre id='signal'>v4.45\n</pre>", false, 0, 0, {}},
    };
    for (auto& c : cases) {
        UploadCounts got = uploadcounts(c.answer, 5);
        EXPECT_EQ(got.present, c.present) << c.answer;
        EXPECT_EQ(got.accepted, c.accepted) << c.answer;
        EXPECT_EQ(got.rejected, c.rejected) << c.answer;
        std::vector<long> positions;
        for (const auto& r : got.refused)
            positions.push_back(r.first);
        EXPECT_EQ(positions, c.positions) << c.answer;
    }
    // The sender's confirmed and refuted results, both or neither.
    struct {
        const char* answer;
        const char* line;
    } tallies[] = {
        {"<pre id='counts'>2 results accepted, 0 rejected</pre>\n<pre id='confirmed'>3</pre>\n<pre id='refuted'>1</pre>",
         "2 results accepted, 0 rejected (of yours 3 confirmed by other volunteers' reruns, 1 refuted)"},
        {"<pre id='counts'>2 results accepted, 0 rejected</pre>\n<pre id='confirmed'>3</pre>", "2 results accepted, 0 rejected"},
        {"<pre id='counts'>2 results accepted, 0 rejected</pre><pre id='confirmed'>x</pre><pre id='refuted'>1</pre>",
         "2 results accepted, 0 rejected"},
    };
    for (auto& t : tallies)
        EXPECT_EQ(countsline(uploadcounts(t.answer, 5)), t.line) << t.answer;
    UploadCounts many;
    many.accepted = 0;
    many.rejected = 300;
    for (long k = 1; k <= 300; k++)
        many.refused.emplace_back(k, "reason number " + std::to_string(k));
    std::string line = countsline(many);
    EXPECT_LE(line.size(), 410u);
    EXPECT_EQ(line.rfind("0 results accepted, 300 rejected: reason number 1 (1); ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 5), "; ...");
}

TEST_F(Send, NoServersListOrNoResultsFile)
{
    int deadport;
    {
        LoopServer gone([](int, const std::string&) {});
        deadport = gone.port();
    }
    projectwebhost = "127.0.0.1:" + std::to_string(deadport);
    write("results.txt", signedrecords(0, 3));
    MessageLog log;
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_NOFILE);
    projectwebhost = PROJECT_WEB_HOST;
    EXPECT_TRUE(log.has("Could not get servers.csv file, so cannot send"));
    EXPECT_TRUE(log.has("No 'results.txt' to send."));
    EXPECT_EQ(recordsoftext(read("results.txt")), recordsoftext(signedrecords(0, 3)));

    UploadSite site;
    write("servers.csv", site.csv());
    platform_removefile("results.txt");
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_NOFILE);
    EXPECT_FALSE(log.hasprefix("Retrying"));
    EXPECT_EQ(site.server.connections(), 0);
}

TEST_F(Send, SampleFileStepsOfTheResultsStore)
{
    std::filesystem::create_directories("samplefiles");
    std::string local = signedrecords(0, 3);
    write("samplefiles/pion.txt", local);
    // Downloaded: two known records (one in other letter case), one new.
    std::string known = signedrecords(1, 2);
    for (size_t at; (at = known.find("<pion>")) != std::string::npos;)
        known.replace(at, 6, "<PION>");
    write("samplefiles/pion.tmp", known + signedrecords(7, 1));
    ASSERT_TRUE(samplemerge("samplefiles/pion.tmp", "samplefiles/pion.txt"));
    EXPECT_EQ(recordsoftext(read("samplefiles/pion.txt")), recordsoftext(local + signedrecords(7, 1)));
    EXPECT_EQ(read("samplefiles/pion.txt").substr(0, local.size()), local);

    // Refreshes that bring the same records again, in binary form (whose lines end
    // in a blank and lose the trailer) or as text, add nothing.
    ASSERT_TRUE(Results_txttobin("samplefiles/pion.txt", "samplefiles/again.bin"));
    std::string merged = read("samplefiles/pion.txt");
    for (const char* again : {"samplefiles/again.bin", "samplefiles/again.bin", "samplefiles/pion.tmp"}) {
        ASSERT_TRUE(samplemerge(again, "samplefiles/pion.txt"));
        EXPECT_EQ(read("samplefiles/pion.txt"), merged) << again;
    }
    // One normal form: letter case, white space and the trailer play no part; a
    // different score, lattice or checksum does.
    Result base = Result_make("A=001;#runs=2;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A0B} trailer", 12.5);
    struct {
        const char* genome;
        const char* text;
        bool same;
    } forms[] = {
        {"#runs=2;a=001;", "12.5000001 (20.0 Mpts) [v4.45] <PION> {0A0B}  ", true},
        {"A=001;#runs=2;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A0B}", true},
        {"A=001;#runs=3;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A0B}", false},
        {"A=001;#runs=2;", "12.600000 (20.0 Mpts) [v4.45] <pion> {0A0B}", false},
        {"A=001;#runs=2;", "12.500000 (20.0 Mpts) [v4.45] <muon> {0A0B}", false},
        {"A=001;#runs=2;", "12.500000 (20.0 Mpts) [v4.45] <pion> {0A0C}", false},
        {"A=001;#runs=2;", "12.500000 (21.0 Mpts) [v4.45] <pion> {0A0B}", false},
    };
    for (auto& f : forms)
        EXPECT_EQ(recordkey(Result_make(f.genome, f.text, 0)) == recordkey(base), f.same) << f.genome << " " << f.text;

    ASSERT_TRUE(Results_txttobin("samplefiles/pion.txt", "samplefiles/pion.bin"));
    platform_removefile("samplefiles/pion.txt");
    ASSERT_TRUE(samplebintotext("samplefiles/pion.bin", "samplefiles/pion.txt"));
    EXPECT_EQ(recordsoftext(read("samplefiles/pion.txt")), recordsoftext(local + signedrecords(7, 1)));
    sendsetup();
    EXPECT_EQ(samplefilehooks.merge, &samplemerge);
    EXPECT_EQ(samplefilehooks.bintotext, &samplebintotext);
    samplefilehooks = {nullptr, nullptr};
}

// ---------------------------------------------------------------- the program

// The client program copied into the scratch folder (it works in its own folder).
std::string programcopy()
{
    std::filesystem::path from = std::filesystem::path(ZELVAR_BINARY_DIR) / "client" / "zelvar";
    std::filesystem::copy_file(from, "zelvar", std::filesystem::copy_options::overwrite_existing);
    return (std::filesystem::current_path() / "zelvar").string();
}

// Starts the program with arguments; output to "out.log".
pid_t start(const std::string& program, const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = freopen("out.log", "a", stdout);
        (void)out;
        dup2(fileno(stdout), 2);
        FILE* in = freopen("/dev/null", "r", stdin);
        (void)in;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits at most seconds; the exit status, or -1 (killed) when it ran too long.
int finish(pid_t pid, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::string& program, const std::vector<std::string>& args, double seconds = 120)
{
    return finish(start(program, args), seconds);
}

TEST_F(Send, ProgramSendsWithDashS)
{
    UploadSite site;
    std::string program = programcopy();
    write("servers.csv", site.csv());
    write("user.txt", "Tester\r\n");
    // Too short: refused with status 1, nothing sent.
    write("results.txt", signedrecords(0, 5));
    EXPECT_EQ(run(program, {"-s"}), 1);
    EXPECT_NE(read("out.log").find("ManualSend: File too short"), std::string::npos);
    EXPECT_EQ(site.server.connections(), 0);
    // Enough results: sent, status 0.
    std::string text = signedrecords(0, 40);
    write("results.txt", text);
    EXPECT_EQ(run(program, {"-s"}), 0);
    EXPECT_NE(read("out.log").find("Results sent."), std::string::npos);
    EXPECT_EQ(site.received(), recordsoftext(text));
    EXPECT_FALSE(platform_isfile("results.txt"));
}

// The project server that gives the servers list comes from config.txt, or from
// "-project:" for one run.
TEST_F(Send, ProgramFindsTheProjectServerByConfigOrSwitch)
{
    UploadSite site;
    std::string csv = site.csv();
    LoopServer project([&](int fd, const std::string& request) {
        bool list = request.rfind("GET http://", 0) == 0 && request.find("/zelvar/servers.csv HTTP/1.1") != std::string::npos;
        project.send(fd, list ? LoopServer::reply("200 OK", csv) : LoopServer::reply("404 Not Found", ""));
    });
    std::string host = "127.0.0.1:" + std::to_string(project.port());
    std::string program = programcopy();
    write("user.txt", "Tester\r\n");
    std::string text = signedrecords(0, 40);
    write("results.txt", text);
    EXPECT_EQ(run(program, {"-s", "-project:" + host}), 0);
    EXPECT_EQ(project.requests().size(), 1u);
    EXPECT_EQ(site.received(), recordsoftext(text));
    // The switch is for that run only: config.txt still names the default.
    EXPECT_NE(read("config.txt").find("Project server (host name and port): localhost:8080\n"), std::string::npos);

    platform_removefile("servers.csv");
    std::string config = read("config.txt");
    config.replace(config.find("localhost:8080\n"), 15, host + "\n");
    write("config.txt", config);
    std::string more = signedrecords(50, 40);
    write("results.txt", more);
    EXPECT_EQ(run(program, {"-s"}), 0);
    EXPECT_EQ(project.requests().size(), 2u);
    EXPECT_EQ(site.received(), recordsoftext(text + more));
}

TEST_F(Send, ProgramConfiguredOfflineNeverSends)
{
    UploadSite site;
    std::string program = programcopy();
    write("servers.csv", site.csv());
    write("user.txt", "Tester\r\n");
    ASSERT_EQ(run(program, {"-cfg:nonet"}), 0);
    std::string text = signedrecords(0, 60);
    write("results.txt", text);
    ASSERT_EQ(run(program, {"-c", "-once"}), 0);
    EXPECT_EQ(site.server.connections(), 0);
    RecordSet kept = recordsoftext(read("results.txt"));
    for (const std::string& k : recordsoftext(text))
        EXPECT_TRUE(kept.count(k));
    // The same with auto-send switched back on sends them.
    std::string config = read("config.txt");
    std::string off = "Auto-send results ([Y]es, [N]o): N";
    size_t at = config.find(off);
    ASSERT_NE(at, std::string::npos);
    config[at + off.size() - 1] = 'Y';
    write("config.txt", config);
    // The answer announces a newer version: the notice shows, the run ends normally
    // (its thread once aborted the client at exit), and the server's escape codes
    // stay out of the terminal.
    site.answer = "<pre id='signal'>v4.46\x1b]0;owned\x07\nNews \x1b[2J\x9b" "1m\xc2\x9b" "2J here</pre>";
    ASSERT_EQ(run(program, {"-c", "-once"}), 0);
    std::string out = read("out.log");
    EXPECT_NE(out.find("New version v4.46?]0;owned is available from the website!"), std::string::npos) << out;
    EXPECT_NE(out.find("News ?[2J?1m?2J here"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    RecordSet sent = site.received();
    for (const std::string& k : recordsoftext(text))
        EXPECT_TRUE(sent.count(k));
}

// An upload server that takes the request and never answers.
struct StalledSite {
    LoopServer server;
    StalledSite()
        : server([this](int fd, const std::string&) {
              // Until the client goes away (or 30 s pass).
              for (int i = 0; i < 600 && !server.stopping(); i++) {
                  pollfd p{fd, POLLIN, 0};
                  char c;
                  if (poll(&p, 1, 50) == 1 && recv(fd, &c, 1, 0) <= 0)
                      break;
              }
          })
    {
    }
    std::string csv() const { return "127.0.0.1:" + std::to_string(server.port()) + ",user,pass\n"; }
    // Waits (bounded) until an upload after the first `before` ones has arrived.
    bool uploading(size_t before)
    {
        for (int i = 0; i < 400 && server.requests().size() <= before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return server.requests().size() > before;
    }
};

// Every record the folder holds: the results file and the upload files left behind.
RecordSet recordsheld()
{
    RecordSet have = recordsoftext(read("results.txt"));
    for (const std::string& f : leftovers())
        if (f.size() > 4 && f.substr(f.size() - 4) == ".txt")
            for (const std::string& k : recordsoftext(read(f.c_str())))
                have.insert(k);
    return have;
}

// A server that never answers holds a send no longer than its deadlines, per
// attempt and in all, and the records stay.
TEST_F(Send, StalledServerIsGivenUpAtTheDeadline)
{
    StalledSite stalled;
    write("servers.csv", stalled.csv());
    std::string text = signedrecords(0, 30);
    write("results.txt", text);
    sendsettings.deadline = 1;
    sendsettings.total = 2.5;
    MessageLog log;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sendresultsfile("results.txt", "Tester"), SEND_FAILED);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 20); // generous for a busy machine; ten attempts of 30 s waits without the deadlines
    EXPECT_TRUE(log.has("Sending took too long; the results are kept for the next send."));
    EXPECT_TRUE(log.has("Currently offline.  Will try again later."));
    EXPECT_GE(stalled.server.requests().size(), 2u);
    EXPECT_EQ(recordsoftext(read("results.txt")), recordsoftext(text));
    EXPECT_TRUE(leftovers().empty());
}

// A server that stalls mid-upload: SIGTERM (and SIGINT, SIGHUP) ends the send at
// once with every record kept; a client killed there strands its records in the
// upload file, and the next "-s" sends them with the rest.
TEST_F(Send, StalledUploadStopsOnRequestAndTheNextStartSendsWhatWasPending)
{
    StalledSite stalled;
    std::string program = programcopy();
    write("servers.csv", stalled.csv());
    write("user.txt", "Tester\r\n");
    std::string text = signedrecords(0, 40);
    write("results.txt", text);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        size_t before = stalled.server.requests().size();
        pid_t pid = start(program, {"-s"});
        ASSERT_TRUE(stalled.uploading(before));
        auto t0 = std::chrono::steady_clock::now();
        kill(pid, sig);
        // The send would otherwise wait for its deadline; generous for a busy machine.
        EXPECT_EQ(finish(pid, 20), 0);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20);
        EXPECT_EQ(recordsoftext(read("results.txt")), recordsoftext(text));
        EXPECT_TRUE(leftovers().empty());
    }
    EXPECT_NE(read("out.log").find("Send stopped; the results are kept for the next send."), std::string::npos);

    // Killed outright mid-upload: the records wait in the upload file.
    size_t before = stalled.server.requests().size();
    pid_t pid = start(program, {"-s"});
    ASSERT_TRUE(stalled.uploading(before));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(recordsheld(), recordsoftext(text));
    ASSERT_FALSE(leftovers().empty());

    // More results came meanwhile; the next send takes both.
    std::string later = signedrecords(100, 20);
    platform_appendfile("results.txt", later.data(), later.size());
    UploadSite site;
    write("servers.csv", site.csv());
    EXPECT_EQ(run(program, {"-s"}), 0);
    EXPECT_NE(read("out.log").find("Results of an interrupted send ('"), std::string::npos);
    EXPECT_EQ(site.received(), recordsoftext(text + later));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(platform_isfile("results.txt"));
}

TEST_F(Send, KilledWhileSendingLosesNoRecord)
{
    UploadSite site;
    site.delayms = 100;
    std::string program = programcopy();
    write("servers.csv", site.csv());
    write("user.txt", "Tester\r\n");
    std::mt19937 random(12345);
    // One full send first: its length sets the range of the kill moments.
    std::string text = signedrecords(0, 2200);
    write("results.txt", text);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run(program, {"-s"}), 0);
    double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(site.received(), recordsoftext(text));

    for (int round = 0; round < 8; round++) {
        {
            std::lock_guard<std::mutex> hold(site.lock);
            site.uploads.clear();
        }
        for (const std::string& f : leftovers())
            platform_removefile(f.c_str());
        text = signedrecords(round * 10000, 2200);
        write("results.txt", text);
        pid_t pid = start(program, {"-s"});
        double at = std::uniform_real_distribution<double>(0, whole)(random);
        std::this_thread::sleep_for(std::chrono::duration<double>(at));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        // Every record is in the results file, in an upload file left behind, or at the server.
        RecordSet have = recordsoftext(read("results.txt"));
        for (const std::string& f : leftovers())
            if (f.size() > 4 && f.substr(f.size() - 4) == ".txt")
                for (const std::string& k : recordsoftext(read(f.c_str())))
                    have.insert(k);
        for (const std::string& k : site.received())
            have.insert(k);
        for (const std::string& k : recordsoftext(text))
            ASSERT_TRUE(have.count(k)) << "round " << round << " killed after " << at << " s lost " << k;
    }
}

} // namespace
