// Crash points: the built client is killed, or finds the disk failing, at the k-th
// file-changing call of a run (a preloaded library counts write, rename, unlink and
// truncate), and then runs again normally. After the second run no record may be
// lost, torn, duplicated or stranded (in one results file only), no quarantine may be
// dropped or set back, and no temporary file may be left. Scenarios: a quarantine
// passing and one going on (each after a restore from its auto-save), and a run whose
// auto-send finds the server offline.
// make test runs a fixed sample of calls; ZELVAR_SOAK=1 (make soak) runs every call
// in every mode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1; // exit status, -1 when killed
    int signal = 0;
    std::string output;
};

std::string readfile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writefile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Whether pid has a handler for sig yet (SigCgt in /proc).
bool handles(pid_t pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (strtoull(line.c_str() + 7, nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// Runs the client in dir with args and extra environment entries, output collected,
// at most two minutes. With a marker, SIGTERM follows its first appearance.
Outcome runclient(const fs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const char* marker = nullptr)
{
    Outcome o;
    int out[2];
    if (pipe(out) != 0)
        return o;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        for (const std::string& e : env)
            putenv(strdup(e.c_str()));
        std::string exe = (dir / "zelvar").string();
        std::vector<char*> argv{exe.data()};
        for (const std::string& a : args)
            argv.push_back(strdup(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    bool signalled = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            o.output.append(buf, (size_t)n);
        }
        if (marker && !signalled && o.output.find(marker) != std::string::npos && handles(pid, SIGTERM)) {
            kill(pid, SIGTERM);
            signalled = true;
        }
    }
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (WIFEXITED(status))
        o.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        o.signal = WTERMSIG(status);
    return o;
}

// Groups of letters, digits and '#', then '=', digits and ';'.
bool isgenomeline(const std::string& line)
{
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (isalnum((unsigned char)line[i]) || line[i] == '#'))
            i++;
        if (i >= line.size() || line[i++] != '=')
            return false;
        while (i < line.size() && isdigit((unsigned char)line[i]))
            i++;
        if (i >= line.size() || line[i++] != ';')
            return false;
    }
    return true;
}

// The ordinary entries of a genome line (its metadata left out).
std::string parameters(const std::string& genome)
{
    std::string out;
    for (size_t at = 0; at < genome.size();) {
        size_t end = genome.find(';', at);
        end = end == std::string::npos ? genome.size() : end + 1;
        if (genome[at] != '#')
            out += genome.substr(at, end - at);
        at = end;
    }
    return out;
}

// The records of a results file as (genome line, result line) pairs; torn is set when
// the file does not consist of whole records written by the client.
std::vector<std::pair<std::string, std::string>> records(const fs::path& p, std::string* torn)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::string text = readfile(p);
    if (!text.empty() && text.compare(text.size() - 2, 2, "\r\n") != 0)
        *torn += p.filename().string() + " does not end in a line end; ";
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    if (lines.size() % 2)
        *torn += p.filename().string() + " has an odd number of lines; ";
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        if (!isgenomeline(lines[i]) || lines[i + 1].find(" [v4.45] <") == std::string::npos)
            *torn += p.filename().string() + " has a torn record: " + lines[i] + " / " + lines[i + 1] + "; ";
        // A send rewrites the records it keeps without trailing blanks.
        std::string result = lines[i + 1];
        while (!result.empty() && result.back() == ' ')
            result.pop_back();
        out.emplace_back(lines[i], result);
    }
    return out;
}

// A record that is kept (never lost) in results.txt or in an upload file.
bool isuploadfile(const std::string& name)
{
    return name.size() > 9 && name.compare(name.size() - 9, 9, "-user.txt") == 0;
}

// Seeded records of a lattice that is not present: accepted by every reader, never
// chosen as parents' lattice.
std::string seeds(const char* tag, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "s" + std::to_string(i) + "=" + std::to_string(100 + i) + ";\r\n" + std::to_string(i) + "." + tag +
             "000 (1.0 Mpts) [v4.45] <elsewhere> {0011223344556677889900AB}\r\n";
    return s;
}

// A real machine: two muons and two pions ahead of a drift whose length is the one
// genome parameter.
std::string lattice(const char* tmax)
{
    return std::string("t_max = ") + tmax +
           "\n{Particle(P) species id x y z Vx Vy Vz}\n{Drift(D) Length(m)}\n"
           "P1 'mu+' 1 0 0 0 0 0 2e8\nP2 'mu+' 2 0.01 0 0 0 0 2e8\nP3 'pi+' 3 0 0.01 0 0 0 3e8\n"
           "P4 'pi+' 4 0 0 0 0 0 3e8\nD1 [1 3]\nchannel: P1, P2, P3, P4, D1;\n";
}

