// The project server under load over loopback, every commit synced to disk:
// - 100 clients each upload a results file of 50 signed records at the same moment;
// - 8 clients upload such files back to back, against references measured in the
//   same run (the same 8 clients fetching the servers list, the server's HTTP floor
//   on this machine now; one client uploading alone), so that the ratios stay
//   meaningful on a shared machine;
// - 8 and 64 clients uploading back to back while the status page is fetched;
// - a lock-out attempt (slow uploads and unread answers from four addresses)
//   while a fifth fetches the status page and uploads;
// - the checks alone, in process, on 1 thread and on 8.
// Every upload must be answered with all 50 accepted.
#include "core/messages.h"
#include "lattice/checksum.h"
#include "lattice/latticelist.h"
#include "bench/loopexchange.h"
#include "net/http.h"
#include "platform/files.h"
#include "platform/process.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "server/checkupload.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int CLIENTS = 100;
const int RECORDS = 50;

std::string readfile(const std::string& path)
{
    std::string s;
    platform_readwhole(path.c_str(), s);
    return s;
}

// A scratch folder with the lattice for signing and the server's data folder, and
// the server running on it.
struct Site {
    std::string dir;
    int pid = -1;
    int port = 0;
    Site()
    {
        displaymode = 2;
        std::string tmpl = platform_tempfolder() + "/zelvar_bench_server_XXXXXX";
        dir = mkdtemp(tmpl.data()) ? tmpl : ".";
        if (chdir(dir.c_str()) != 0)
            return;
        // A shipped lattice, so that each upload pays for reading and digesting a real one.
        std::string lattice = readfile(ZELVAR_SOURCE_DIR "/data/lattices/capture.txt");
        if (lattice.empty())
            lattice = "x = [0 1]\n";
        for (const char* f : {"lattices", "site", "site/lattices", "datafiles", "site/datafiles"})
            platform_makefolder(f);
        // A pion source file of the shipped size (3.2 MB), named by the lattice: each
        // record's signature covers its digest.
        std::string source;
        for (int i = 0; source.size() < 3200000; i++)
            source += std::to_string(i) + ",0.0012,-0.0031,0.25," + std::to_string(i % 977) + ".5\n";
        for (const char* f : {"datafiles/pions_ta_8gev_piplus.csv", "site/datafiles/pions_ta_8gev_piplus.csv"})
            platform_replacefile(f, source.data(), source.size());
        platform_replacefile("lattices/pion.txt", lattice.data(), lattice.size());
        platform_replacefile("site/lattices/pion.txt", lattice.data(), lattice.size());
        freelatticecache();
        // The clients here sign tens of thousands of records: the data file is digested once.
        checksum_setcaching(true);
        // Every client here comes from 127.0.0.1: the per-address bound is raised to let 100 in.
        pid = platform_spawn({ZELVAR_SERVER_PROGRAM, "--data", "site", "--port", "0", "--log", "", "--max-per-address", "1000"}, nullptr,
                             "server-out.txt");
        const std::string marker = "listening on http://127.0.0.1:";
        for (int i = 0; i < 200 && port == 0; i++) {
            std::string out = readfile("server-out.txt");
            size_t at = out.find(marker);
            if (at != std::string::npos && out.find("/zelvar/", at) != std::string::npos)
                port = atoi(out.c_str() + at + marker.size());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Site()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            platform_waitchild(pid, 10000, nullptr);
        }
        for (const char* f : {"lattices/pion.txt", "site/lattices/pion.txt", "datafiles/pions_ta_8gev_piplus.csv",
                              "site/datafiles/pions_ta_8gev_piplus.csv", "site/zelvar-server.db",
                              "site/zelvar-server.db-wal", "site/zelvar-server.db-shm", "server-out.txt"})
            platform_removefile(f);
        for (const char* f : {"lattices", "datafiles", "site/lattices", "site/datafiles", "site"})
            rmdir(f);
        if (chdir("/") == 0)
            rmdir(dir.c_str());
    }
};

// One server for every benchmark of the run.
Site& site()
{
    static Site s;
    return s;
}

