// The program folders that `make app`, `make run` and `make install` bring up to
// date: the refresh script copies program files only, and what the programs wrote
// in a folder (results, settings, user name, queue, auto-save, screenshots) is the
// same byte for byte after any number of refreshes.
#include "platform/files.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kRefresh = std::string(ZELVAR_SOURCE_DIR) + "/scripts/refresh-program-folder";
const std::string kInstall = std::string(ZELVAR_SOURCE_DIR) + "/scripts/install-zelvar";

std::string readtext(const std::string& path)
{
    std::string s;
    platform_readwhole(path.c_str(), s);
    return s;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

ino_t inode(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a volunteer's runs leave in a program folder.
const std::map<std::string, std::string> kUserFiles = {
    {"results.dat", "12.5 muons [v4.45] ...\r\n"},
    {"results.txt", "unsent results\r\n"},
    {"user.txt", "Volunteer"},
    {"config.txt", "Threads (number or 'auto'): 3\r\n"},
    {"autocli.sav", "auto-save of the run in progress"},
    {"queuecli.txt", "queued recheck"},
    {"display.dat", std::string(186, '\1')},
    {"shots/screenshot00001.png", "png"},
    // A file the volunteer put beside a shipped lattice.
    {"lattices/mine.txt", "my own lattice"},
};

class RunFolder : public ::testing::Test {
protected:
    std::string root, log;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zelvar-runfolder-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        log = root + "/log.txt";
    }
    void TearDown() override { platform_removetree(root.c_str()); }

    void write(const std::string& path, const std::string& text)
    {
        std::string dir = path.substr(0, path.rfind('/'));
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        ASSERT_TRUE(platform_replacefile(path.c_str(), text.data(), text.size())) << path;
    }

    // A freshly assembled program folder (what `cmake --install` writes).
    std::string stage(const std::map<std::string, std::string>& files)
    {
        std::string dir = root + "/stage";
        platform_removetree(dir.c_str());
        for (const auto& [name, text] : files)
            write(dir + "/" + name, text);
        return dir;
    }

    int run(const std::vector<std::string>& argv)
    {
        int pid = platform_spawn(argv, root.c_str(), log.c_str());
        EXPECT_GT(pid, 0);
        int status = -1;
        EXPECT_TRUE(platform_waitchild(pid, 60000, &status)) << argv[1] << " did not end";
        return status;
    }
    int refresh(const std::string& from, const std::string& to) { return run({"/bin/sh", kRefresh, from, to}); }

    void expectuserfiles(const std::string& dir)
    {
        for (const auto& [name, text] : kUserFiles)
            EXPECT_EQ(readtext(dir + "/" + name), text) << dir << "/" << name << "\n" << readtext(log);
    }
};

TEST_F(RunFolder, RefreshesKeepEveryFileTheProgramsWrote)
{
    const std::map<std::string, std::string> v1 = {
        {"zelvar", "client 1"}, {"viewer", "viewer 1"}, {"font.dat", "font"},
        {"lattices/capture.txt", "capture 1"}, {"lattices/old.txt", "old"}, {"datafiles/old/map.txt", "map"}};
    const std::map<std::string, std::string> v2 = {
        {"zelvar", "client 2"}, {"viewer", "viewer 1"}, {"font.dat", "font"},
        {"lattices/capture.txt", "capture 2"}, {"lattices/new.txt", "new"}};
    std::string app = root + "/build/app", runfolder = root + "/run";

    // make app; make run; the programs write their files in both folders.
    ASSERT_EQ(refresh(stage(v1), app), 0) << readtext(log);
    ASSERT_EQ(refresh(app, runfolder), 0) << readtext(log);
    for (const std::string& dir : {app, runfolder})
        for (const auto& [name, text] : kUserFiles)
            write(dir + "/" + name, text);
    ino_t viewer = inode(runfolder + "/viewer");

    // make app twice with a new build in between, then make run again.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(refresh(stage(v2), app), 0) << readtext(log);
        ASSERT_EQ(refresh(app, runfolder), 0) << readtext(log);
    }
    for (const std::string& dir : {app, runfolder}) {
        expectuserfiles(dir);
        for (const auto& [name, text] : v2)
            EXPECT_EQ(readtext(dir + "/" + name), text) << dir << "/" << name;
        // Program files that are no longer shipped go, with the folders they leave empty.
        EXPECT_FALSE(exists(dir + "/lattices/old.txt")) << dir;
        EXPECT_FALSE(exists(dir + "/datafiles")) << dir;
    }
    // An unchanged program file is not rewritten, so a running program keeps its file.
    EXPECT_EQ(inode(runfolder + "/viewer"), viewer);
    // The run folder's list names program files only.
    EXPECT_EQ(readtext(runfolder + "/.zelvar-program-files"),
              "font.dat\nlattices/capture.txt\nlattices/new.txt\nviewer\nzelvar\n");
}

