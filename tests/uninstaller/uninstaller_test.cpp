// The user install and the uninstaller, end to end in a throw-away home folder:
// install a program folder (the built uninstaller plus copies of sleep standing in
// for the client), run programs from it, run the installed uninstaller and check
// what is stopped, what is removed and what is left alone.
#include "platform/files.h"
#include "platform/process.h"
#include "uninstaller/uninstall.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Both paths are fixed when the tests are built, through macros that must expand to string
// literals. The built uninstaller is only copied from there, never run in place.
const std::string kUninstaller = std::string(ZELVAR_BINARY_DIR) + "/uninstaller/uninstaller";
const std::string kInstallScript = std::string(ZELVAR_SOURCE_DIR) + "/scripts/install-zelvar";

// Polls about every 20 ms. Only the sleeps count towards ms, so slow checks stretch the real time.
// The last call after the loop catches a condition that came true during the final sleep, and
// makes ms = 0 a single check.
bool waitfor(const std::function<bool()>& done, int ms)
{
    for (int t = 0; t < ms; t += 20) {
        if (done())
            return true;
        usleep(20000);
    }
    return done();
}

std::string readtext(const std::string& path)
{
    std::string s;
    platform_readwhole(path.c_str(), s);
    return s;
}

// ASSERT_TRUE needs a void function and leaves only this helper: after a failed write the test is
// marked failed, but the caller carries on unless it checks.
void writetext(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(platform_replacefile(path.c_str(), text.data(), text.size())) << path;
}

void copyprogram(const std::string& from, const std::string& to)
{
    ASSERT_TRUE(platform_copyfile(from.c_str(), to.c_str())) << to;
    // Sets the mode explicitly so that the copy can be executed whatever mode it was created with.
    ASSERT_EQ(chmod(to.c_str(), 0755), 0) << to;
}

// Every entry under dir without following links: relative path -> kind and content.
void snapshotinto(const std::string& dir, const std::string& rel, std::map<std::string, std::string>& out)
{
    std::vector<std::string> names;
    // The lambda captures nothing, so it converts to a plain function pointer; the vector travels
    // through the void pointer instead. The kind of an entry is decided by lstat below, not by
    // which listing named it.
    auto add = [](const char* name, void* v) { ((std::vector<std::string>*)v)->push_back(name); };
    platform_listfolder(dir.c_str(), false, add, &names);
    platform_listfolder(dir.c_str(), true, add, &names);
    for (const std::string& n : names) {
        std::string path = dir + "/" + n, key = rel + "/" + n;
        struct stat st;
        // lstat looks at a link itself, where stat would describe its target. An entry that has
        // vanished since the listing is left out.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[PATH_MAX];
            // readlink adds no terminating zero, so the string is built from the returned length;
            // a failure (-1) gives an empty target.
            ssize_t len = readlink(path.c_str(), buf, sizeof buf);
            out[key] = "link " + std::string(buf, len > 0 ? (size_t)len : 0);
        } else if (S_ISDIR(st.st_mode)) {
            // A folder gets its own key, so an empty one still counts in a comparison. Files also
            // record permission bits, printed in decimal: 0755 appears as "file 493 ".
            out[key] = "folder";
            snapshotinto(path, key, out);
        } else
            out[key] = "file " + std::to_string(st.st_mode & 0777) + " " + readtext(path);
    }
}

// Keys are relative and start with a slash, such as "/precious/file.txt", so dir itself has no
// entry and an empty folder gives an empty map. Owners and times are not part of the comparison.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> out;
    snapshotinto(dir, "", out);
    return out;
}

// A wait with no timeout serves as the probe, because a killed child stays a zombie until its
// parent collects it and would still answer to its pid. It works only for children of the test
// process.
bool running(int pid)
{
    return !platform_waitchild(pid, 0, nullptr);
}