// A port on 127.0.0.1 that refuses connections while the object lives (bound, never listening).
struct ClosedPort {
    int fd = -1;
    int port = 0;
    ClosedPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~ClosedPort() { close(fd); }
};

enum Scenario { QUARANTINE, GOINGON, OFFLINESEND };
const char* const SCENARIOS[] = {"quarantine", "quarantine going on", "offline send"};
const char* const TESTNAMES[] = {"Quarantine", "GoingOn", "OfflineSend"};
const char* const MODES[] = {"before", "after", "half", "full", "eio"};

class Folder {
public:
    fs::path dir;
    Folder()
    {
        char tmpl[] = "/tmp/zelvar-crash-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Folder() { fs::remove_all(dir); }
};

// The prepared folder of a scenario, copied afresh for every crash point.
class CrashPoints : public ::testing::Test {
protected:
    static inline std::map<int, Folder*> prepared;
    static inline ClosedPort* offline = nullptr;
    static inline std::map<int, std::string> quarantined; // the genome line of the scenario's quarantine

    static void TearDownTestSuite()
    {
        for (auto& [k, f] : prepared)
            delete f;
        prepared.clear();
        delete offline;
        offline = nullptr;
    }

    static const fs::path& base(Scenario s)
    {
        if (prepared.count(s))
            return prepared[s]->dir;
        Folder* f = new Folder;
        prepared[s] = f;
        const fs::path& d = f->dir;
        fs::copy_file(ZELVAR_EXE, d / "zelvar");
        writefile(d / "user.txt", "user");
        if (s != OFFLINESEND) {
            // Four runs of a new best: a quarantine with four scores. A fifth is stopped
            // at its start, so its auto-save holds the run that will pass. Going on: two
            // runs, and the third is stopped.
            int runs = s == QUARANTINE ? 4 : 2;
            writefile(d / "lattices/channel.txt", lattice("1e-6"));
            writefile(d / "config.txt", "Threads (number or 'auto'): 1\nAuto-send results ([Y]es, [N]o): N\n"
                                        "Update lattice files from web every N hours (0=don't): 0\n"
                                        "Download sample results file after a number of hours (0=don't, min. 6): 0\n"
                                        "Auto-save interval (seconds; 0 for no save): 100000\n");
            writefile(d / "results.dat", seeds("1", 20));
            writefile(d / "results.txt", seeds("2", 20));
            for (int run = 0; run < runs; run++)
                EXPECT_EQ(runclient(d, {"-c", "-once"}).status, 0);
            Outcome stopped = runclient(d, {"-c", "-once"}, {}, "- Starting -");
            EXPECT_EQ(stopped.status, 0) << stopped.output;
            EXPECT_TRUE(fs::exists(d / "autocli.sav")) << stopped.output;
            std::string queue = readfile(d / "queuecli.txt");
            EXPECT_NE(queue.find("#runs=" + std::to_string(runs) + ";"), std::string::npos) << queue;
            quarantined[s] = queue.substr(0, queue.find('\r'));
        } else {
            // A run recorded at once (below a rechecked best), then an auto-send of 60
            // waiting records to a server that refuses the connection.
            offline = new ClosedPort;
            writefile(d / "lattices/channel.txt", lattice("3e-7"));
            writefile(d / "config.txt", "Threads (number or 'auto'): 1\nAuto-send results ([Y]es, [N]o): Y\n"
                                        "Results upload method ('FTP' or 'HTTP'): HTTP\n"
                                        "Use proxy server for HTTP downloads ('auto', 'no' or server,port): no\n"
                                        "Update lattice files from web every N hours (0=don't): 0\n"
                                        "Download sample results file after a number of hours (0=don't, min. 6): 0\n"
                                        "Auto-save interval (seconds; 0 for no save): 100000\n");
            writefile(d / "servers.csv", "127.0.0.1:" + std::to_string(offline->port) + ",user,pass\r\n");
            writefile(d / "results.dat",
                      seeds("1", 20) + "d1l=500;#runs=5;\r\n1000.000000 (5.0 Mpts) [v4.45] <channel> {00}\r\n");
            writefile(d / "results.txt", seeds("2", 60));
        }
        return d;
    }