TEST_F(RunFolder, ANewRunFolderTakesOverTheFilesOfTheOldOne)
{
    // Results of runs made in build/app before there was a run folder follow into it
    // once; later refreshes never copy them again over the run folder's own.
    std::string app = root + "/app", runfolder = root + "/run";
    ASSERT_EQ(refresh(stage({{"zelvar", "client"}}), app), 0) << readtext(log);
    for (const auto& [name, text] : kUserFiles)
        write(app + "/" + name, text);
    ASSERT_EQ(refresh(app, runfolder), 0) << readtext(log);
    expectuserfiles(runfolder);
    EXPECT_NE(readtext(log).find("9 files the programs wrote"), std::string::npos) << readtext(log);

    write(runfolder + "/results.dat", "newer results");
    ASSERT_EQ(refresh(app, runfolder), 0) << readtext(log);
    EXPECT_EQ(readtext(runfolder + "/results.dat"), "newer results");
    expectuserfiles(app);
}

TEST_F(RunFolder, RefusesWhatWouldLoseOrMisplaceFiles)
{
    std::string app = root + "/app";
    ASSERT_EQ(refresh(stage({{"zelvar", "client"}}), app), 0);
    write(root + "/outside.txt", "outside");
    struct Case {
        const char* what;
        std::string from, to;
        std::map<std::string, std::string> files; // written before the refresh
    } cases[] = {
        {"target is a file", app, root + "/outside.txt", {}},
        {"target inside the source", app, app + "/run", {}},
        {"list leaving the folder", app, root + "/run2", {{app + "/.zelvar-program-files", "zelvar\n../outside.txt\n"}}},
        {"program file where a folder is", stage({{"results.dat", "x"}}), app, {{app + "/results.dat/keep", "keep"}}},
    };
    for (const Case& c : cases) {
        for (const auto& [path, text] : c.files)
            write(path, text);
        EXPECT_NE(refresh(c.from, c.to), 0) << c.what;
        EXPECT_EQ(readtext(root + "/outside.txt"), "outside") << c.what;
    }
    EXPECT_FALSE(exists(app + "/run"));
    EXPECT_EQ(readtext(app + "/results.dat/keep"), "keep");
}

TEST_F(RunFolder, InstallTakesOnlyTheProgramFiles)
{
    std::string app = root + "/app", home = root + "/home", dest = home + "/.local/share/Zelvar";
    ASSERT_EQ(refresh(stage({{"zelvar", "client"}, {"lattices/capture.txt", "capture"}}), app), 0);
    write(app + "/results.dat", "results of a run in build/app");
    write(dest + "/results.dat", "the installed client's results");
    write(dest + "/.zelvar-installation", "Zelvar installation\n");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ASSERT_EQ(run({"/bin/sh", kInstall, app}), 0) << readtext(log);
    EXPECT_EQ(readtext(dest + "/results.dat"), "the installed client's results");
    EXPECT_EQ(readtext(dest + "/lattices/capture.txt"), "capture");
    EXPECT_NE(readtext(log).find("Installed 2 files"), std::string::npos) << readtext(log);
}

} // namespace