class Uninstall : public ::testing::Test {
protected:
    std::string root, home, tmp, app, dest, menu, autostart, log, notified, savedpath;
    // Pids from start(), kept so that TearDown can stop the ones a test leaves running.
    std::vector<int> children;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zelvar-uninstall-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        home = root + "/home";
        tmp = root + "/tmp";
        app = root + "/app";
        dest = home + "/.local/share/Zelvar";
        menu = home + "/.local/share/applications/Zelvar";
        autostart = home + "/.config/autostart/Zelvar (background).desktop";
        log = root + "/log.txt";
        for (const char* d : {"/home", "/home/.local", "/home/.local/share", "/home/.local/share/other",
                              "/home/.local/share/applications", "/home/.config", "/home/.config/autostart",
                              "/home/precious", "/tmp", "/app", "/app/sub", "/other"})
            ASSERT_TRUE(platform_makefolder((root + d).c_str())) << d;
        // What a home holds already and must keep.
        writetext(home + "/.local/share/other/keep.txt", "keep\n");
        writetext(home + "/.local/share/applications/other.desktop", "[Desktop Entry]\n");
        writetext(home + "/.config/autostart/other.desktop", "[Desktop Entry]\n");
        writetext(home + "/precious/file.txt", "precious\n");
        // The program folder: the uninstaller and stand-ins for the client's programs.
        copyprogram(kUninstaller, app + "/uninstaller");
        copyprogram("/bin/sleep", app + "/zelvar");
        copyprogram("/bin/sleep", app + "/sub/helper");
        writetext(app + "/sub/data.txt", "data\n");
        copyprogram("/bin/sleep", root + "/other/zelvar");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        // The temporary folder is named through a symbolic link.
        ASSERT_EQ(symlink(tmp.c_str(), (root + "/tmplink").c_str()), 0);
        setenv("TMPDIR", (root + "/tmplink").c_str(), 1);
        // The desktop's notification service: a stand-in that notes what it was given.
        ASSERT_TRUE(platform_makefolder((root + "/bin").c_str()));
        notified = root + "/notified.txt";
        writetext(root + "/bin/notify-send", "#!/bin/sh\nfor a; do printf '%s|' \"$a\"; done >>'" + notified + "'\n");
        ASSERT_EQ(chmod((root + "/bin/notify-send").c_str(), 0755), 0);
        const char* path = getenv("PATH");
        savedpath = path ? path : "";
        setenv("PATH", (root + "/bin:/usr/bin:/bin").c_str(), 1);
    }

    void TearDown() override
    {
        setenv("PATH", savedpath.c_str(), 1);
        for (int pid : children)
            if (running(pid)) {
                kill(pid, SIGKILL);
                platform_waitchild(pid, 2000, nullptr);
            }
        platform_removetree(root.c_str());
    }

    // Runs a program to its end (bounded); its output is appended to log.
    int run(const std::vector<std::string>& argv)
    {
        // The checks in this function are EXPECT ones because fatal assertions cannot be used
        // where a value is returned. If the program does not end in 20 seconds, status stays -1
        // and matches no exit code the tests ask for.
        int pid = platform_spawn(argv, root.c_str(), log.c_str());
        EXPECT_GT(pid, 0) << argv[0];
        int status = -1;
        EXPECT_TRUE(platform_waitchild(pid, 20000, &status)) << argv[0] << " did not end";
        return status;
    }

    int start(const std::string& program)
    {
        // sleep gets 60 seconds, more than the 50 that one uninstall() may wait (20 for the run,
        // 30 for the message), so a program meant to survive does not end by itself meanwhile.
        int pid = platform_spawn({program, "60"}, root.c_str(), nullptr);
        EXPECT_GT(pid, 0) << program;
        children.push_back(pid);
        return pid;
    }

    void install()
    {
        ASSERT_EQ(run({"/bin/sh", kInstallScript, app}), 0) << readtext(log);
    }

    // The installed uninstaller; the copy it starts ends with a message line.
    void uninstall(const char* finalcaption)
    {
        // Exit code 0 says only that the first process ended well; it is expected even when
        // nothing gets removed. The copy's pid is unknown here, so its end is recognised by
        // polling the shared log for the caption.
        ASSERT_EQ(run({dest + "/uninstaller"}), 0) << readtext(log);
        EXPECT_TRUE(waitfor([&] { return readtext(log).find(finalcaption) != std::string::npos; }, 30000))
            << readtext(log);
    }
};

