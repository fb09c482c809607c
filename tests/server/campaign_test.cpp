// Several zelvar-server processes on one PostgreSQL database, each with a data
// folder of its own, driven by the client's own upload code over loopback.
#include "lattice/checksum.h"
#include "lattice/latticelist.h"
#include "net/http.h"
#include "platform/files.h"
#include "platform/process.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tests/net/loopserver.h"
#include "tests/server/pgcluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

const char* const SERVER = ZELVAR_BINARY_DIR "/server/zelvar-server";
const char* const PION = "x = [0 1]\n";

std::string read(const std::string& path)
{
    std::string s;
    platform_readwhole(path.c_str(), s);
    return s;
}

void write(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(platform_replacefile(path.c_str(), text.data(), text.size())) << path;
}

// Upload k: 20 signed records of lattice pion, genomes a=k;b=0..19;.
std::string uploadtext(int k)
{
    std::string text;
    char genome[64];
    for (int b = 0; b < 20; b++) {
        snprintf(genome, sizeof genome, "a=%03d;b=%03d;", k, b);
        Genome g = Genome_parse(genome, false);
        Result r = Result_newline(&g, k + b / 100.0, 20, "v4.45", "pion", "", resultformat_client(), resultchecksum);
        text += r.genome + "\r\n" + r.text + "\r\n";
    }
    return text;
}

// The files of uploads 0 .. n-1, "up<k>.txt". Signing reads the lattice with the
// client's process-wide reader: one thread makes them all before any is sent.
void makeuploads(int n)
{
    for (int k = 0; k < n; k++)
        write("up" + std::to_string(k) + ".txt", uploadtext(k));
}

// A server process on the data folder "site<N>" of the test's folder.
struct Server {
    int pid = -1;
    std::string base; // http://127.0.0.1:PORT
    std::string out;  // its output file

