// The configuration file: store operations, completion with defaults, conversions,
// the settings parsed from it, the write-backs and the "-cfg:" sets.
#include "client/config.h"
#include "client/settings.h"
#include "core/messages.h"
#include "platform/files.h"
#include "results/trialratios.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// The tests run the configuration code on real files in a fresh temporary folder. Text is written
// as config.txt, readconfig parses it into the global settings and rewrites the file, and the
// checks look at both results. The settings, the trial ratios and displaymode are globals, so the
// fixture resets them before each test. Within a test they carry over from one read to the next,
// and several expectations depend on the order of the reads.
std::string readtext(const std::string& path)
{
    std::string s;
    platform_readwhole(path.c_str(), s);
    return s;
}

// Splits at '\n' only: a '\r' would stay at the end of its line and make a comparison fail. A
// final newline adds no empty entry, so the size is the number of lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The 25 lines of a new file.
std::vector<std::string> expecteddefaults()
{
    return lines(readtext(ZELVAR_SOURCE_DIR "/tests/client/config_default.txt"));
}

class ConfigFile : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable string;
        // afterwards tmpl holds the real folder name.
        std::string tmpl = platform_tempfolder() + "/zelvar_config_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir + "/config.txt";
        settings = Settings();
        trialratios_reset();
        // In mode 2 a warning does not stop to ask, so an odd answer in a test file cannot leave
        // the test waiting for a key.
        displaymode = 2;
    }
    void TearDown() override { platform_removetree(dir.c_str()); }
    // Writes the text as config.txt, reads the configuration, returns the file written back.
    std::string readwith(const std::string& text)
    {
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // a string; a failed write is recorded and the read still runs.
        EXPECT_TRUE(platform_replacefile(path.c_str(), text.data(), text.size()));
        readconfig(path.c_str());
        return readtext(path);
    }
    // Reads the file again from disk, so it shows the answer that was written back and not what
    // settings holds. The value is copied into the returned string before c is destroyed.
    std::string answer(const char* prefix)
    {
        Config c = Config_read(path.c_str());
        const char* v = Config_get(&c, prefix);
        return v ? v : "(none)";
    }
};

TEST_F(ConfigFile, MissingFileGetsEveryDefault)
{
    readconfig(path.c_str());
    std::vector<std::string> want = expecteddefaults();
    ASSERT_EQ(want.size(), 25u);
    EXPECT_EQ(lines(readtext(path)), want);
    EXPECT_EQ(readtext(path).find('\r'), std::string::npos);
    EXPECT_EQ(settings.sampleurl, "http://localhost:8080/zelvar/samplefiles/{lattice}_100.bin");
    EXPECT_EQ(settings.ftpcommand, "ftp -inv");
    // The file gives megabytes and the setting holds bytes: 50 * 1048576 = 52428800.
    EXPECT_EQ(settings.resultsmaxbytes, 50u * 1048576u);
    EXPECT_EQ(settings.keepmode, 'B');
    EXPECT_DOUBLE_EQ(settings.keepproportion, 0.5);
    EXPECT_TRUE(settings.httpupload);
    EXPECT_EQ(settings.priority, 'L');
    // A second read changes nothing.
    readconfig(path.c_str());
    EXPECT_EQ(lines(readtext(path)), want);
}

// The letter x names no mode, so B replaces it in the file as well as in settings. The line that
// was already in the file keeps its place at the top and the missing ones follow in their default
// order, which is why the default Keep mode line is moved to the front of want.
TEST_F(ConfigFile, KeepModeXBecomesBInAFullFile)
{
    std::vector<std::string> got = lines(readwith("Keep mode ([B]est results, [F]irst, [L]atest or [R]andom): x\n"));
    std::vector<std::string> want;
    for (const std::string& line : expecteddefaults())
        if (line.rfind("Keep mode", 0) == 0)
            want.insert(want.begin(), line);
        else
            want.push_back(line);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 25u);
    EXPECT_EQ(settings.keepmode, 'B');
}