// The whole multipart POST of one file of RECORDS fresh signed records.
std::string uploadrequest(int port, int upload)
{
    std::string data;
    char text[96];
    for (int i = 0; i < RECORDS; i++) {
        snprintf(text, sizeof text, "a=%03d;b=%03d;c=%03d;d=%03d;", upload % 1000, upload / 1000 % 1000,
                 upload / 1000000 % 1000, i);
        Genome g = Genome_parse(text, false);
        Result r = Result_newline(&g, 10 + i * 0.01, 20, "v4.45", "pion", "", resultformat_client(), resultchecksum);
        data += r.genome + "\r\n" + r.text + "\r\n";
    }
    std::string body = "--ZelvarBench\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\nv4.4x\r\n"
                       "--ZelvarBench\r\nContent-Disposition: form-data; name=\"data\"; filename=\"20240101-120000-AbCd9-u"
        + std::to_string(upload % CLIENTS) + ".txt\"\r\n\r\n" + data + "\r\n--ZelvarBench--\r\n";
    return "POST /zelvar/uploadresults.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nContent-Type: multipart/form-data; boundary=ZelvarBench\r\n\r\n" + body;
}

// True when the upload's answer reports all records accepted.
bool send(int port, const std::string& request)
{
    std::string response = exchange(port, request);
    return response.compare(0, 12, "HTTP/1.1 200") == 0
        && response.find(std::to_string(RECORDS) + " results accepted, 0 rejected") != std::string::npos;
}

