// The built zelvar run in a fresh temporary folder: exit statuses, the texts of the
// ending switches, the status line and the stop signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;      // exit status, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string output;   // standard output and standard error
    double seconds = 0;   // run time
    double cpu = 0;       // processor time of the run (user and system)
};

// Whether the process has a handler for sig yet (the SigCgt mask in /proc).
bool catches(pid_t pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "SigCgt:") == 0)
            return (strtoull(line.c_str() + 7, nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// A temporary folder holding a copy of the program, removed afterwards.
class Folder {
public:
    Folder()
    {
        char tmpl[] = "/tmp/zelvar-it-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::copy_file(ZELVAR_EXE, dir / "zelvar");
        write("user.txt", "tester"); // results are sent by default, so the client wants a name
    }
    ~Folder() { fs::remove_all(dir); }
    void write(const char* name, const char* text) { std::ofstream(dir / name) << text; }
    // A real machine: two muons and two pions ahead of a drift whose length is the
    // one genome parameter; t_max (s) sets how long a run computes (30,000 steps
    // of four particles by default).
    void addlattice(const char* name, const char* tmax = "3e-7")
    {
        fs::create_directories(dir / "lattices");
        std::ofstream(dir / "lattices" / (std::string(name) + ".txt"))
            << "t_max = " << tmax << "\n"
            << "{Particle(P) species id x y z Vx Vy Vz}\n"
               "{Drift(D) Length(m)}\n"
               "P1 'mu+' 1 0 0 0 0 0 2e8\n"
               "P2 'mu+' 2 0.01 0 0 0 0 2e8\n"
               "P3 'pi+' 3 0 0.01 0 0 0 3e8\n"
               "P4 'pi+' 4 0 0 0 0 0 3e8\n"
               "D1 [1 3]\n"
            << name << ": P1, P2, P3, P4, D1;\n";
    }
    // Runs zelvar with args from another working directory, without a terminal,
    // standard input empty. When marker appears in the output, sends sig.
    Outcome run(std::vector<std::string> args, const char* marker = nullptr, int sig = 0, double delay = 0)
    {
        Outcome o;
        int pipefd[2];
        if (pipe(pipefd) != 0)
            return o;
        std::string exe = (dir / "zelvar").string();
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            if (nodisplay)
                unsetenv("DISPLAY");
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(pipefd[1], 1);
            dup2(pipefd[1], 2);
            close(pipefd[0]);
            if (chdir("/") != 0)
                _exit(120);
            std::vector<char*> argv;
            argv.push_back(exe.data());
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(pipefd[1]);
        bool sent = false;
        auto deadline = start + std::chrono::seconds(60);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (now > deadline) {
                kill(pid, SIGKILL);
                break;
            }
            pollfd p{pipefd[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t n = read(pipefd[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                o.output.append(buf, (size_t)n);
            }
            // A signal that comes before the program handles it would end it by default:
            // the delay counts from when it does (a loaded machine starts programs slowly).
            // SIGKILL has no handler to wait for.
            if (sig && !sent && marker && o.output.find(marker) != std::string::npos &&
                (sig == SIGKILL || catches(pid, sig))) {
                if (delay > 0)
                    usleep((useconds_t)(delay * 1e6));
                kill(pid, sig);
                sent = true;
            }
        }
        close(pipefd[0]);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        o.cpu = usage.ru_utime.tv_sec + 1e-6 * usage.ru_utime.tv_usec + usage.ru_stime.tv_sec +
                1e-6 * usage.ru_stime.tv_usec;
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (WIFEXITED(status))
            o.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            o.signal = WTERMSIG(status);
        return o;
    }
    fs::path dir;
    bool nodisplay = false; // runs it as on a machine without a desktop
};

bool endswith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The output's last line is text, and the program ended it with a newline.
bool lastline(const std::string& s, const std::string& text)
{
    return endswith(s, text + "\n");
}

TEST(Zelvar, NoLatticeIsFatal)
{
    Folder f;
    Outcome o = f.run({"-c", "-once"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(lastline(o.output, "\n[FATAL] No lattice files, or lattice directory doesn't exist.")) << o.output;
    EXPECT_NE(o.output.find("\nZelvar initialising..."), std::string::npos);
}

// Without a desktop, whatever needs the window says so and what to do instead;
// the listings never need it.
TEST(Zelvar, NoDisplayNamesTheRemedy)
{
    Folder f;
    f.addlattice("channel");
    f.nodisplay = true;
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-g"}, {"-scr"}, {"-view", "channel"}}) {
        Outcome o = f.run(args);
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_TRUE(lastline(o.output, "\n[FATAL] No X display: run with -c for console mode or -b for background."))
            << o.output;
    }
    Outcome o = f.run({"-l42"});
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(lastline(o.output, "\rOutputting listcomponents.txt... Done")) << o.output;
    o = f.run({"-latextable", "channel"});
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("\nOutputting table_channel_"), std::string::npos) << o.output;
}

TEST(Zelvar, EndingSwitches)
{
    Folder f;
    const std::string version = "Zelvar version identifier [v4.45]\nPress any key to continue...\n";
    struct {
        std::vector<std::string> args;
        std::string output; // whole output, or the beginning when prefix
        bool prefix;
    } cases[] = {
        {{"-ver"}, version, false},
        {{"--version"}, version, false},
        {{"?"}, "Zelvar Commandline Switches: (usually override configuration)\n-b\tBackground mode\n", true},
        {{"-c", "-once", "x?"}, "Zelvar Commandline Switches:", true},
        {{"--help"}, "Zelvar Commandline Switches:", true},
        {{"-bintotxt"}, "\nUsage: zelvar -bintotxt binary_results_file [text_results_file]\n", false},
        {{"-txttobin"}, "\nUsage: zelvar -txttobin text_results_file [binary_results_file]\n", false},
    };
    std::string help;
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome o = f.run(c.args);
        EXPECT_EQ(o.status, 0);
        if (c.prefix)
            EXPECT_EQ(o.output.rfind(c.output, 0), 0u) << o.output;
        else
            EXPECT_EQ(o.output, c.output);
        if (c.args[0] == "?")
            help = o.output;
    }
    // "--help" adds the switches that list leaves out; every one of them is named.
    std::string more = f.run({"--help"}).output;
    EXPECT_EQ(more.rfind(help, 0), 0u) << more;
    for (const char* sw : {"\n-l42\t", "\n-latextable\t", "\n-latextablepdf\t", "\n-project:host:port\t", "\n--help\t", "\n--version\t"})
        EXPECT_NE(more.find(sw, help.size()), std::string::npos) << sw;
    EXPECT_EQ(more.back(), '\n');
}

// "-txttobin" then "-bintotxt" gives the text file back; output names follow the input.
TEST(Zelvar, ConversionsRoundTrip)
{
    Folder f;
    const char* text = "#gen=3;a=001;b=500;\r\n12.345678 (20.5 Mpts) [v4.45] <channel> {0A1B} \r\n"
                       "#gen=4;a=002;\r\n0.500000 (1.0 Mpts) [v4.45b] <other> \r\n";
    f.write("in.txt", text);
    EXPECT_EQ(f.run({"-txttobin", "in.txt"}).status, 0);
    ASSERT_TRUE(fs::exists(f.dir / "in.bin"));
    EXPECT_EQ(f.run({"-bintotxt", "in.bin", "back.txt"}).status, 0);
    std::ifstream back(f.dir / "back.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), text);
}

// A conversion whose input is missing, unreadable or of the other form is refused
// with a message naming it and status 1; the input is never touched and no output
// appears or changes (the swapped arguments of "-bintotxt results.txt results.dat"
// once emptied results.dat).
TEST(Zelvar, ConversionsRefuseBadInput)
{
    Folder f;
    const char* text = "#gen=3;a=001;\r\n12.345678 (20.5 Mpts) [v4.45] <channel> {0A1B} \r\n";
    f.write("results.txt", text);
    f.write("results.dat", text);
    f.write("junk.txt", "no records here\r\n");
    ASSERT_EQ(f.run({"-txttobin", "results.txt", "good.bin"}).status, 0);
    fs::create_directory(f.dir / "afolder");
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-bintotxt", "results.txt", "results.dat"}, "Cannot convert 'results.txt': it is not a binary results file"},
        {{"-bintotxt", "missing.bin", "results.dat"}, "Cannot convert 'missing.bin': no such file"},
        {{"-txttobin", "missing.txt", "good.bin"}, "Cannot convert 'missing.txt': no such file"},
        {{"-txttobin", "afolder", "good.bin"}, "Cannot convert 'afolder': it is a folder"},
        {{"-txttobin", "good.bin", "results.dat"}, "Cannot convert 'good.bin': it is a binary results file, not a text one"},
        {{"-txttobin", "junk.txt", "good.bin"}, "Cannot convert 'junk.txt': it holds no results records"},
        {{"-bintotxt", "good.bin", "./good.bin"}, "Cannot convert 'good.bin': the output would replace the input"},
    };
    auto contents = [&](const char* name) {
        std::ifstream in(f.dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string bin = contents("good.bin");
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Outcome o = f.run(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        EXPECT_EQ(contents("results.txt"), text);
        EXPECT_EQ(contents("results.dat"), text);
        EXPECT_EQ(contents("good.bin"), bin);
    }
    EXPECT_FALSE(fs::exists(f.dir / "missing.txt"));
    EXPECT_FALSE(fs::exists(f.dir / "missing.bin"));
    // An empty text file is a list of no records: it converts.
    f.write("empty.txt", "");
    EXPECT_EQ(f.run({"-txttobin", "empty.txt"}).status, 0);
    EXPECT_TRUE(fs::exists(f.dir / "empty.bin"));
}

TEST(Zelvar, RunEndings)
{
    Folder f;
    f.addlattice("channel");
    struct {
        std::vector<std::string> args;
        const char* tail; // the output ends with it
        int runs;         // "- Starting -" lines
    } cases[] = {
        {{"-c", "-q"}, "\nNo more results from queue to check.", 0},
        {{"-init"}, "\nNormalising beam...", 0},
        {{"-c", "-l42"}, "\nOutputting listcomponents.txt...\rOutputting listcomponents.txt... Done", 0},
        {{"-c", "-r0"}, "\n  (no rechecked scores for channel found)", 1}, // a first result goes into quarantine
        {{"-c", "-r2"}, "\nQuarantined result has now been run 3 of 5 times", 2}, // and is rerun from the queue
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Outcome o = f.run(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(lastline(o.output, c.tail)) << o.output;
        size_t runs = 0;
        for (size_t p = o.output.find("- Starting -"); p != std::string::npos; p = o.output.find("- Starting -", p + 1))
            runs++;
        EXPECT_EQ(runs, (size_t)c.runs);
    }
    std::ifstream list(f.dir / "listcomponents.txt");
    std::string first;
    std::getline(list, first);
    EXPECT_EQ(first.rfind("Z position of rod relative to centre of S1: ", 0), 0u) << first;
}

std::string readfile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One real run: the lattice is built and tracked, its score goes into quarantine
// as a signed record; a "-param:" setting turns signing off. A setting that
// overrides the genome's drift length is recorded with the level of its value
// (1 + 599/999 * 2 m is nearest to 2.2 m; the last setting of an attribute is the
// one built), or not at all when no level has it.
TEST(Zelvar, OnceTracksTheLatticeAndQueuesItsScore)
{
    Folder f;
    f.addlattice("channel");
    struct {
        std::vector<std::string> args;
        bool signed_;
        const char* head;    // how the queued genome begins; null: nothing is recorded
        const char* message; // a line of the output
    } cases[] = {
        {{"-c", "-once", "channel"}, true, "#gen=0;d1l=", "Initiating quarantine of score "},
        {{"-c", "-once", "channel", "-param:seed=7"}, false, "#gen=0;d1l=", "Using seed 7"},
        {{"-c", "-once", "channel", "-param:D1.length=2.2"}, false, "#gen=0;d1l=599;",
         "\n-param:D1.length=2.2 overrides genome parameter d1l: the result is recorded with its level 599\n"},
        {{"-c", "-once", "channel", "-param:d1.Length=0.5", "-param:D1.length=2.2"}, false, "#gen=0;d1l=599;",
         "\n-param:D1.length=2.2 overrides genome parameter d1l: the result is recorded with its level 599\n"},
        {{"-c", "-once", "channel", "-param:D1.length=3.5"}, false, nullptr,
         "\n[WARNING] -param:D1.length=3.5 lies outside the range 1 to 3 of genome parameter d1l: "
         "this run will not be recorded\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        fs::remove(f.dir / "queuecli.txt");
        Outcome o = f.run(c.args);
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_NE(o.output.find("Beamline consists of 5 units, genome of "), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("(4/4 particles)"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        if (!c.head) {
            EXPECT_EQ(o.output.find("Initiating quarantine"), std::string::npos) << o.output;
            EXPECT_FALSE(fs::exists(f.dir / "queuecli.txt"));
            EXPECT_FALSE(fs::exists(f.dir / "results.txt"));
            continue;
        }
        size_t at = o.output.find("Initiating quarantine of score ");
        ASSERT_NE(at, std::string::npos) << o.output;
        double score = atof(o.output.c_str() + at + strlen("Initiating quarantine of score "));
        EXPECT_GT(score, -2.0); // muons were tracked along the drift
        std::ifstream queue(f.dir / "queuecli.txt");
        std::string head, record;
        std::getline(queue, head);
        std::getline(queue, record);
        EXPECT_EQ(head.rfind(c.head, 0), 0u) << head;
        EXPECT_NE(record.find(" [v4.45] <channel> "), std::string::npos) << record;
        EXPECT_EQ(record.find('{') != std::string::npos, c.signed_) << record;
    }
}

// "-q" runs what the queue holds and ends, with a lattice named or not: a test
// entry is run, then its quarantine's four reruns; an entry of another lattice is
// left alone when a lattice is named.
TEST(Zelvar, QueueOnlyEndsWhenTheQueueIsDone)
{
    Folder f;
    f.addlattice("channel");
    f.addlattice("other");
    struct {
        std::vector<std::string> args;
        const char* queue; // the queue file before the run
        int runs;
    } cases[] = {
        {{"-c", "-q", "channel"}, "", 0},
        {{"-c", "-q", "channel"}, "d1l=100;\r\nTEST <channel>\r\n", 5},
        {{"-c", "-q"}, "d1l=100;\r\nTEST <channel>\r\n", 5},
        {{"-c", "-q", "channel"}, "d1l=100;\r\nTEST <other>\r\n", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.queue);
        fs::remove(f.dir / "results.txt");
        fs::remove(f.dir / "results.dat");
        f.write("queuecli.txt", c.queue);
        Outcome o = f.run(c.args);
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_TRUE(lastline(o.output, "\nNo more results from queue to check.")) << o.output;
        size_t runs = 0;
        for (size_t p = o.output.find("- Starting -"); p != std::string::npos; p = o.output.find("- Starting -", p + 1))
            runs++;
        EXPECT_EQ(runs, (size_t)c.runs);
        if (c.runs) {
            EXPECT_EQ(readfile(f.dir / "results.txt").rfind("d1l=100;#runs=5;\r\n", 0), 0u) << readfile(f.dir / "results.txt");
        }
    }
}

// The component list of the built machine reads back as a lattice that builds the
// same machine; the LaTeX tables are named after the machine and the time.
TEST(Zelvar, ListingsOfTheBuiltMachine)
{
    Folder f;
    fs::create_directories(f.dir / "lattices");
    f.write("lattices/line.txt", "{Particle(P) species id x y z Vx Vy Vz}\n{Drift(D) Length(m)}\n"
                                 "P1 'mu+' 1 0 0 0 0 0 2e8\nD1 [1 3]\nD2 0.5\nline: P1, D1, D2, D1;\n");
    const std::string done = "\rOutputting listcomponents.txt... Done";
    Outcome o = f.run({"-c", "-L", "line"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(lastline(o.output, done)) << o.output;
    std::string coords = readfile(f.dir / "listcomponents.txt");
    EXPECT_NE(coords.find("\nD2 0.5\n#// Coords (0,0,"), std::string::npos) << coords;

    o = f.run({"-c", "-l", "line"});
    EXPECT_EQ(o.status, 0);
    std::string first = readfile(f.dir / "listcomponents.txt");
    EXPECT_EQ(first.find("Coords"), std::string::npos);
    EXPECT_NE(first.find("\nline: D1,D2,D1;\n"), std::string::npos) << first; // the particle is spent
    f.write("lattices/relisted.txt", first.c_str());
    o = f.run({"-c", "-l", "relisted"});
    EXPECT_EQ(o.status, 0) << o.output;
    std::string again = readfile(f.dir / "listcomponents.txt");
    for (size_t at; (at = again.find("relisted")) != std::string::npos;)
        again.replace(at, 8, "line");
    EXPECT_EQ(again, first);

    // Each table run leaves exactly its own file: the PDF (or, without TeX, the LaTeX
    // document and a message saying so), never an empty side file.
    bool pdf = system("command -v pdflatex >/dev/null 2>&1") == 0;
    for (const char* sw : {"-latextablepdf", "-latextable"}) {
        o = f.run({"-c", sw, "line"});
        EXPECT_EQ(o.status, 0);
        size_t at = o.output.find("\nOutputting table_line_");
        ASSERT_NE(at, std::string::npos) << o.output;
        std::string name = o.output.substr(at + 12, std::string("table_line_yyyyMMdd_HHmmss").size());
        bool pdfrun = std::string(sw) == "-latextablepdf";
        std::vector<std::string> tables;
        for (const auto& e : fs::directory_iterator(f.dir))
            if (e.path().filename().string().rfind("table_line_", 0) == 0)
                tables.push_back(e.path().filename().string());
        std::vector<std::string> expected = {name + (pdfrun && pdf ? ".pdf" : ".tex")};
        EXPECT_EQ(tables, expected) << sw << "\n" << o.output;
        if (pdfrun && !pdf) {
            EXPECT_NE(o.output.find("The LaTeX document is kept in " + name + ".tex"), std::string::npos) << o.output;
        }
        if (!(pdfrun && pdf)) {
            EXPECT_NE(readfile(f.dir / (name + ".tex")).find("Beamline order: \\texttt{D1}, \\texttt{D2}, \\texttt{D1}}"),
                      std::string::npos);
        }
        for (const std::string& t : tables)
            fs::remove(f.dir / t);
    }
}

TEST(Zelvar, ConsoleRunShowsRateLimitedStatusLines)
{
    Folder f;
    f.addlattice("channel");
    Outcome o = f.run({"-c", "-once"});
    EXPECT_EQ(o.status, 0) << o.output;
    size_t start = o.output.find("\n- Starting -\n");
    ASSERT_NE(start, std::string::npos) << o.output;
    size_t lines = 0;
    for (size_t p = o.output.find("\rt = "); p != std::string::npos; p = o.output.find("\rt = ", p + 1))
        lines++;
    EXPECT_GE(lines, 1u);
    EXPECT_LE((double)lines, 20 * o.seconds + 2) << o.seconds << " s";
    EXPECT_NE(o.output.find(" particles) "), std::string::npos);
}

TEST(Zelvar, ConfigurationDrivesThreadsAndThrottle)
{
    Folder f;
    f.addlattice("channel", "4e-5"); // some tenths of a second of compute or more
    f.write("config.txt", "Threads (number or 'auto'): 3\nCPU throttle (%): 50\n");
    Outcome o = f.run({"-c", "-once"});
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("Detected"), std::string::npos) << o.output;
    // Four particles keep one worker busy: throttled to half, the run idles about as
    // long as it computes (a busy machine only lengthens the run).
    EXPECT_GT(o.cpu, 0.1);
    EXPECT_GE(o.seconds, 1.7 * o.cpu) << o.cpu << " s of processor time";
    std::ifstream written(f.dir / "config.txt");
    std::string all((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("Resolution (XxY, 'auto' or 'span'): auto\n"), std::string::npos) << all;
}

TEST(Zelvar, StopSignalsQuitLikeQ)
{
    Folder f;
    f.addlattice("channel");
    struct {
        const char* mode;
        int sig;
    } cases[] = {
        {"-c", SIGINT},
        {"-c", SIGTERM},
        {"-c", SIGHUP},
        {"-b", SIGTERM},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + strsignal(c.sig));
        // Runs without limit: only the signal ends it. Background mode shows nothing,
        // so its signal goes at a moment of its start-up or run loop.
        Outcome o = c.mode[1] == 'c' ? f.run({c.mode}, "- Starting -", c.sig, 0.2) : f.run({c.mode}, "", c.sig, 0.3);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_LT(o.seconds, 20);
    }
}

// The score of the run's record ("Initiating quarantine of score %f"), or "".
std::string queuedscore(const std::string& output)
{
    const std::string key = "Initiating quarantine of score ";
    size_t at = output.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    return output.substr(at, output.find_first_of(" \r\n", at) - at);
}

// The "-savebeam" file of a folder ("beamout_<lattice>_<date>_<time>.csv"), or "".
std::string beamfile(const fs::path& dir, const std::string& lattice = "fixed")
{
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("beamout_" + lattice + "_", 0) == 0)
            return readfile(e.path());
    return "";
}

// A run stopped by SIGTERM after some auto-saves resumes from the auto-save file on
// the next start and ends with the score and the final beam of the run left alone.
TEST(Zelvar, QuitAutoSavesAndTheRestoredRunFinishesAlike)
{
    // A lattice without genome parameters and with a fixed seed: every run of it is
    // the same run. Auto-saves every 0.2 s, one worker thread.
    auto prepare = [](Folder& f) {
        f.addlattice("fixed", "4e-6");
        std::string lattice = readfile(f.dir / "lattices" / "fixed.txt");
        lattice.replace(lattice.find("D1 [1 3]"), 8, "D1 2");
        f.write("lattices/fixed.txt", ("seed = 12345\n" + lattice).c_str());
        f.write("config.txt", "Threads (number or 'auto'): 1\nAuto-save interval (seconds; 0 for no save): 0.2\n");
    };
    Folder alone, stopped;
    prepare(alone);
    prepare(stopped);

    Outcome whole = alone.run({"-c", "-once", "-savebeam"});
    ASSERT_EQ(whole.status, 0) << whole.output;
    std::string score = queuedscore(whole.output);
    ASSERT_FALSE(score.empty()) << whole.output;
    EXPECT_NE(whole.output.find("\nAuto-saving...\nDone"), std::string::npos) << whole.output;
    EXPECT_FALSE(fs::exists(alone.dir / "autocli.sav")); // a finished run leaves none

    // Stopped a while after its first save: the final save on quit, exit 0, no record.
    Outcome first = stopped.run({"-c", "-once", "-savebeam"}, "\nDone", SIGTERM, 0.05);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(queuedscore(first.output).empty()) << "the run finished before the signal: " << first.output;
    EXPECT_TRUE(lastline(first.output, "Auto-saving...\nDone")) << first.output;
    ASSERT_TRUE(fs::exists(stopped.dir / "autocli.sav"));
    EXPECT_FALSE(fs::exists(stopped.dir / "queuecli.txt"));

    Outcome resumed = stopped.run({"-c", "-once", "-savebeam"});
    ASSERT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("\nSearching for auto-saved file..."), std::string::npos) << resumed.output;
    size_t at = resumed.output.find("\nRestored simulation at ");
    ASSERT_NE(at, std::string::npos) << resumed.output;
    EXPECT_GT(atof(resumed.output.c_str() + at + strlen("\nRestored simulation at ")), 0.0);
    EXPECT_EQ(resumed.output.find("Beamline consists of"), std::string::npos) << "restored runs are not built";
    EXPECT_EQ(queuedscore(resumed.output), score) << resumed.output;
    EXPECT_FALSE(fs::exists(stopped.dir / "autocli.sav"));
    std::string beam = beamfile(alone.dir);
    EXPECT_EQ(beam.rfind("particle,state, weight, x,y,z (metres), Vx,Vy,Vz (gamma m/s), proper time (s)\r\n", 0), 0u)
        << beam;
    EXPECT_EQ(beamfile(stopped.dir), beam);

    // Named on the command line, the lattice is built anew: no restore.
    fs::remove(stopped.dir / "queuecli.txt");
    first = stopped.run({"-c", "-once", "fixed"}, "\nDone", SIGTERM, 0.05);
    ASSERT_TRUE(fs::exists(stopped.dir / "autocli.sav")) << first.output;
    resumed = stopped.run({"-c", "-once", "fixed"});
    EXPECT_EQ(resumed.output.find("Restored simulation"), std::string::npos) << resumed.output;
    EXPECT_EQ(queuedscore(resumed.output), score) << resumed.output;
}

// A run with decays, material and the default bounds loop, stopped by SIGTERM at a
// random step and restored, ends with the beam file and the result record of the
// run left alone, byte for byte: the restore refills every nearby list, so the
// client saves only after a step that refreshed them, and finished records keep
// their full precision.
TEST(Zelvar, RunStoppedAtARandomStepRestoresExactly)
{
    // Pions from the tantalum rod (with its scattering tables) through a capture
    // solenoid and eight solenoids of alternating field; a tenth of the source file
    // ("-/10"), two worker threads, an auto-save every 0.1 s.
    auto prepare = [&](Folder& f) {
        fs::create_directories(f.dir / "lattices");
        fs::create_directory_symlink(ZELVAR_DATAFILES, f.dir / "datafiles");
        f.write("lattices/decays.txt", "seed = 2718\nt_max = 4e-8\ndt = 1e-11\n"
                                       "{rodsource(ROD) file z(m) rodangle(rad) ScatterData}\n"
                                       "{Solenoid(S) Radius(m) Field(T) Length(m)}\n"
                                       "{Drift(D) Length(m) Bore(m)}\n"
                                       "{finish-aperture(FIN) radius(m) minenergy(MeV) maxenergy(MeV)}\n"
                                       "ROD pions_ta_8gev_piplus.csv 0.25 0 'scatter_ta_pion_%d.dat'\n"
                                       "S0 0.15 12 0.6\nD 0.3 0.4\nSP 0.3 2.5 0.5\nSN 0.3 -2.5 0.5\n"
                                       "FIN 0.3 30 300\n"
                                       "decays: ROD, S0, D, SP, D, SN, D, SP, D, SN, D, SP, D, SN, D, SP, D, SN, D, FIN;\n");
        f.write("config.txt", "Threads (number or 'auto'): 2\nAuto-save interval (seconds; 0 for no save): 0.1\n");
    };
    const std::vector<std::string> args = {"-c", "-once", "-savebeam", "-/10"};
    Folder alone;
    prepare(alone);
    Outcome whole = alone.run(args);
    ASSERT_EQ(whole.status, 0) << whole.output;
    ASSERT_FALSE(queuedscore(whole.output).empty()) << whole.output;
    const std::string beam = beamfile(alone.dir, "decays");
    ASSERT_GT(std::count(beam.begin(), beam.end(), '\n'), 2000);
    // Muons come only from decays; pions absorbed in the rod are "ScatterSlow".
    for (const char* text : {"\nmu+,", "\npi+,ScatterSlow,", ",Finished,", ",Active,"})
        EXPECT_NE(beam.find(text), std::string::npos) << text;
    const std::string record = readfile(alone.dir / "queuecli.txt");

    // The signal comes a random time after the status line first shows 10 ns, while
    // the particles cross from one solenoid to the next: interval saves and the
    // save on quit land on random steps.
    std::random_device seed;
    std::mt19937 draw(seed());
    const double delay = std::uniform_real_distribution<double>(0, 0.3)(draw) * whole.seconds;
    SCOPED_TRACE("stopped " + std::to_string(delay) + " s after 10 ns");
    Folder stopped;
    prepare(stopped);
    Outcome first = stopped.run(args, "\rt = 1", SIGTERM, delay);
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_TRUE(queuedscore(first.output).empty()) << "the run finished before the signal: " << first.output;
    Outcome resumed = stopped.run(args);
    ASSERT_EQ(resumed.status, 0) << resumed.output;
    ASSERT_NE(resumed.output.find("\nRestored simulation at "), std::string::npos) << resumed.output;
    EXPECT_TRUE(beamfile(stopped.dir, "decays") == beam) << "the restored run's beam file differs";
    EXPECT_EQ(readfile(stopped.dir / "queuecli.txt"), record);
}

// Every shipped lattice at one design (each range at its midpoint, a fixed seed)
// with a small share of its particles: the final beam file and the results line
// are the same bytes on 1, 2, 7 and all threads, with chunks of 5 particles, and
// on the scalar path (ZELVAR_SCALAR) as in lanes.
// A shipped lattice with every genome range replaced by its middle, so that a run
// of it depends on its seed only; empty when the lattice cannot be read.
std::string fixedlattice(const char* name)
{
    const std::regex range(R"(\[\s*([-+0-9.eE]+)\s+([-+0-9.eE]+)\s*\])");
    std::string text = readfile(fs::path(ZELVAR_LATTICES) / (std::string(name) + ".txt")), fixed;
    if (text.empty())
        return text;
    auto at = text.cbegin();
    for (std::sregex_iterator m(text.begin(), text.end(), range), end; m != end; ++m) {
        fixed.append(at, (*m)[0].first);
        fixed += std::to_string(0.5 * (std::stod((*m)[1]) + std::stod((*m)[2])));
        at = (*m)[0].second;
    }
    fixed.append(at, text.cend());
    return fixed;
}

// The reruns of a quarantined result flown side by side (four threads) complete
// the quarantine as one after another do (one thread): each with the seed of its
// run index, recorded in that order, the same mean, run count and summed work,
// and the queue consumed.
TEST(Zelvar, QuarantineRerunsInFlightEndAsOneAfterAnother)
{
    const std::string lattice = "seed = 4711\nseedpitch = 7\n" + fixedlattice("capture");
    ASSERT_GT(lattice.size(), 100u);
    std::string results[2], queues[2];
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Folder f;
        fs::create_directories(f.dir / "lattices");
        f.write("lattices/capture.txt", lattice.c_str());
        fs::create_directory_symlink(ZELVAR_DATAFILES, f.dir / "datafiles");
        f.write("config.txt", ("Threads (number or 'auto'): " + std::to_string(threads) +
                               "\nRechecks for best-so-far results (min. 5): 5\n")
                                  .c_str());
        // A test entry runs first (alone); as the lattice's first result it is
        // quarantined and rerun four times.
        f.write("queuecli.txt", "fixed=1;\r\nTEST <capture>\r\n");
        Outcome o = f.run({"-c", "-q", "-/20"});
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_TRUE(lastline(o.output, "\nNo more results from queue to check.")) << o.output;
        size_t runs = 0, laststart = 0;
        for (size_t p = o.output.find("- Starting -"); p != std::string::npos; p = o.output.find("- Starting -", p + 1))
            runs++, laststart = p;
        EXPECT_EQ(runs, 5u);
        // Side by side, every rerun starts before the first is recorded; one after
        // another, the last starts after.
        const size_t recorded = o.output.find("Quarantined result has now been run 2 of 5 times");
        ASSERT_NE(recorded, std::string::npos) << o.output;
        EXPECT_EQ(laststart < recorded, threads > 1) << o.output;
        for (int k = 1; k <= 4; k++)
            EXPECT_NE(o.output.find("Using seed 4711+7*" + std::to_string(k) + " = " + std::to_string(4711 + 7 * k)),
                      std::string::npos)
                << k;
        results[threads > 1] = readfile(f.dir / "results.txt");
        queues[threads > 1] = readfile(f.dir / "queuecli.txt");
    }
    EXPECT_EQ(results[0].rfind("fixed=001;#runs=5;\r\n", 0), 0u) << results[0];
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(queues[1], queues[0]);
}

// The records (genome line, result line) of a results file.
std::vector<std::pair<std::string, std::string>> records(const fs::path& file)
{
    std::vector<std::pair<std::string, std::string>> r;
    std::istringstream in(readfile(file));
    std::string genome, result;
    while (std::getline(in, genome) && std::getline(in, result))
        r.push_back({genome, result});
    return r;
}

// A client with several runs in flight, stopped, killed and started again a few
// times, records every run once: no record twice in results.dat (a run's record
// holds its genome, score and work, which its seed makes its own), the same
// records in results.txt, no journal left in the queue, and the quarantines
// complete with every run counted.
TEST(Zelvar, RunsInFlightStoppedKilledAndRestartedRecordEachRunOnce)
{
    Folder f;
    fs::create_directories(f.dir / "lattices");
    fs::copy_file(fs::path(ZELVAR_LATTICES) / "capture.txt", f.dir / "lattices" / "capture.txt");
    fs::create_directory_symlink(ZELVAR_DATAFILES, f.dir / "datafiles");
    f.write("config.txt", "Threads (number or 'auto'): 4\nAuto-save interval (seconds; 0 for no save): 0.3\n"
                          "Auto-send results ([Y]es, [N]o): N\n");
    const struct {
        int sig;
        double after;
    } steps[] = {{SIGTERM, 2.0}, {SIGKILL, 1.5}, {SIGTERM, 2.5}, {SIGKILL, 1.0}, {SIGTERM, 2.0}};
    bool flew = false;
    std::string outputs;
    for (const auto& st : steps) {
        SCOPED_TRACE(st.sig);
        Outcome o = f.run({"-c", "-/100"}, "- Starting -", st.sig, st.after);
        if (st.sig == SIGTERM) {
            EXPECT_EQ(o.status, 0) << o.output;
            EXPECT_LT(o.seconds, 30);
        }
        flew = flew || o.output.find("runs in flight") != std::string::npos;
        outputs += o.output;
    }
    EXPECT_TRUE(flew);
    const auto dat = records(f.dir / "results.dat"), txt = records(f.dir / "results.txt");
    EXPECT_GT(dat.size(), 3u);
    EXPECT_TRUE(dat == txt);
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& r : dat) {
        EXPECT_TRUE(seen.insert(r).second) << "recorded twice: " << r.first << r.second;
        // A quarantined design is recorded once with the runs it made: all five, or
        // fewer when the reruns showed early that it cannot beat the best.
        const size_t runs = r.first.find("#runs=");
        if (runs != std::string::npos) {
            ASSERT_TRUE(r.first.size() >= runs + 9 && r.first[runs + 6] >= '2' && r.first[runs + 6] <= '5' &&
                        r.first.compare(runs + 7, 2, ";\r") == 0)
                << r.first;
            if (r.first[runs + 6] != '5') {
                EXPECT_NE(outputs.find(std::string("Quarantine ended after ") + r.first[runs + 6] + " of 5 runs"),
                          std::string::npos)
                    << "fewer runs recorded than the quarantine made: " << r.first;
            }
        }
    }
    EXPECT_EQ(readfile(f.dir / "queuecli.txt").find("#queued=3"), std::string::npos);
}

TEST(Zelvar, ShippedLatticesGiveTheSameBitsWhateverTheThreadsChunksAndPath)
{
    const struct {
        const char* name;
        int divisor;
    } lattices[] = {{"capture", 20}, {"chicane", 8}, {"marschannel", 8}, {"rfchannel", 20}};
    const struct {
        const char* threads;
        const char* chunk;
        bool scalar;
    } runs[] = {{"1", nullptr, true},   {"1", nullptr, false}, {"2", nullptr, false},
                {"7", nullptr, false},  {"auto", nullptr, false}, {"7", "5", false}, {"auto", "5", true}};
    for (const auto& l : lattices) {
        const std::string fixed = fixedlattice(l.name);
        ASSERT_FALSE(fixed.empty()) << l.name;
        std::string firstbeam, firstresult;
        for (const auto& r : runs) {
            SCOPED_TRACE(testing::Message() << l.name << ", threads " << r.threads << ", chunk "
                                            << (r.chunk ? r.chunk : "chosen") << (r.scalar ? ", scalar" : ""));
            Folder f;
            fs::create_directories(f.dir / "lattices");
            f.write((std::string("lattices/") + l.name + ".txt").c_str(), ("seed = 4711\n" + fixed).c_str());
            fs::create_directory_symlink(ZELVAR_DATAFILES, f.dir / "datafiles");
            f.write("config.txt", (std::string("Threads (number or 'auto'): ") + r.threads +
                                   "\nParticles per extra thread (limits threading overhead): 5\n")
                                      .c_str());
            if (r.chunk)
                setenv("ZELVAR_CHUNK", r.chunk, 1);
            if (r.scalar)
                setenv("ZELVAR_SCALAR", "1", 1);
            Outcome o = f.run({"-c", "-once", "-savebeam", "-/" + std::to_string(l.divisor)});
            unsetenv("ZELVAR_CHUNK");
            unsetenv("ZELVAR_SCALAR");
            ASSERT_EQ(o.status, 0) << o.output;
            std::string beam, result = readfile(f.dir / "queuecli.txt");
            for (const auto& e : fs::directory_iterator(f.dir))
                if (e.path().filename().string().rfind("beamout_", 0) == 0)
                    beam = readfile(e.path());
            ASSERT_GT(std::count(beam.begin(), beam.end(), '\n'), 10) << o.output;
            ASSERT_NE(result.find(std::string("<") + l.name + ">"), std::string::npos) << result;
            // A lattice fed by the tantalum rod gives the rod its tables: pions end in it.
            if (fixed.find("{rodsource(") != std::string::npos) {
                EXPECT_NE(beam.find("\npi+,ScatterSlow,"), std::string::npos);
            }
            if (firstbeam.empty()) {
                firstbeam = beam;
                firstresult = result;
            } else {
                EXPECT_TRUE(beam == firstbeam);
                EXPECT_EQ(result, firstresult);
            }
        }
    }
}

// A stop signal while a lattice is read (here one whose code never ends) ends the
// client with status 0, as Q would before a run has started: it does not wait for
// the read to run into its bounds.
TEST(Zelvar, StopSignalsEndAReadThatNeverEnds)
{
    Folder f;
    f.addlattice("spin");
    f.write("lattices/spin.txt", "#while (1) x = 1;#\nD1 1\n");
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Outcome o = f.run({"-c", "-once", "spin"}, "Interpreting lattice file 'spin'...", sig, 0.2);
        EXPECT_EQ(o.status, 0) << sig << ": " << o.output;
        EXPECT_EQ(o.output.find("ran more than"), std::string::npos) << o.output;
        EXPECT_TRUE(endswith(o.output, "\n")) << o.output;
    }
}

// Lattices that cannot be built (a captive portal's page saved as a lattice, one
// the builder refuses) never stop the runs: the client skips them and chooses one
// that builds.
TEST(Zelvar, LatticesThatCannotBeBuiltAreSkipped)
{
    Folder f;
    f.addlattice("channel", "3e-9");
    f.write("lattices/portal.txt", "<html><body>Sign in to the network</body></html>\n");
    f.write("lattices/nosync.txt", "{RF(RF) Voltage(V) Frequency(Hz) Phase(rad)}\n{Drift(D) Length(m)}\n"
                                   "D1 1\nRF1 1e6 2e8 0\nL: D1, RF1;\n");
    for (int k = 0; k < 3; k++) {
        Outcome o = f.run({"-c", "-once"});
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_EQ(o.output.find("[FATAL]"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("Interpreting lattice file 'channel'... Done"), std::string::npos) << o.output;
    }
    Outcome o = f.run({"-c", "-once", "portal"});
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("Cannot parse the following expression...\n<html>"), std::string::npos) << o.output;
}


// Lattices written as a careless or hostile author would: each ends as the row
// says (a fatal message naming the lattice and the line of what ran over, or a run
// that goes on), never with a crash, a hang, the memory run out or a false message.
TEST(Zelvar, HostileLatticesAreBounded)
{
    // A MARS-form file of five particles and a rod-source file of five pions.
    std::string mars = "index code T(GeV) weight x(cm) y(cm) z(cm) dx dy dz t(s)\n";
    std::string pions = "T,w,dx,dy,dz,x,y,z\n";
    for (int i = 1; i <= 5; i++) {
        mars += std::to_string(i) + " 4 0.1 1 0 0 0 0 0 1 1e-9\n";
        pions += "100,1,0,0,1,0,0,0\n";
    }
    const std::string marsformat = "{marssource(MARS) file timespread axial}\n{Drift(D) Length(m)}\n";
    const std::string rodformat = "{rodsource(ROD) file timespread axial}\n{Drift(D) Length(m)}\n";
    // Code that takes a while to run (well within the bounds of a read).
    const std::string slow = "#for (i = 0; i < 5000000; i++) x = i;#\n";
    const std::vector<std::string> build = {"-c", "-init", "hostile"};
    struct Row {
        const char* what;
        std::string lattice;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> shown; // in this order in the output
        const char* absent;             // must not be shown (or null)
        const char* queue = "";         // the queue file before the run
        const char* marker = nullptr;   // SIGTERM once the output shows this
    } rows[] = {
        {"MARS copies in time and about the axis", marsformat + "D1 1\nMARS m.txt 1000000 1000\nL: MARS, D1;\n", build, 1,
         {"[FATAL] MARS source 'MARS' would make 5000000000 particles (5 lines, 1000000000 copies of each), more than "
          "the 4194304 that the sources of a beamline may make together\n(Lattice 'hostile', line 4)"},
         nullptr},
        {"rod copies", rodformat + "ROD p.csv 1000 1000\nD1 1\nL: ROD, D1;\n", build, 1,
         {"[FATAL] Rod source 'ROD' would make 5000000 particles", "(Lattice 'hostile', line 3)"}, nullptr},
        // Copies of an empty file make nothing, at once.
        {"copies of nothing", marsformat + "MARS e.txt 2000000000 2000000000\nD1 1\nL: MARS, D1;\n", build, 0,
         {"Beamline consists of 2 units"}, "[FATAL]"},
        // The warning of a lattice version is shown (and asked on a terminal) once: the
        // signature of the finished run does not read the lattice again.
        {"unknown function", "t_max = 1e-9\n{Drift(D) Length(m)}\n#y = nosuch(1);#D1 1\nL: D1;\n", {"-c", "-once", "hostile"},
         0, {"[WARNING] Unknown function 'nosuch' in lattice code", "- Starting -", "Initiating quarantine"},
         "Unknown function 'nosuch' in lattice code\n- Starting -"},
        // A stop while the queue's first record is checked (its lattice read for the
        // signature) ends the client without calling the record bad.
        {"stop during the queue check", slow + "D1 1\n", {"-c", "-once"}, 0, {"New simulation"},
         "Record rejected", "d1l=100;\r\n0.100000 1.0 Mpts [v4.45] <hostile> {0123456789ABCDEF01234567}\r\n",
         "New simulation"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Folder f;
        fs::create_directories(f.dir / "lattices");
        fs::create_directories(f.dir / "datafiles");
        f.write("datafiles/m.txt", mars.c_str());
        f.write("datafiles/p.csv", pions.c_str());
        f.write("datafiles/e.txt", "index code T(GeV) weight x(cm) y(cm) z(cm) dx dy dz t(s)\n");
        f.write("lattices/hostile.txt", r.lattice.c_str());
        f.write("queuecli.txt", r.queue);
        Outcome o = f.run(r.args, r.marker, r.marker ? SIGTERM : 0, 0.2);
        EXPECT_EQ(o.status, r.status) << o.output;
        size_t at = 0;
        for (const std::string& s : r.shown) {
            at = o.output.find(s, at);
            ASSERT_NE(at, std::string::npos) << s << "\n---\n" << o.output;
        }
        if (r.absent) {
            // The warning shown once: its text does not come back after the run starts.
            if (std::string(r.what) == "unknown function")
                EXPECT_EQ(o.output.find("Unknown function", o.output.find("- Starting -")), std::string::npos)
                    << o.output;
            else
                EXPECT_EQ(o.output.find(r.absent), std::string::npos) << o.output;
        }
        EXPECT_TRUE(endswith(o.output, "\n")) << o.output;
    }
}

} // namespace