// Each case writes a file with only one or two lines, in an older key form or with an answer out
// of range, and checks the answer under the current key.
TEST_F(ConfigFile, ConversionsAndWriteBacks)
{
    const char days[] = "Download sample results file after a number of days (0=don't): ";
    const char hours[] = "Download sample results file after a number of hours (0=don't, min. 6): ";
    // Two days become 2 * 24 = 48 hours, but three days become 24, not 72. Three hours are raised
    // to the minimum of 6, and where both forms are present the days line wins over the 7 hours.
    // The throttle is held to 1..100, and a word counts as 1. An old sample file URL is dropped
    // for the default, while the server address and "latest" are written back as typed.
    struct Case {
        std::string file;
        // Where a key was renamed, the prefix is long enough to match only the new wording, so
        // finding an answer also proves the renaming.
        const char* prefix;
        const char* want; // the answer written back
    } cases[] = {
        {std::string(days) + "3\n", "Download sample", "24"},
        {std::string(days) + "2\n", "Download sample", "48"},
        {std::string(days) + "0\n", "Download sample", "0"},
        {std::string(hours) + "3\n", "Download sample", "6"},
        {std::string(hours) + "7\n" + days + "2\n", "Download sample", "48"},
        {"CPU throttle (%): 250\n", "CPU throttle", "100"},
        {"CPU throttle (%): 0\n", "CPU throttle", "1"},
        {"CPU throttle (%): fast\n", "CPU throttle", "1"},
        {"CPU throttle (%): 40\n", "CPU throttle", "40"},
        {"Resolution: 1024x768\n", "Resolution (XxY, 'auto' or 'span')", "1024x768"},
        {"Resolution (XxY or 'auto'): 800x600\n", "Resolution (XxY, 'auto' or 'span')", "800x600"},
        {"Threads: 3\n", "Threads (number or 'auto')", "3"},
        {"Sample file URL: http://old/x.txt\n", "Sample file URL", "http://localhost:8080/zelvar/samplefiles/{lattice}_100.bin"},
        {"Project server (host name and port): http://campaign.example.org:8081/\n", "Project server", "http://campaign.example.org:8081/"},
        {"Keep mode ([B]est results, [F]irst, [L]atest or [R]andom): latest\n", "Keep mode", "latest"},
    };
    for (const Case& c : cases) {
        std::string text = readwith(c.file);
        EXPECT_EQ(answer(c.prefix), c.want) << c.file;
        // Still 25 lines: an old key is replaced by its new form and does not stay beside it.
        EXPECT_EQ(lines(text).size(), 25u) << c.file;
        EXPECT_EQ(text.find("number of days"), std::string::npos) << c.file;
        // The colon matters: the current key also starts with "Sample file URL" but has more text
        // before its colon.
        EXPECT_EQ(text.find("Sample file URL:"), std::string::npos) << c.file;
    }
    // Left by the last case of the table, where the first letter of "latest" chooses the mode.
    EXPECT_EQ(settings.keepmode, 'L');
    readwith("Resolution: 1024x768\n");
    EXPECT_EQ(settings.resolutionw, 1024);
    EXPECT_EQ(settings.resolutionh, 768);
    // Words are accepted in either letter case. A width of -1 stands for span, and 0 threads for
    // auto.
    readwith("Resolution: SPAN\nThreads (number or 'auto'): auto\n");
    EXPECT_EQ(settings.resolutionw, -1);
    EXPECT_EQ(settings.threads, 0);
}

