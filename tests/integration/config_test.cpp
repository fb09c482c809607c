// The built zelvar and its config.txt: a first start writes the full file, "-cfg:" edits it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a copy of zelvar held in dir (which it makes its working folder); returns the exit status.
int runzelvar(const fs::path& dir, std::vector<std::string> args)
{
    std::string exe = (dir / "zelvar").string();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv{exe.data()};
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ZelvarConfig, FirstStartWritesTheFullFileAndCfgEditsIt)
{
    char tmpl[] = "/tmp/zelvar-cfg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    fs::copy_file(ZELVAR_EXE, dir / "zelvar");

    runzelvar(dir, {"-c", "-once"}); // no lattices here: it stops after the start-up
    std::string want = slurp(ZELVAR_SOURCE_DIR "/tests/client/config_default.txt");
    EXPECT_EQ(slurp(dir / "config.txt"), want);

    EXPECT_EQ(runzelvar(dir, {"-cfg:NET"}), 0);
    std::string edited = slurp(dir / "config.txt");
    EXPECT_NE(edited.find("\nDownload sample results file after a number of days (0=don't): 3\n"), std::string::npos)
        << edited;
    runzelvar(dir, {"-c", "-once"}); // the next read turns 3 days into 24 hours, in the table's order
    EXPECT_EQ(slurp(dir / "config.txt"), want);
    fs::remove_all(dir);
}

} // namespace
