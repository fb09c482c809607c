// bench_campaign: verified uploads per second of one campaign's servers over
// loopback, every commit synced to disk, in one run:
// - one server on SQLite (the default), and one, two and four server processes
//   on one PostgreSQL database (a cluster of this run's own, synced commits);
// - 8 and 64 clients, each sending results files of 50 fresh signed records back
//   to back, spread over the servers in turn; an upload counts when its answer
//   says all 50 were accepted;
// - meanwhile a reader fetches the first server's status page every 50 ms: its
//   median and slowest answer.
// The ratios compare with the one PostgreSQL server and with SQLite of the same run.
//   bench_campaign [--seconds S] (default 3 per measurement) [--share N] (the
//   servers' --share: best records in every upload answer; default theirs)
#include "core/messages.h"
#include "lattice/checksum.h"
#include "lattice/latticelist.h"
#include "bench/loopexchange.h"
#include "net/http.h"
#include "platform/files.h"
#include "platform/process.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tests/server/pgcluster.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int RECORDS = 50;
using Clock = std::chrono::steady_clock;

std::string readfile(const std::string& path)
{
    std::string s;
    platform_readwhole(path.c_str(), s);
    return s;
}

// The body of upload number n: RECORDS fresh signed records of lattice pion.
std::string uploadbody(int n)
{
    std::string data;
    char text[96];
    for (int i = 0; i < RECORDS; i++) {
        snprintf(text, sizeof text, "a=%03d;b=%03d;c=%03d;d=%03d;", n % 1000, n / 1000 % 1000, n / 1000000 % 1000, i);
        Genome g = Genome_parse(text, false);
        Result r = Result_newline(&g, 10 + i * 0.01, 20, "v4.45", "pion", "", resultformat_client(), resultchecksum);
        data += r.genome + "\r\n" + r.text + "\r\n";
    }
    return "--ZelvarBench\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\nv4.4x\r\n"
           "--ZelvarBench\r\nContent-Disposition: form-data; name=\"data\"; filename=\"20240101-120000-AbCd9-u"
        + std::to_string(n % 64) + ".txt\"\r\n\r\n" + data + "\r\n--ZelvarBench--\r\n";
}

std::string postrequest(const std::string& body)
{
    return "POST /zelvar/uploadresults.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nContent-Type: multipart/form-data; boundary=ZelvarBench\r\n\r\n" + body;
}

struct ServerProcess {
    int pid = -1;
    int port = 0;
};

// Starts zelvar-server on data folder n (made with the lattice) and the database.
std::string shareoption; // --share of the servers, "" for their default