TEST_F(ConfigFile, RatiosNamingTwoTrialTypes)
{
    trialtyperatios[12] = 7; // a value from an earlier read stays
    readwith("TrialType ratios: Random=5;mutate=0;#gen=9;\n");
    // Random and Mutate come from the line, with names matched in any letter case; "#gen" names no
    // type and is ignored. Entry 12 keeps the 7 set above, and the others keep their values from
    // the reset.
    int want[TRIALTYPE_COUNT] = {5, 0, 3, 3, 3, 3, 3, 1, 3, 1, 1, 1, 7, 200};
    for (int i = 0; i < TRIALTYPE_COUNT; i++)
        EXPECT_EQ(trialtyperatios[i], want[i]) << trialtypenames[i];
    // 1.7 is cut to 1, 5000 is held to the maximum of 999 and -2 is raised to 0.
    readwith("TrialType ratios: Crossover=1.7;Extreme=5000;LocalGrad=-2;\n");
    EXPECT_EQ(trialtyperatios[2], 1);
    EXPECT_EQ(trialtyperatios[7], 999);
    EXPECT_EQ(trialtyperatios[8], 0);
    // A new file's ratios line shows the current table.
    platform_removefile(path.c_str());
    readconfig(path.c_str());
    // The table has collected values from the whole test: 5 and 0 from the first read, 1, 999 and
    // 0 from the second, and the 7 assigned directly.
    EXPECT_EQ(answer("TrialType ratios"), "Random=5;Mutate=0;Crossover=1;Interpolate=3;Extrapolate=3;"
                                          "MuSpherical=3;MuOne=3;Extreme=999;LocalGrad=0;TopoSmooth=1;"
                                          "CellDouble=1;CellDelete=1;CellCommute=7;Distribution=200;");
    // Blanks around the items are no part of the names.
    readwith("TrialType ratios: Random = 4; Mutate= 2 ;\n");
    EXPECT_EQ(trialtyperatios[0], 4);
    EXPECT_EQ(trialtyperatios[1], 2);
    // The line is written back with every TrialType, so that one it does not name
    // (the thirteen-entry form of older files leaves out Distribution) shows with
    // the ratio it keeps.
    trialratios_reset();
    readwith("TrialType ratios: Random=1;Mutate=0;Crossover=0;Interpolate=0;Extrapolate=0;MuSpherical=0;"
             "MuOne=0;Extreme=0;LocalGrad=0;TopoSmooth=0;CellDouble=0;CellDelete=0;CellCommute=0;\n");
    EXPECT_EQ(answer("TrialType ratios"), "Random=1;Mutate=0;Crossover=0;Interpolate=0;Extrapolate=0;"
                                          "MuSpherical=0;MuOne=0;Extreme=0;LocalGrad=0;TopoSmooth=0;"
                                          "CellDouble=0;CellDelete=0;CellCommute=0;Distribution=200;");
}

// The reads build on each other: the answer without a comma is checked against the server set just
// before it, so the order must stay.
TEST_F(ConfigFile, ProxyForms)
{
    const char key[] = "Use proxy server for HTTP downloads ('auto', 'no' or server,port): ";
    readwith(std::string(key) + "proxy.example,3128\n");
    EXPECT_EQ(settings.proxymode, PROXY_SERVER);
    EXPECT_EQ(settings.proxyhost, "proxy.example");
    EXPECT_EQ(settings.proxyport, 3128);
    readwith(std::string(key) + "barehost\n"); // no comma: the previous setting stays
    EXPECT_EQ(settings.proxymode, PROXY_SERVER);
    EXPECT_EQ(settings.proxyhost, "proxy.example");
    EXPECT_EQ(settings.proxyport, 3128);
    readwith(std::string(key) + "no\n");
    EXPECT_EQ(settings.proxymode, PROXY_NONE);
    readwith("Use proxy server for HTTP downloads (server,port or 'no'): h,70000\n"); // old key, 16-bit port
    EXPECT_EQ(settings.proxymode, PROXY_SERVER);
    // 70000 - 65536 = 4464.
    EXPECT_EQ(settings.proxyport, 70000 % 65536);
    readwith(std::string(key) + "AUTO\n");
    EXPECT_EQ(settings.proxymode, PROXY_AUTO);
}