TEST_F(Uninstall, RemovesTheInstallationStopsItsProgramsAndNothingElse)
{
    std::map<std::string, std::string> before = snapshot(home);
    install();
    std::string out = readtext(log);
    EXPECT_NE(out.find("Installed 4 files of " + app + " into " + dest), std::string::npos) << out;
    EXPECT_NE(out.find("Installed " + autostart), std::string::npos) << out;
    EXPECT_EQ(readtext(dest + "/" INSTALL_MARKER), INSTALL_MARKER_TEXT "\n");
    EXPECT_EQ(readtext(dest + "/sub/data.txt"), "data\n");
    // Each entry is a clean desktop entry in one main category, with the icon made here.
    EXPECT_NE(readtext(dest + "/zelvar.svg").find("<svg "), std::string::npos);
    for (std::string entry : {menu + "/zelvar.desktop", menu + "/viewer.desktop", menu + "/uninstaller.desktop", autostart}) {
        std::string text = readtext(entry);
        EXPECT_NE(text.find("\nIcon=" + dest + "/zelvar.svg\n"), std::string::npos) << entry;
        EXPECT_NE(text.find("\nCategories=Science;Physics;\n"), std::string::npos) << entry;
        std::string check = root + "/validate.txt";
        EXPECT_EQ(platform_waitchild(platform_spawn({"desktop-file-validate", entry}, nullptr, check.c_str()), 20000,
                                     nullptr),
                  true);
        EXPECT_EQ(readtext(check), "") << entry;
        platform_removefile(check.c_str());
    }
    EXPECT_NE(readtext(menu + "/zelvar.desktop").find("Exec=\"" + dest + "/zelvar\"\n"), std::string::npos);
    EXPECT_NE(readtext(autostart).find("Exec=\"" + dest + "/zelvar\" -b\n"), std::string::npos)
        << readtext(autostart);

    // Installing again changes nothing, also while a program of the folder runs.
    std::map<std::string, std::string> installed = snapshot(home);
    int client = start(dest + "/zelvar");
    int helper = start(dest + "/sub/helper");
    install();
    EXPECT_EQ(snapshot(home), installed);

    // Links inside the installation lead to folders that must survive, one of them
    // holding a program of the same name that runs too.
    ASSERT_EQ(symlink((home + "/precious").c_str(), (dest + "/precious").c_str()), 0);
    ASSERT_EQ(symlink((root + "/other").c_str(), (dest + "/other").c_str()), 0);
    ASSERT_EQ(symlink((root + "/other/zelvar").c_str(), (dest + "/zelvar-link").c_str()), 0);
    int stranger = start(root + "/other/zelvar");

    uninstall("Success: ");
    out = readtext(log);
    EXPECT_NE(out.find("Success: Zelvar uninstalled from " + dest + "\nStart menu shortcuts also removed\n"),
              std::string::npos)
        << out;
    // Without a terminal the message is also a desktop notification (sent after the
    // line on standard error).
    waitfor([&] { return readtext(notified).find("also removed|") != std::string::npos; }, 20000);
    EXPECT_EQ(readtext(notified), "--app-name=Zelvar|--urgency=normal|--icon=dialog-information|"
                                  "Zelvar uninstaller: Success|Zelvar uninstalled from " +
                                      dest + "\nStart menu shortcuts also removed|")
        << out;
    EXPECT_TRUE(platform_waitchild(client, 5000, nullptr)) << "the installed client still runs";
    EXPECT_TRUE(platform_waitchild(helper, 5000, nullptr)) << "a program of a subfolder still runs";
    EXPECT_TRUE(running(stranger)) << "a program of the same name in another folder was stopped";
    EXPECT_EQ(snapshot(home), before);

    // Exactly one copy in the temporary folder, named by seven hex digits.
    std::map<std::string, std::string> temp = snapshot(tmp);
    ASSERT_EQ(temp.size(), 1u);
    EXPECT_EQ(temp.begin()->first.size(), 8u);
    EXPECT_EQ(temp.begin()->first.find_first_not_of("/0123456789ABCDEF"), std::string::npos);
}