ServerProcess startserver(int n, const std::string& database, const std::string& lattice, const std::string& source)
{
    std::string site = "site" + std::to_string(n);
    for (const std::string& f : {site, site + "/lattices", site + "/datafiles"})
        platform_makefolder(f.c_str());
    platform_replacefile((site + "/lattices/pion.txt").c_str(), lattice.data(), lattice.size());
    platform_replacefile((site + "/datafiles/pions_ta_8gev_piplus.csv").c_str(), source.data(), source.size());
    std::string out = "server" + std::to_string(n) + ".txt";
    platform_removefile(out.c_str());
    ServerProcess p;
    std::vector<std::string> argv = {ZELVAR_SERVER_PROGRAM, "--data", site, "--port", "0", "--log", "", "--database",
                                     database, "--max-per-address", "1000"};
    if (!shareoption.empty())
        argv.insert(argv.end(), {"--share", shareoption});
    p.pid = platform_spawn(argv, nullptr, out.c_str());
    const std::string marker = "listening on http://127.0.0.1:";
    for (auto until = Clock::now() + std::chrono::seconds(60); p.pid > 0 && p.port == 0 && Clock::now() < until;) {
        std::string text = readfile(out);
        size_t at = text.find(marker);
        if (at != std::string::npos && text.find("/zelvar/", at) != std::string::npos)
            p.port = atoi(text.c_str() + at + marker.size());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (p.port == 0)
        fprintf(stderr, "bench_campaign: zelvar-server did not start: %s\n", readfile(out).c_str());
    return p;
}

void stopserver(const ServerProcess& p)
{
    if (p.pid <= 0)
        return;
    kill(p.pid, SIGTERM);
    if (!platform_waitchild(p.pid, 20000, nullptr)) {
        kill(p.pid, SIGKILL);
        platform_waitchild(p.pid, 10000, nullptr);
    }
}

struct Measure {
    double uploads = 0;   // verified uploads per second
    int bad = 0;          // answers that did not account for every record
    double median = 0, slowest = 0; // status page, ms
    bool ran = false;
};

// clients send uploads from the pool (next .. pool end) for the given seconds.
Measure measure(const std::vector<ServerProcess>& servers, int clients, const std::vector<std::string>& pool,
                std::atomic<size_t>* next, double seconds)
{
    Measure m;
    std::atomic<int> good{0}, bad{0};
    std::atomic<bool> stop{false};
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++)
        threads.emplace_back([&, c] {
            int port = servers[(size_t)c % servers.size()].port;
            while (!stop) {
                size_t k = (*next)++;
                if (k >= pool.size())
                    return;
                std::string answer = exchange(port, pool[k]);
                if (answer.compare(0, 12, "HTTP/1.1 200") == 0
                    && answer.find(std::to_string(RECORDS) + " results accepted, 0 rejected") != std::string::npos)
                    good++;
                else
                    bad++;
            }
        });
    std::vector<double> latencies;
    const std::string status = "GET /zelvar/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds) && *next < pool.size()) {
        auto a = Clock::now();
        std::string page = exchange(servers[0].port, status);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        if (page.find("verified results") == std::string::npos)
            bad++;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    m.uploads = good / elapsed;
    m.bad = bad;
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        m.median = latencies[latencies.size() / 2];
        m.slowest = latencies.back();
    }
    m.ran = *next < pool.size();
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 3;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--seconds") == 0)
            seconds = atof(argv[i + 1]);
        else if (strcmp(argv[i], "--share") == 0)
            shareoption = argv[i + 1];
    displaymode = 2;
    signal(SIGPIPE, SIG_IGN);
    std::string why;
    bool missing = false;
    std::string first = pgdatabase(&why, &missing, true); // starts the cluster before this process changes folder
    if (first.empty()) {
        fprintf(stderr, "bench_campaign: no PostgreSQL cluster: %s\n", why.c_str());
        return 1;
    }
    std::string tmpl = platform_tempfolder() + "/zelvar_bench_campaign_XXXXXX";
    if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0)
        return 1;
    // A shipped lattice and a pion source file of the shipped size (3.2 MB), as bench_server.
    std::string lattice = readfile(ZELVAR_SOURCE_DIR "/data/lattices/capture.txt");
    if (lattice.empty())
        lattice = "x = [0 1]\n";
    std::string source;
    for (int i = 0; source.size() < 3200000; i++)
        source += std::to_string(i) + ",0.0012,-0.0031,0.25," + std::to_string(i % 977) + ".5\n";
    for (const char* f : {"lattices", "datafiles"})
        platform_makefolder(f);
    platform_replacefile("lattices/pion.txt", lattice.data(), lattice.size());
    platform_replacefile("datafiles/pions_ta_8gev_piplus.csv", source.data(), source.size());
    freelatticecache();
    checksum_setcaching(true);

    // Fresh records for every measurement: a pool made before the clocks start.
    const size_t poolsize = (size_t)(seconds * 9000) + 2000;
    auto s0 = Clock::now();
    std::vector<std::string> pool;
    pool.reserve(poolsize);
    for (size_t k = 0; k < poolsize; k++)
        pool.push_back(postrequest(uploadbody((int)k)));
    printf("bench_campaign: %zu uploads of %d records signed in %.1f s; %.1f s per measurement\n", poolsize, RECORDS,
           std::chrono::duration<double>(Clock::now() - s0).count(), seconds);

    struct Setup {
        const char* name;
        int servers;
        bool postgresql;
    } setups[] = {{"SQLite, 1 server", 1, false},
                  {"PostgreSQL, 1 server", 1, true},
                  {"PostgreSQL, 2 servers", 2, true},
                  {"PostgreSQL, 4 servers", 4, true}};
    const int clientcounts[] = {8, 64};
    Measure results[4][2];
    int site = 0;
    for (int s = 0; s < 4; s++) {
        std::string database = setups[s].postgresql ? (s == 1 ? first : pgdatabase(&why, &missing, true))
                                                    : "zelvar-server-" + std::to_string(s) + ".db";
        if (database.empty()) {
            fprintf(stderr, "bench_campaign: %s\n", why.c_str());
            return 1;
        }
        std::vector<ServerProcess> servers;
        for (int n = 0; n < setups[s].servers; n++)
            servers.push_back(startserver(site++, database, lattice, source));
        bool up = true;
        for (const ServerProcess& p : servers)
            up = up && p.port > 0;
        // Every measurement takes records no server has seen.
        for (int c = 0; c < 2 && up; c++) {
            std::atomic<size_t> next{0};
            results[s][c] = measure(servers, clientcounts[c], pool, &next, seconds);
            // The pool is used again by the next measurement on a fresh database only.
            if (c == 0) {
                for (const ServerProcess& p : servers)
                    stopserver(p);
                servers.clear();
                database = setups[s].postgresql ? pgdatabase(&why, &missing, true)
                                                : "zelvar-server-" + std::to_string(s) + "b.db";
                for (int n = 0; n < setups[s].servers; n++)
                    servers.push_back(startserver(site++, database, lattice, source));
                for (const ServerProcess& p : servers)
                    up = up && p.port > 0;
            }
        }
        for (const ServerProcess& p : servers)
            stopserver(p);
    }

    printf("\n%-24s %8s %14s %10s %12s %12s %6s\n", "", "clients", "verified up/s", "vs 1 PG", "vs SQLite",
           "status ms", "bad");
    for (int c = 0; c < 2; c++)
        for (int s = 0; s < 4; s++) {
            const Measure& m = results[s][c];
            char status[32];
            snprintf(status, sizeof status, "%.1f/%.0f", m.median, m.slowest);
            printf("%-24s %8d %14.0f %10.2f %12.2f %12s %6d%s\n", setups[s].name, clientcounts[c], m.uploads,
                   results[1][c].uploads > 0 ? m.uploads / results[1][c].uploads : 0,
                   results[0][c].uploads > 0 ? m.uploads / results[0][c].uploads : 0, status, m.bad,
                   m.ran ? "" : "  (pool used up: raise the pool)");
        }
    printf("(status ms: median/slowest of the status page fetched every 50 ms meanwhile)\n");
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        printf("load average at the end: %.1f\n", load[0]);
    if (chdir("/") == 0) {
        std::string rm = "rm -rf '" + tmpl + "'";
        if (system(rm.c_str()) != 0)
            fprintf(stderr, "bench_campaign: cannot remove %s\n", tmpl.c_str());
    }
    return 0;
}