    // False when it did not report its port within 60 s (a sanitised build on a loaded machine starts slowly).
    bool start(int n, const std::string& database)
    {
        out = "server" + std::to_string(n) + ".txt";
        platform_removefile(out.c_str());
        pid = platform_spawn({SERVER, "--data", "site" + std::to_string(n), "--port", "0", "--database", database,
                              "--max-per-address", "1000"},
                             nullptr, out.c_str());
        const std::string marker = "listening on http://127.0.0.1:";
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             pid > 0 && std::chrono::steady_clock::now() < until;) {
            std::string text = read(out);
            size_t at = text.find(marker);
            if (at != std::string::npos && text.find("/zelvar/", at) != std::string::npos) {
                base = "http://127.0.0.1:" + std::to_string(atoi(text.c_str() + at + marker.size()));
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
    ~Server() { stop(); }
    // Sends upload k (made by makeuploads) as user; true when the answer accounts for all 20 records.
    bool upload(int k, const std::string& user)
    {
        std::string path = "up" + std::to_string(k) + ".txt";
        std::string response;
        bool ok = httppostfile(path.c_str(), ("v4.4x/20240101-120000-AbCd9-" + user + ".txt").c_str(),
                               (base + "/zelvar/uploadresults.php").c_str(), "Zelvar", &response, nullptr, 30);
        return ok && response.find("20 results accepted") != std::string::npos
            && response.find("0 rejected") != std::string::npos;
    }
    std::string get(const std::string& path)
    {
        std::string body;
        EXPECT_TRUE(httpget((base + path).c_str(), &body, 20)) << path;
        return body;
    }
};

class Campaign : public ::testing::Test {
protected:
    void SetUp() override
    {
        PG_DATABASE_OR_SKIP(database);
        proxyset(nullptr, 0);
        for (const char* f : {"lattices", "site0", "site0/lattices", "site1", "site1/lattices", "site2", "site2/lattices"})
            platform_makefolder(f);
        for (const char* f : {"lattices/pion.txt", "site0/lattices/pion.txt", "site1/lattices/pion.txt",
                              "site2/lattices/pion.txt"})
            write(f, PION);
        freelatticecache();
    }
    // Rows per genome prefix "a=KKK;" in the results table.
    std::map<std::string, int> rowsperupload()
    {
        std::map<std::string, int> rows;
        PGconn* c = PQconnectdb(database.c_str());
        PGresult* r = PQexec(c, "SELECT substr(genome, 1, 6), count(*) FROM results GROUP BY 1");
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
        for (int i = 0; i < PQntuples(r); i++)
            rows[PQgetvalue(r, i, 0)] = atoi(PQgetvalue(r, i, 1));
        PQclear(r);
        PQfinish(c);
        return rows;
    }
    ScratchFolder dir;
    std::string database;
};

std::string prefix(int k)
{
    char text[16];
    snprintf(text, sizeof text, "a=%03d;", k);
    return text;
}

// Two servers take the same uploads at the same time, one from alice, one from
// bob; one server is killed with SIGKILL in the middle. Every upload that either
// acknowledged is stored whole, none twice, and each result is credited once;
// the other server's status page and the restarted server's sample file show
// the whole campaign.
TEST_F(Campaign, TwoServersStoreEachResultOnceAndLoseNothingToAKill)
{
    makeuploads(300);
    Server a, b;
    ASSERT_TRUE(a.start(0, database)) << read(a.out);
    ASSERT_TRUE(b.start(1, database)) << read(b.out);
    std::mutex acklock;
    std::set<int> acked;        // uploads acknowledged by either server
    std::atomic<int> onkilled{0}, onsurvivor{0};
    std::atomic<bool> killed{false};
    auto sender = [&](Server* s, const char* user, std::atomic<int>* count, int from, bool survivor) {
        for (int k = from; k < from + 300; k++) {
            if (killed && !survivor)
                return;
            if (!s->upload(k % 300, user)) {
                if (!killed || survivor)
                    ADD_FAILURE() << user << " upload " << k % 300 << " not acknowledged by a running server";
                return;
            }
            std::lock_guard<std::mutex> hold(acklock);
            acked.insert(k % 300);
            (*count)++;
        }
    };
    // Two senders per server; each pair goes through the same uploads from
    // different starting points, so the same records reach both servers at once.
    std::vector<std::thread> threads;
    threads.emplace_back(sender, &a, "alice", &onkilled, 0, false);
    threads.emplace_back(sender, &a, "alice", &onkilled, 150, false);
    threads.emplace_back(sender, &b, "bob", &onsurvivor, 0, true);
    threads.emplace_back(sender, &b, "bob", &onsurvivor, 150, true);
    for (int i = 0; i < 2400 && onkilled < 10; i++) // at most 60 s on a busy machine
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    killed = true;
    a.stop(SIGKILL);
    for (std::thread& t : threads)
        t.join();
    ASSERT_GE(onkilled, 10);

    std::map<std::string, int> rows = rowsperupload();
    int64_t total = 0;
    for (const auto& [upload, n] : rows) {
        EXPECT_EQ(n, 20) << upload; // whole, and once
        total += n;
    }
    for (int k : acked)
        EXPECT_EQ(rows[prefix(k)], 20) << "acknowledged upload " << k;
    EXPECT_EQ(rows.size(), 300u); // the survivor went through every upload

    // Credit: each result once, to whoever stored it first.
    std::string page = b.get("/zelvar/");
    EXPECT_NE(page.find("<p>" + std::to_string(total) + " verified results."), std::string::npos) << page;
    EXPECT_NE(page.find("<td>pion</td><td>" + std::to_string(total) + "</td><td>299.190000</td>"), std::string::npos)
        << page;
    int64_t credited = 0;
    for (const char* user : {"alice", "bob"}) {
        size_t at = page.find(std::string("<td>") + user + "</td><td>");
        if (at != std::string::npos)
            credited += atoll(page.c_str() + at + strlen(user) + 13);
    }
    EXPECT_EQ(credited, total) << page;

    // Restarted on its own folder, the killed server serves what the other stored.
    ASSERT_TRUE(a.start(0, database)) << read(a.out);
    std::string sample = a.get("/zelvar/samplefiles/pion_100.txt");
    EXPECT_EQ(sample.substr(0, 13), "a=299;b=019;\r");
    ASSERT_TRUE(a.upload(299, "carol"));
    EXPECT_NE(a.get("/zelvar/").find("<p>" + std::to_string(total) + " verified results."), std::string::npos);
}

// A server whose lattice folder differs from that of another server of the
// campaign does not start, and says which lattice differs and how to mend it; a
// database that cannot be reached is named without its password.
TEST_F(Campaign, ServersWithOtherLatticesOrNoDatabaseDoNotStart)
{
    makeuploads(1);
    Server a;
    ASSERT_TRUE(a.start(0, database)) << read(a.out);
    write("site2/lattices/pion.txt", "x = [0 2]\n");
    write("site2/lattices/muon.txt", "y = [0 2]\n");
    struct Case {
        std::string database;
        const char* text;
        const char* hidden;
    } cases[] = {
        {database, "'pion' (other contents) 'muon' (missing there)", nullptr},
        {"postgresql://zelvar:s3cret@127.0.0.1:1/none", "cannot open the database 'postgresql://zelvar@127.0.0.1:1/none'",
         "s3cret"},
    };
    for (const Case& c : cases) {
        platform_removefile("err.txt");
        int child = platform_spawn({SERVER, "--data", "site2", "--port", "0", "--database", c.database}, nullptr, "err.txt");
        int status = -1;
        ASSERT_TRUE(platform_waitchild(child, 60000, &status)) << c.text;
        EXPECT_EQ(status, 1) << c.text;
        std::string err = read("err.txt");
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find("\n"), std::string::npos) << err;
        if (c.hidden) {
            EXPECT_EQ(err.find(c.hidden), std::string::npos) << err;
        }
    }
    // The same folder as the running server's: it starts.
    write("site2/lattices/pion.txt", PION);
    platform_removefile("site2/lattices/muon.txt");
    Server c;
    EXPECT_TRUE(c.start(2, database)) << read(c.out);
}

} // namespace