// Runs job(c, k) for k = 0 .. each-1 on each of clients threads c; seconds taken.
template <class Job>
double concurrently(int clients, int each, Job job)
{
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++)
        threads.emplace_back([&, c] {
            for (int k = 0; k < each; k++)
                job(c, k);
        });
    for (std::thread& t : threads)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HundredClientsUpload(benchmark::State& state)
{
    Site& site = ::site();
    if (site.port == 0) {
        state.SkipWithError("zelvar-server did not start");
        return;
    }
    static int next = 0;
    int failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> requests;
        for (int c = 0; c < CLIENTS; c++)
            requests.push_back(uploadrequest(site.port, next++));
        std::atomic<int> bad{0};
        std::vector<std::thread> clients;
        state.ResumeTiming();
        for (int c = 0; c < CLIENTS; c++)
            clients.emplace_back([&, c] {
                if (!send(site.port, requests[(size_t)c]))
                    bad++;
            });
        for (std::thread& t : clients)
            t.join();
        failed += bad;
    }
    if (failed)
        state.SkipWithError((std::to_string(failed) + " uploads not answered correctly").c_str());
    state.counters["uploads/s"] = benchmark::Counter((double)state.iterations() * CLIENTS, benchmark::Counter::kIsRate);
    state.counters["records/s"] =
        benchmark::Counter((double)state.iterations() * CLIENTS * RECORDS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HundredClientsUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// 8 clients, 25 uploads each per iteration, against two references of the same
// run: the same 8 clients fetching the servers list as often (the HTTP floor), and
// one client uploading 25 files back to back (no concurrency: each upload waits
// for its own checks and its own synced commit). Counters: uploads/s, the
// references, their ratios, and the load average of the machine at the end.
void BM_EightClientsUpload(benchmark::State& state)
{
    const int clients = 8, each = 25;
    Site& s = site();
    if (s.port == 0) {
        state.SkipWithError("zelvar-server did not start");
        return;
    }
    static int next = 1000000;
    const std::string listrequest = "GET /zelvar/servers.csv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    double uploadtime = 0, reftime = 0, onetime = 0;
    std::atomic<int> bad{0};
    for (auto _ : state) {
        std::vector<std::string> requests;
        for (int i = 0; i < (clients + 1) * each; i++)
            requests.push_back(uploadrequest(s.port, next++));
        reftime += concurrently(clients, each, [&](int, int) {
            if (exchange(s.port, listrequest).compare(0, 12, "HTTP/1.1 200") != 0)
                bad++;
        });
        onetime += concurrently(1, each, [&](int, int k) {
            if (!send(s.port, requests[(size_t)(clients * each + k)]))
                bad++;
        });
        double t = concurrently(clients, each, [&](int c, int k) {
            if (!send(s.port, requests[(size_t)(c * each + k)]))
                bad++;
        });
        uploadtime += t;
        state.SetIterationTime(t);
    }
    if (bad)
        state.SkipWithError((std::to_string(bad.load()) + " requests not answered correctly").c_str());
    double n = (double)state.iterations() * clients * each;
    state.counters["uploads/s"] = n / uploadtime;
    state.counters["ref GET/s"] = n / reftime;
    state.counters["upload/GET"] = reftime / uploadtime;
    state.counters["1 client/s"] = n / clients / onetime;
    state.counters["8 clients/1"] = clients * onetime / uploadtime;
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        state.counters["load"] = load[0];
}
// The server's checks alone, in this process against the same lattice and data
// file: 50-record uploads verified on 1 thread and on 8 at once. The ratio shows
// that nothing serialises them.
void BM_VerifyUploads(benchmark::State& state)
{
    Site& s = site();
    if (s.port == 0) {
        state.SkipWithError("zelvar-server did not start");
        return;
    }
    std::vector<std::string> files;
    for (int i = 0; i < 64; i++) {
        std::string request = uploadrequest(s.port, 2000000 + i);
        size_t start = request.find("\r\n\r\n", request.find("filename=")) + 4;
        files.push_back(request.substr(start, request.rfind("\r\n--ZelvarBench--") - start));
    }
    const int each = 40;
    double one = 0, eight = 0;
    std::atomic<int> bad{0};
    for (auto _ : state) {
        auto job = [&](int c, int k) {
            if (checkupload(files[(size_t)(c * 7 + k) % files.size()]).accepted.size() != RECORDS)
                bad++;
        };
        one += concurrently(1, each, job);
        double t = concurrently(8, each, job);
        eight += t;
        state.SetIterationTime(t);
    }
    if (bad)
        state.SkipWithError((std::to_string(bad.load()) + " uploads not verified").c_str());
    double n = (double)state.iterations() * each;
    state.counters["1 thread/s"] = n / one;
    state.counters["8 threads/s"] = 8 * n / eight;
    state.counters["scaling"] = 8 * one / eight;
}
BENCHMARK(BM_VerifyUploads)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

BENCHMARK(BM_EightClientsUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// Seconds of one exchange.
double timed(int port, const std::string& request, std::string* response)
{
    auto t0 = std::chrono::steady_clock::now();
    *response = exchange(port, request);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

const char STATUS_REQUEST[] = "GET /zelvar/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// N clients (8, 64) upload back to back, every upload verified and stored, while
// one more fetches the status page every 20 ms: uploads/s, and the page's median
// and worst latency meanwhile against its latency on the idle server (same run).
void BM_ClientsUploadWithStatusPage(benchmark::State& state)
{
    const int clients = (int)state.range(0), each = 1600 / clients;
    Site& s = site();
    if (s.port == 0) {
        state.SkipWithError("zelvar-server did not start");
        return;
    }
    static int next = 3000000;
    std::atomic<int> bad{0};
    std::vector<double> idle, busy;
    double uploadtime = 0;
    std::string page;
    for (auto _ : state) {
        for (int i = 0; i < 20; i++) {
            idle.push_back(timed(s.port, STATUS_REQUEST, &page));
            bad += page.find("verified results.") == std::string::npos;
        }
        std::vector<std::string> requests;
        for (int i = 0; i < clients * each; i++)
            requests.push_back(uploadrequest(s.port, next++));
        std::atomic<bool> done{false};
        std::thread probe([&] {
            std::string p;
            while (!done) {
                busy.push_back(timed(s.port, STATUS_REQUEST, &p));
                bad += p.find("verified results.") == std::string::npos;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        double t = concurrently(clients, each, [&](int c, int k) {
            if (!send(s.port, requests[(size_t)(c * each + k)]))
                bad++;
        });
        done = true;
        probe.join();
        uploadtime += t;
        state.SetIterationTime(t);
    }
    if (bad)
        state.SkipWithError((std::to_string(bad.load()) + " requests not answered correctly").c_str());
    state.counters["uploads/s"] = (double)state.iterations() * clients * each / uploadtime;
    state.counters["page ms idle"] = 1000 * percentile(idle, 0.5);
    state.counters["page ms p50"] = 1000 * percentile(busy, 0.5);
    state.counters["page ms max"] = 1000 * percentile(busy, 1.0);
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        state.counters["load"] = load[0];
}
BENCHMARK(BM_ClientsUploadWithStatusPage)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// A connection from the loopback address source.
int connectfrom(const char* source, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons((uint16_t)port);
    if (fd >= 0 && (bind(fd, (sockaddr*)&from, sizeof from) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The lock-out attempt: 64 uploads from three addresses that announce 4 MiB each
// (the whole 256 MiB budget for request data) and send a byte per connection
// every 2 s, and 32 connections from a fourth that ask for a thousand byte ranges
// of a sample file fifty times over and never read. Meanwhile a fifth address
// fetches the status page and uploads: their latencies (the target is under 1 s),
// against the same on the quiet server.
void BM_LockOutAttempt(benchmark::State& state)
{
    Site& s = site();
    if (s.port == 0) {
        state.SkipWithError("zelvar-server did not start");
        return;
    }
    static int next = 4000000;
    std::string ranges = "bytes=0-0";
    for (int i = 1; i < 1000; i++)
        ranges += ",0-" + std::to_string(i);
    std::string greedyrequest;
    for (int k = 0; k < 50; k++)
        greedyrequest += "GET /zelvar/samplefiles/pion_100.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + ranges + "\r\n\r\n";
    const char* const slowfrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<double> quietpage, quietupload, page, upload;
    int bad = 0;
    std::string response;
    for (auto _ : state) {
        for (int i = 0; i < 5; i++) {
            quietpage.push_back(timed(s.port, STATUS_REQUEST, &response));
            quietupload.push_back(timed(s.port, uploadrequest(s.port, next++), &response));
        }
        std::vector<int> fds;
        for (int i = 0; i < 64; i++) {
            int fd = connectfrom(slowfrom[i % 3], s.port);
            std::string head = "POST /zelvar/uploadresults.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\n"
                               "Content-Type: multipart/form-data; boundary=ZelvarBench\r\n\r\n--ZelvarBench\r\n";
            if (fd >= 0 && ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0)
                fds.push_back(fd);
        }
        std::vector<int> slow = fds;
        for (int i = 0; i < 32; i++) {
            int fd = connectfrom("127.0.0.5", s.port);
            if (fd < 0)
                continue;
            int small = 4096;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            ssize_t n = ::send(fd, greedyrequest.data(), greedyrequest.size(), MSG_NOSIGNAL);
            (void)n;
            fds.push_back(fd);
        }
        for (int round = 0; round < 10; round++) { // 10 s, a byte per slow upload every 2 s
            if (round % 2 == 0)
                for (int fd : slow)
                    (void)::send(fd, "x", 1, MSG_NOSIGNAL);
            auto t0 = std::chrono::steady_clock::now();
            int fd = connectfrom("127.0.0.6", s.port);
            std::string req = STATUS_REQUEST;
            if (fd >= 0) {
                (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
                std::string got;
                char buffer[4096];
                int n;
                while ((n = tcpreceive(fd, buffer, sizeof buffer, 30)) > 0)
                    got.append(buffer, (size_t)n);
                close(fd);
                bad += got.find("verified results.") == std::string::npos;
            } else
                bad++;
            page.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            std::string request = uploadrequest(s.port, next++);
            t0 = std::chrono::steady_clock::now();
            fd = connectfrom("127.0.0.6", s.port);
            if (fd >= 0) {
                (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                std::string got;
                char buffer[4096];
                int n;
                while ((n = tcpreceive(fd, buffer, sizeof buffer, 30)) > 0)
                    got.append(buffer, (size_t)n);
                close(fd);
                bad += got.find(std::to_string(RECORDS) + " results accepted, 0 rejected") == std::string::npos;
            } else
                bad++;
            upload.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        for (int fd : fds)
            close(fd);
    }
    if (bad)
        state.SkipWithError((std::to_string(bad) + " genuine requests not answered correctly").c_str());
    state.counters["page ms quiet"] = 1000 * percentile(quietpage, 0.5);
    state.counters["page ms max"] = 1000 * percentile(page, 1.0);
    state.counters["upload ms quiet"] = 1000 * percentile(quietupload, 0.5);
    state.counters["upload ms max"] = 1000 * percentile(upload, 1.0);
}
BENCHMARK(BM_LockOutAttempt)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
