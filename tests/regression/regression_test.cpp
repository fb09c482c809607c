// Stored runs: each case folder of tests/regression holds a small lattice, its
// seed, the client's settings and the queue record and beam file that its run
// gave when the references were last written. Every case runs on the scalar path
// and in lanes, on one worker thread and on seven; each run must give the stored
// text line for line. With ZELVAR_REGRESSION_UPDATE=1 the first run writes the
// references instead and the others are compared with them
// (scripts/update-regressions).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const fs::path cases = fs::path(ZELVAR_SOURCE_DIR) / "tests" / "regression";

std::string readfile(const fs::path& p)
{
    // A file that cannot be opened reads as an empty string, which callers use to notice absent
    // inputs and results. Binary mode keeps carriage returns for the comparison.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writefile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool updating()
{
    const char* v = getenv("ZELVAR_REGRESSION_UPDATE");
    return v && !strcmp(v, "1");
}

std::vector<std::string> lines(const std::string& text)
{
    // The newline is dropped, so "a\nb" and "a\nb\n" both give two lines; difference() has a
    // separate message for texts that differ only there.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Control characters escaped, so that a lost carriage return shows.
std::string shown(const std::string& line)
{
    std::string out;
    for (char c : line)
        if (c == '\r')
            out += "\\r";
        else if ((unsigned char)c < 32)
            out += "\\x" + std::to_string((unsigned char)c);
        else
            out += c;
    return out;
}

// Empty when the texts are the same; else where they first part, line by line.
std::string difference(const std::string& name, const std::string& expected, const std::string& got)
{
    if (expected == got)
        return "";
    std::vector<std::string> e = lines(expected), g = lines(got);
    std::ostringstream out;
    out << name << ": " << e.size() << " lines expected, " << g.size() << " made";
    // Runs to the longer text's end, so a line that only one side has is shown against "(none)".
    for (size_t i = 0; i < std::max(e.size(), g.size()); i++) {
        if (i < e.size() && i < g.size() && e[i] == g[i])
            continue;
        out << "; first difference at line " << i + 1 << ":\n  expected: " << (i < e.size() ? shown(e[i]) : "(none)")
            << "\n  made:     " << (i < g.size() ? shown(g[i]) : "(none)") << "\n";
        return out.str();
    }
    return out.str() + " (the last line's end differs)\n";
}

// One case folder: the inputs and the stored references.
struct Case {
    std::string name;
    fs::path dir;
    std::string lattice, seed, config;
    // Extra command line arguments for the client, separated by white space in the file; none when
    // the file is absent.
    std::vector<std::string> switches;
};

Case readcase(const std::string& name)
{
    Case c;
    c.name = name;
    c.dir = cases / name;
    c.lattice = readfile(c.dir / "lattice.txt");
    // Only the first word is taken, and it stays text, so the same digits go into the lattice and
    // into the search of the client's output.
    std::istringstream seed(readfile(c.dir / "seed"));
    seed >> c.seed;
    c.config = readfile(c.dir / "config.txt");
    std::istringstream switches(readfile(c.dir / "switches"));
    for (std::string s; switches >> s;)
        c.switches.push_back(s);
    return c;
}

// The thread count is text because it is pasted into config.txt; the path is chosen through the
// environment.
struct Pass {
    const char* threads;
    bool scalar;
};

struct Outcome {
    // Stays -1 when the client could not be started or was ended by a signal, so a check for 0
    // fails in those cases too.
    int status = -1;
    std::string output, record, beam;
};

// A temporary folder holding a copy of the program (which works in its own
// folder), its output beside it; removed afterwards.
class Folder {
public:
    Folder()
    {
        // mkdtemp overwrites the X's in place, so it needs this writable string and not a
        // constant.
        std::string tmpl = (fs::temp_directory_path() / "zelvar-regression-XXXXXX").string();
        top = mkdtemp(tmpl.data());
        dir = top / "run";
        fs::create_directory(dir);
        fs::copy_file(ZELVAR_EXE, dir / "zelvar");
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the linked data files
    // survive this and the emptying in run().
    ~Folder() { fs::remove_all(top); }

    // The case's run with these threads and path, in a folder emptied of the last run.
    Outcome run(const Case& c, const Pass& r)
    {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "zelvar")
                fs::remove_all(e.path());
        fs::create_directory(dir / "lattices");
        fs::create_directory_symlink(ZELVAR_DATAFILES, dir / "datafiles");
        writefile(dir / "user.txt", "tester");
        writefile(dir / "lattices" / (c.name + ".txt"), "seed = " + c.seed + "\n" + c.lattice);
        // The thread line is appended directly, so the case's config must be empty or end with a
        // newline; the test asserts this before any run.
        writefile(dir / "config.txt", c.config + "Threads (number or 'auto'): " + r.threads + "\n");

        std::vector<std::string> args = {(dir / "zelvar").string(), "-c", "-once", "-savebeam"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        std::vector<char*> argv;
        // These pointers refer to the strings inside args, which must not grow or change from here
        // until the spawn.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        // Both variables are dropped from the inherited environment, so a setting in the caller's
        // shell cannot change which path a pass takes. strncmp gives 0 on a match, hence an entry
        // is kept when both results are nonzero.
        for (char** e = environ; *e; e++)
            if (strncmp(*e, "ZELVAR_SCALAR=", 14) && strncmp(*e, "ZELVAR_CHUNK=", 13))
                env.push_back(*e);
        if (r.scalar)
            env.push_back("ZELVAR_SCALAR=1");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        Outcome o;
        const std::string output = (top / "output.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Errors join the output in one file; this must follow the opening of descriptor 1, since
        // the actions are carried out in order.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid;
        int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself, so strerror takes that value and not errno.
        if (failed) {
            o.output = std::string("could not start the client: ") + strerror(failed);
            return o;
        }
        // A generous deadline: the sanitizer build on a loaded machine is slow.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // The second waitpid blocks until the killed child is reaped; a status of death by
                // signal then leaves o.status at -1.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFEXITED(status))
            o.status = WEXITSTATUS(status);
        o.output = readfile(output);
        o.record = readfile(dir / "queuecli.txt");
        // The rest of the beam file's name is not known here, so it is found by its prefix. The
        // folder was emptied before the run, so a match cannot stem from an earlier pass.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("beamout_" + c.name + "_", 0) == 0)
                o.beam = readfile(e.path());
        return o;
    }

private:
    fs::path top, dir;
};

std::vector<std::string> casenames()
{
    std::vector<std::string> names;
    std::istringstream list(ZELVAR_REGRESSION_CASES);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty())
            names.push_back(name);
    return names;
}

class Regression : public testing::TestWithParam<std::string> {};

TEST_P(Regression, RunGivesTheStoredRecordAndBeam)
{
    const Case c = readcase(GetParam());
    ASSERT_FALSE(c.lattice.empty()) << c.dir / "lattice.txt";
    ASSERT_FALSE(c.seed.empty()) << c.dir / "seed"
                                 << " holds no seed";
    ASSERT_EQ(c.config.find("Threads"), std::string::npos) << c.dir / "config.txt"
                                                           << ": the test chooses the threads of each run";
    ASSERT_TRUE(c.config.empty() || c.config.back() == '\n') << c.dir / "config.txt"
                                                             << " must end with a newline";
    // The order matters: the first entry, scalar on one thread, is the one held against the stored
    // files and the one that writes them when updating.
    const Pass runs[] = {{"1", true}, {"1", false}, {"7", true}, {"7", false}};
    std::string record = readfile(c.dir / "result.txt"), beam = readfile(c.dir / "beam.csv");
    if (!updating()) {
        ASSERT_FALSE(record.empty() || beam.empty())
            << c.dir << " holds no stored result: write it with scripts/update-regressions";
    }
    Folder f;
    Outcome first;
    for (size_t k = 0; k < std::size(runs); k++) {
        const Pass& r = runs[k];
        SCOPED_TRACE(testing::Message() << c.name << ": " << (r.scalar ? "scalar path" : "lanes") << ", " << r.threads
                                        << " thread(s)");
        Outcome o = f.run(c, r);
        // These assertions come before any writing, so a first run that fails or leaves no record
        // or beam cannot overwrite the references.
        ASSERT_EQ(o.status, 0) << o.output;
        // The newlines on both sides make the match exact: seed 12 is not found in a line for seed
        // 123.
        ASSERT_NE(o.output.find("\nUsing seed " + c.seed + "\n"), std::string::npos) << o.output;
        ASSERT_FALSE(o.record.empty()) << "no queue record: " << o.output;
        ASSERT_FALSE(o.beam.empty()) << "no beam file: " << o.output;
        if (k == 0) {
            // The first run against the references, the others against the first.
            if (updating()) {
                writefile(c.dir / "result.txt", o.record);
                writefile(c.dir / "beam.csv", o.beam);
                // The new texts also replace the ones read earlier, so the comparison below holds
                // for the run that wrote them.
                record = o.record;
                beam = o.beam;
                printf("rewrote %s/result.txt and beam.csv\n", c.name.c_str());
            }
            std::string d = difference("result.txt", record, o.record) + difference("beam.csv", beam, o.beam);
            EXPECT_TRUE(d.empty()) << d << "\n(if the change is intended: scripts/update-regressions)";
            first = o;
            continue;
        }
        // Comparing with the first run and not the stored text keeps two failures apart: a changed
        // result fails pass one alone, while a dependence on path or threads fails here.
        std::string d = difference("result.txt", first.record, o.record) + difference("beam.csv", first.beam, o.beam);
        EXPECT_TRUE(d.empty()) << d << "\n(against the first run: every path and thread count must give the same bits)";
    }
}

// The case name becomes the test's name, and GoogleTest accepts only letters, digits and
// underscores there, so case folders must be named accordingly.
INSTANTIATE_TEST_SUITE_P(Cases, Regression, testing::ValuesIn(casenames()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

} // namespace