// The project server answer: the forms a volunteer writes, and texts that cannot
// name a server, which leave the previous setting.
TEST_F(ConfigFile, ProjectServerForms)
{
    // Nothing has been read yet, so this is the value a fresh Settings starts with.
    EXPECT_EQ(settings.projectserver, "localhost:8080");
    struct Case {
        const char* answer;
        const char* want;
    } cases[] = {
        {"campaign.example.org:8081", "campaign.example.org:8081"},
        {"http://Group-Server.example.org/", "Group-Server.example.org"},
        {"[::1]:9000", "[::1]:9000"},
        {"host/zelvar", "[::1]:9000"},      // a path: refused, previous kept
        {"two words", "[::1]:9000"},
        {"", "[::1]:9000"},
        {"\x1b]0;x\x07", "[::1]:9000"},
    };
    for (const Case& c : cases) {
        readwith(std::string("Project server (host name and port): ") + c.answer + "\n");
        // PrintToString escapes control characters, so a failure on the last case does not send
        // its escape sequence to the terminal.
        EXPECT_EQ(settings.projectserver, c.want) << testing::PrintToString(std::string(c.answer));
    }
}

TEST_F(ConfigFile, StickySwitchesAndOtherSettings)
{
    // An interval of 0 switches auto-save off, and 3 rechecks, below the minimum of 5, switch the
    // checksums off. Half a megabyte is 524288 bytes, "NONE" gives an empty store name, and 0
    // particles per thread is raised to 1.
    readwith("Auto-save interval (seconds; 0 for no save): 0\nRechecks for best-so-far results (min. 5): 3\n"
             "Results file maximum size before pruning (MB, 0 to disable): 0.5\n"
             "Removed results store (or 'none'): NONE\nParticles per extra thread (limits threading overhead): 0\n"
             "Priority for background running ([N]ormal, [L]ow, [B]ackground): background\n"
             "Results upload method ('FTP' or 'HTTP'): ftp\nSample file behaviour - use [L]atest only, or [A]ccumulate: acc\n");
    EXPECT_TRUE(settings.autosaveoff);
    EXPECT_TRUE(settings.checksumsoff);
    EXPECT_EQ(settings.resultsmaxbytes, 524288u);
    EXPECT_EQ(settings.removedstore, "");
    EXPECT_EQ(settings.particlesperthread, 1);
    EXPECT_EQ(settings.priority, 'B');
    EXPECT_FALSE(settings.httpupload);
    EXPECT_TRUE(settings.sampleaccumulate);
    readwith("Auto-save interval (seconds; 0 for no save): 60\nRechecks for best-so-far results (min. 5): 8\n"
             "Results file maximum size before pruning (MB, 0 to disable): 99999\n");
    EXPECT_TRUE(settings.autosaveoff); // once off, off for the process
    EXPECT_TRUE(settings.checksumsoff);
    // The new interval is stored even though auto-save stays off.
    EXPECT_DOUBLE_EQ(settings.autosaveinterval, 60);
    EXPECT_EQ(settings.rechecks, 8);
    // 99999 * 1048576 is far above 32 bits, so the size stops at 2^32 - 1 and does not wrap.
    EXPECT_EQ(settings.resultsmaxbytes, 4294967295u);
}