    // The calls of an undisturbed faulted run: "k call name" lines.
    static std::vector<std::string> calllog(Scenario s)
    {
        static std::map<int, std::vector<std::string>> logs;
        if (logs.count(s))
            return logs[s];
        Folder f;
        fs::copy(base(s), f.dir, fs::copy_options::recursive);
        fs::path log = f.dir.parent_path() / (f.dir.filename().string() + ".log");
        Outcome o = runclient(f.dir, {"-c", "-once"}, shimenv(log, 0, "before"));
        EXPECT_EQ(o.status, 0) << o.output;
        std::vector<std::string> lines;
        std::istringstream in(readfile(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        fs::remove(log);
        return logs[s] = lines;
    }

    static std::vector<std::string> shimenv(const fs::path& log, long k, const char* mode)
    {
        return {std::string("LD_PRELOAD=") + FAULTSHIM, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                "ZELVAR_FAULT_LOG=" + log.string(), "ZELVAR_FAULT_AT=" + std::to_string(k),
                std::string("ZELVAR_FAULT_MODE=") + mode};
    }

    // The k-th call in mode, then a normal run; every record checked.
    static void crashat(Scenario s, long k, const char* mode, const std::string& call)
    {
        SCOPED_TRACE(std::string(SCENARIOS[s]) + ", call " + std::to_string(k) +
                     " (" + call + "), " + mode);
        Folder f;
        fs::copy(base(s), f.dir, fs::copy_options::recursive);
        Outcome faulted = runclient(f.dir, {"-c", "-once"}, shimenv("/dev/null", k, mode));
        EXPECT_TRUE(faulted.signal == SIGKILL || faulted.status == 0) << faulted.output;
        size_t reports = 0;
        for (size_t p = faulted.output.find("Results are kept in memory"); p != std::string::npos;
             p = faulted.output.find("Results are kept in memory", p + 1))
            reports++;
        EXPECT_LE(reports, 1u) << "a failing write is reported once: " << faulted.output;
        int runs = queuedruns(f.dir, quarantined[s]);
        Outcome rerun = runclient(f.dir, {"-c", "-once"});
        ASSERT_EQ(rerun.status, 0) << faulted.output << "\n---- rerun:\n" << rerun.output;
        std::string output = faulted.output + "\n---- rerun:\n" + rerun.output;
        check(s, f.dir, output);
        // A quarantine that goes on counts each run once: the rerun adds one run to what
        // the faulted run left, whether it was cut before or after its queue entry.
        if (s == GOINGON) {
            EXPECT_GE(runs, 2) << "the quarantine was set back\n" << output;
            EXPECT_EQ(queuedruns(f.dir, quarantined[s]), runs + 1) << output;
        }
    }

    static void check(Scenario s, const fs::path& d, const std::string& output)
    {
        std::string torn;
        auto dat = records(d / "results.dat", &torn);
        auto txt = records(d / "results.txt", &torn);
        auto queue = records(d / "queuecli.txt", &torn);
        // Records kept in upload files count as kept (they hold what a send took).
        std::vector<std::pair<std::string, std::string>> uploads;
        for (const auto& e : fs::directory_iterator(d)) {
            std::string name = e.path().filename().string();
            if (isuploadfile(name))
                for (auto& r : records(e.path(), &torn))
                    uploads.push_back(r);
            EXPECT_FALSE(name[0] == '.' && name.find(".tmp") != std::string::npos) << "left temporary " << name;
        }
        EXPECT_TRUE(torn.empty()) << torn << output;
        EXPECT_FALSE(fs::exists(d / "autocli.sav")) << "a finished run leaves no auto-save\n" << output;

        auto counts = [](const std::vector<std::pair<std::string, std::string>>& v) {
            std::map<std::string, int> n;
            for (auto& r : v)
                n[r.first + "\n" + r.second]++;
            return n;
        };
        auto unsent = txt;
        unsent.insert(unsent.end(), uploads.begin(), uploads.end());
        std::map<std::string, int> indat = counts(dat), inunsent = counts(unsent);
        for (const auto& file : {indat, counts(txt)})
            for (auto& [rec, n] : file)
                EXPECT_EQ(n, 1) << "duplicated in a results file: " << rec << "\n" << output;
        // The seeds are all still there.
        for (auto& r : records(base(s) / "results.dat", &torn))
            EXPECT_EQ(indat[r.first + "\n" + r.second], 1) << "lost from results.dat: " << r.first << "\n" << output;
        for (auto& r : records(base(s) / "results.txt", &torn))
            EXPECT_GE(inunsent[r.first + "\n" + r.second], 1) << "lost from results.txt: " << r.first << "\n"
                                                               << output;
        // The client's own records are in both files (none stranded in one).
        for (auto& [rec, n] : indat) {
            if (rec.find("<channel>") != std::string::npos && rec.find("{00}") == std::string::npos) {
                EXPECT_EQ(inunsent.count(rec), 1u) << "only in results.dat: " << rec << "\n" << output;
            }
        }
        for (auto& [rec, n] : inunsent) {
            if (rec.find("<channel>") != std::string::npos) {
                EXPECT_EQ(indat.count(rec), 1u) << "only in results.txt: " << rec << "\n" << output;
            }
        }
        for (auto& r : queue)
            EXPECT_EQ(r.first.find("#queued=3;"), std::string::npos) << "unfinished recording: " << r.first;
        if (s == QUARANTINE) {
            // The quarantine passed exactly once, and its entry is gone.
            int passed = 0;
            for (auto& r : dat)
                passed += parameters(r.first) == parameters(quarantined[s]) && r.first.find("#runs=5;") != std::string::npos;
            EXPECT_EQ(passed, 1) << quarantined[s] << "\n" << output;
            for (auto& r : queue)
                EXPECT_EQ(r.first.find("#runs=4;"), std::string::npos) << "stale quarantine: " << r.first;
        }
    }

    // The runs of the quarantine entry of genome in the folder's queue; 0 without one.
    static int queuedruns(const fs::path& d, const std::string& genome)
    {
        std::string torn;
        for (auto& r : records(d / "queuecli.txt", &torn)) {
            size_t at = r.first.find("#runs=");
            if (parameters(r.first) == parameters(genome) && r.first.find("#queued=1;") != std::string::npos &&
                at != std::string::npos)
                return atoi(r.first.c_str() + at + 6);
        }
        return 0;
    }

    // Every counted call of the scenario, in the mode.
    static void sweep(Scenario s, const char* mode)
    {
        std::vector<std::string> log = calllog(s);
        ASSERT_FALSE(log.empty());
        for (size_t k = 1; k <= log.size(); k++)
            crashat(s, (long)k, mode, log[k - 1]);
    }

    // The first call whose log line holds all the words (in the undisturbed run).
    static void sample(Scenario s, const char* mode, std::vector<std::string> words)
    {
        std::vector<std::string> log = calllog(s);
        for (size_t k = 1; k <= log.size(); k++) {
            bool all = true;
            for (const std::string& w : words)
                all = all && log[k - 1].find(w) != std::string::npos;
            if (all) {
                crashat(s, (long)k, mode, log[k - 1]);
                return;
            }
        }
        std::string text;
        for (auto& l : log)
            text += l + "\n";
        ADD_FAILURE() << "no call with those words among:\n" << text;
    }
};

#ifndef CRASH_SWEEP
// The calls where a kill or a failing disk did damage before: the queue's replace,
// each results file's append, the auto-save's removal, the send's rewrite of
// results.txt.
TEST_F(CrashPoints, FixedSample)
{
    struct {
        Scenario s;
        const char* mode;
        std::vector<std::string> words;
    } cases[] = {
        {QUARANTINE, "before", {"rename", "queuecli.txt"}},
        {QUARANTINE, "half", {"write", "results.dat"}},
        {QUARANTINE, "after", {"write", "results.dat"}},
        {QUARANTINE, "after", {"write", "results.txt"}},
        {QUARANTINE, "before", {"unlink", "autocli.sav"}},
        {QUARANTINE, "full", {"write", "queuecli.txt"}},
        {QUARANTINE, "eio", {"write", "results.txt"}},
        {GOINGON, "after", {"rename", "queuecli.txt"}},
        {GOINGON, "full", {"write", "queuecli.txt"}},
        {OFFLINESEND, "after", {"unlink", "results.txt"}},
        {OFFLINESEND, "half", {"write", ".results.txt.tmp"}},
        {OFFLINESEND, "full", {"write", "results.dat"}},
    };
    for (auto& c : cases)
        sample(c.s, c.mode, c.words);
}

#else
// Every call in every mode (long: make soak).
class CrashSweep : public CrashPoints, public ::testing::WithParamInterface<std::tuple<Scenario, const char*>> {};

TEST_P(CrashSweep, EveryCall)
{
    if (!getenv("ZELVAR_SOAK"))
        GTEST_SKIP() << "the full sweep runs with ZELVAR_SOAK=1 (make soak)";
    sweep(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(All, CrashSweep, ::testing::Combine(::testing::Values(QUARANTINE, GOINGON, OFFLINESEND),
                                                             ::testing::ValuesIn(MODES)),
                         [](const auto& param) {
                             return std::string(TESTNAMES[std::get<0>(param.param)]) +
                                    "_" + std::get<1>(param.param);
                         });
#endif

} // namespace