TEST_F(Uninstall, WithoutTheMarkerNothingIsStoppedOrRemoved)
{
    install();
    ASSERT_TRUE(platform_removefile((dest + "/" INSTALL_MARKER).c_str()));
    // Taken after the marker is gone, so that its absence is not counted as a change made by the
    // uninstaller.
    std::map<std::string, std::string> installed = snapshot(home);
    int client = start(dest + "/zelvar");
    uninstall("Not installed: ");
    EXPECT_NE(readtext(log).find("Nothing was removed"), std::string::npos) << readtext(log);
    EXPECT_TRUE(running(client));
    EXPECT_EQ(snapshot(home), installed);

    // A marker that is a link, or holds other text, does not count either.
    ASSERT_EQ(symlink((home + "/precious/file.txt").c_str(), (dest + "/" INSTALL_MARKER).c_str()), 0);
    EXPECT_FALSE(hasinstallmarker(dest.c_str()));
    // Removes the link itself, so that the next write creates an ordinary file under this name.
    ASSERT_TRUE(platform_removefile((dest + "/" INSTALL_MARKER).c_str()));
    writetext(dest + "/" INSTALL_MARKER, "Zelvar installation folder\n");
    EXPECT_FALSE(hasinstallmarker(dest.c_str()));
    // The installer ends the text with a plain newline; a carriage return before it is accepted as
    // well.
    writetext(dest + "/" INSTALL_MARKER, INSTALL_MARKER_TEXT "\r\n");
    EXPECT_TRUE(hasinstallmarker(dest.c_str()));
}

TEST_F(Uninstall, WhatCannotBeRemovedIsReportedInsteadOfSuccess)
{
    install();
    // A folder where the start-up entry should be cannot be removed as a file.
    ASSERT_TRUE(platform_removefile(autostart.c_str()));
    ASSERT_TRUE(platform_makefolder(autostart.c_str()));
    // The file inside keeps the folder from being empty, so a plain rmdir would fail on it too.
    writetext(autostart + "/x", "x\n");
    uninstall("Uninstall incomplete: ");
    std::string out = readtext(log);
    EXPECT_NE(out.find("still there:\n" + autostart + "\n"), std::string::npos) << out;
    // Searches the whole log, the installer's output included. The checks after it show that one
    // obstacle does not stop the rest from being removed.
    EXPECT_EQ(out.find("Success"), std::string::npos) << out;
    EXPECT_FALSE(platform_isfolder(dest.c_str()));
    EXPECT_FALSE(platform_isfolder(menu.c_str()));
}

TEST_F(Uninstall, TheInstallerTakesOverNoForeignFolder)
{
    // dest exists but holds no marker, which is what makes it foreign; the script must end with
    // status 1 and leave the notes alone.
    ASSERT_TRUE(platform_makefolder(dest.c_str()));
    writetext(dest + "/notes.txt", "mine\n");
    std::map<std::string, std::string> before = snapshot(home);
    EXPECT_EQ(run({"/bin/sh", kInstallScript, app}), 1);
    EXPECT_NE(readtext(log).find("is not a Zelvar installation; nothing installed"), std::string::npos);
    EXPECT_EQ(snapshot(home), before);
}