TEST_F(ConfigFile, StoreReadsEveryLineEndAndTrims)
{
    // The s suffix keeps the text beyond the embedded zero byte, which here ends a line just as
    // "\r\n", "\r" and "\n" do. The line without a colon and the empty one give no pair, and the
    // last line needs no line end. Only the first colon separates, so "a:b" stays whole.
    std::string text = "  A key : a:b  \r\nno colon here\rsecond: 2\0third:3\n\nlast :x"s;
    ASSERT_TRUE(platform_replacefile(path.c_str(), text.data(), text.size()));
    Config c = Config_read(path.c_str());
    // Must stop the test on failure, because the next checks index into pairs.
    ASSERT_EQ(c.pairs.size(), 4u);
    EXPECT_EQ(c.pairs[0].key, "A key");
    EXPECT_EQ(c.pairs[0].value, "a:b");
    EXPECT_EQ(c.pairs[1].key, "second");
    EXPECT_EQ(c.pairs[2].key, "third");
    EXPECT_EQ(c.pairs[3].value, "x");
    // Prefix lookups search from the last pair; whole-key operations match the whole text.
    Config_set(&c, "a KEY", "1");
    // "A key" begins with "a" but is not that whole key, so a fifth pair is added at the end. The
    // lookup of "a" below then meets it first.
    Config_default(&c, "a", "new");
    // Setting goes by prefix: "SEC" changes the value of "second" and leaves the key as it was.
    Config_set(&c, "SEC", "22");
    EXPECT_STREQ(Config_get(&c, "a"), "new");
    EXPECT_STREQ(Config_get(&c, "a k"), "1");
    EXPECT_STREQ(Config_get(&c, "second"), "22");
    EXPECT_EQ(Config_get(&c, "missing"), nullptr);
    Config_delete(&c, "A KEY"); // the last pair moves into the gap
    EXPECT_EQ(c.pairs[0].key, "a");
    Config_rename(&c, "THIRD", "fourth");
    EXPECT_TRUE(Config_has(&c, "Fourth"));
    EXPECT_FALSE(Config_has(&c, "fourt"));
    // The folder "missing" does not exist, so the file cannot be created.
    EXPECT_FALSE(Config_write(&c, (dir + "/missing/config.txt").c_str()));
    ASSERT_TRUE(Config_write(&c, path.c_str()));
    // The pairs are written in store order, with "a" now first, and with one blank after the colon
    // whatever the spacing was when read.
    EXPECT_EQ(readtext(path), "a: new\nsecond: 22\nfourth: 3\nlast: x\n");
    Config_free(&c);
    EXPECT_TRUE(c.pairs.empty());
}

TEST_F(ConfigFile, PredefinedSets)
{
    ASSERT_FALSE(configset("zelvar -c", path.c_str()));
    readconfig(path.c_str());
    // Applying a set also changes displaymode to 1, so the test puts it back to 2 before reading
    // on.
    ASSERT_TRUE(configset("zelvar -cfg:NET -c", path.c_str()));
    EXPECT_EQ(displaymode, 1);
    displaymode = 2;
    EXPECT_EQ(answer("Auto-send"), "Y");
    // The set writes its answer under the older days key; the next readconfig turns the 3 into 24
    // hours and brings the file back to 25 lines.
    EXPECT_EQ(answer("Download sample results file after a number of days"), "3");
    EXPECT_EQ(answer("Update lattice"), "12");
    readconfig(path.c_str());
    EXPECT_EQ(answer("Download sample"), "24");
    EXPECT_EQ(lines(readtext(path)).size(), 25u);

    ASSERT_TRUE(configset("zelvar -cfg:nonet", path.c_str()));
    displaymode = 2;
    EXPECT_EQ(answer("Auto-send"), "N");
    EXPECT_EQ(answer("Update lattice"), "0");
    readconfig(path.c_str());
    EXPECT_EQ(answer("Download sample"), "0");
    EXPECT_FALSE(settings.autosend);

    // An unknown set and an empty folder: the file is still written, without defaults.
    platform_removefile(path.c_str());
    ASSERT_TRUE(configset("zelvar -CFG:other", path.c_str()));
    displaymode = 2;
    EXPECT_EQ(readtext(path), "");
    // Needed beside the check above: readtext ignores whether the read worked, so empty text alone
    // does not prove that the file exists.
    EXPECT_TRUE(platform_isfile(path.c_str()));
}

TEST_F(ConfigFile, PredefinedSetExitsWithStatusZero)
{
    std::string cmd = "zelvar -cfg:net";
    // The block runs in a child process, so neither its chdir nor its exit touches the test
    // program. configsetandexit takes no path and uses the current folder. Status 9 keeps a failed
    // chdir apart from the expected 0.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0)
                exit(9);
            configsetandexit(cmd.c_str());
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(answer("Auto-send"), "Y");
}

} // namespace