// Where the message goes by what the desktop offers: each case names the stand-ins
// for notify-send and xmessage (missing, failing or working) and whether a display is set.
TEST_F(Uninstall, MessagePathWithoutATerminal)
{
    struct Case {
        const char* notify; // script body, or null when missing
        const char* xmessage;
        bool display, terminal;
        UninstallTold told;
    } cases[] = {
        {"ok", nullptr, false, false, TOLD_NOTIFICATION},
        {"fail", "ok", true, false, TOLD_WINDOW},     // no notification service: a window
        {"fail", "ok", false, false, TOLD_STDERR},    // and without a display, standard error
        {nullptr, nullptr, true, false, TOLD_STDERR}, // neither program installed
        {"hang", nullptr, false, false, TOLD_STDERR}, // a service that never answers is not waited for
        {"ok", "ok", true, true, TOLD_TERMINAL},      // started from a terminal: nothing else
    };
    std::string bin = root + "/fakebin", seen = root + "/seen.txt";
    ASSERT_TRUE(platform_makefolder(bin.c_str()));
    setenv("PATH", bin.c_str(), 1);
    auto fake = [&](const char* name, const char* how) {
        std::string path = bin + "/" + name;
        platform_removefile(path.c_str());
        if (!how)
            return;
        std::string body = std::string("#!/bin/sh\necho ") + name + " >>'" + seen + "'\n";
        body += strcmp(how, "fail") == 0 ? "exit 1\n" : strcmp(how, "hang") == 0 ? "exec /bin/sleep 60\n" : "exit 0\n";
        writetext(path, body);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    };
    int savedin = dup(0), savederr = dup(2);
    int errfile = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int pty = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(grantpt(pty), 0);
    ASSERT_EQ(unlockpt(pty), 0);
    int term = open(ptsname(pty), O_RDWR | O_NOCTTY);
    int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(term, 0);
    for (const Case& c : cases) {
        fake("notify-send", c.notify);
        fake("xmessage", c.xmessage);
        if (c.display)
            setenv("DISPLAY", ":99", 1);
        else
            unsetenv("DISPLAY");
        platform_removefile(seen.c_str());
        dup2(c.terminal ? term : devnull, 0);
        dup2(errfile, 2);
        UninstallTold told = uninstall_tell("Success", "Zelvar uninstalled", false);
        dup2(savedin, 0);
        dup2(savederr, 2);
        EXPECT_EQ(told, c.told) << "notify-send " << (c.notify ? c.notify : "missing") << ", display " << c.display;
        if (told == TOLD_WINDOW) // the window is not waited for
            waitfor([&] { return readtext(seen).find("xmessage") != std::string::npos; }, 10000);
        std::string expectseen = c.terminal ? "" : std::string(c.notify ? "notify-send\n" : "") +
                                                       (told == TOLD_WINDOW ? "xmessage\n" : "");
        EXPECT_EQ(readtext(seen), expectseen) << "notify-send " << (c.notify ? c.notify : "missing");
    }
    for (int fd : {savedin, savederr, errfile, pty, term, devnull})
        close(fd);
    // Standard error has the message every time.
    std::string out = readtext(log);
    size_t n = 0;
    for (size_t at = 0; (at = out.find("Success: Zelvar uninstalled\n", at)) != std::string::npos; at++)
        n++;
    EXPECT_EQ(n, sizeof cases / sizeof cases[0]) << out;
}

TEST(UninstallTempFolder, PrefixTestIgnoresCase)
{
    // "/var/tmp/x" contains the folder's name but does not begin with it, "/tm" is shorter than
    // the folder, and an empty folder is a prefix of every path.
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/tmp/0A3F9C1", "/tmp", true},
        {"/TMP/0A3F9C1", "/tmp", true},
        {"/home/U/Tmp/x", "/home/u/TMP", true},
        {"/var/tmp/x", "/tmp", false},
        {"/tm", "/tmp", false},
        {"/anywhere/uninstaller", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startswithfolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST_F(Uninstall, FromATemporaryFolderSpelledInOtherCaseItWorksInPlace)
{
    install();
    // Needs a file system that tells TMP from tmp, since the two must be separate folders here.
    ASSERT_TRUE(platform_makefolder((root + "/TMP").c_str()));
    copyprogram(kUninstaller, root + "/TMP/uninstaller");
    // Replaces the link set in SetUp by the real path, so that the program's folder and TMPDIR
    // differ in nothing but case.
    setenv("TMPDIR", tmp.c_str(), 1);
    // No copy is started: the message is there when the program itself has ended.
    ASSERT_EQ(run({root + "/TMP/uninstaller"}), 0);
    EXPECT_NE(readtext(log).find("Success: Zelvar uninstalled from " + dest), std::string::npos) << readtext(log);
    // An empty tmp confirms that no copy was made there.
    EXPECT_TRUE(snapshot(tmp).empty());
    EXPECT_FALSE(platform_isfolder(dest.c_str()));
}

} // namespace
