// The command line: switch matching, the switch table and the conversion words.
#include "client/switches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Only whether the pointer is still set after the switches are processed matters here; the
// returned text is not looked at.
std::string dummychecksum(const char*, const char*)
{
    return "x";
}

// A hit needs a space before the dash and white space or the end of the line after the word. In
// "zelvar -scr -s" the first " -s" is followed by 'c', so the answer is no and the later -s is not
// tried. With the order turned round, both switches are found.
TEST(Switches, HasSwitchMatchesOnlyTheFirstOccurrence)
{
    struct {
        const char* line;
        const char* word;
        bool present;
    } cases[] = {
        {"zelvar -s", "-s", true},
        {"zelvar -S", "-s", true},           // ASCII case ignored
        {"zelvar -s\t-c", "-s", true},       // any white space ends a switch
        {"zelvar -sx", "-s", false},
        {"zelvar -scr -s", "-s", false},     // only the first space-dash-s counts
        {"zelvar -s -scr", "-scr", true},
        {"zelvar-s", "-s", false},           // a switch follows a space
        {"zelvar", "-s", false},
        {"zelvar --version", "--version", true},
        {"zelvar --version", "-version", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(hasswitch(c.line, c.word), c.present) << c.line << " / " << c.word;
}

// The settings a command line gives, starting from the defaults.
struct Expect {
    // The cases below name only the fields that differ from these defaults. Designated
    // initialisers must follow the order of declaration, so moving a field here can break the
    // table.
    SwitchAction action = SWITCH_RUN;
    // -c gives 1 and -b gives 2; 0 stays when neither they nor a switch implying a mode is
    // present.
    int mode = 0;
    bool send = false;
    bool queue = false;
    bool recheck = false;
    // -1 is the default and also what -R sets; -once and a bare -r give 1, and -r with a number
    // gives that number, 0 included.
    int runs = -1;
    bool saver = false;
    bool view = false;
    bool halt = false;
    int threads = 0;
    // Compared with whether checksumfn is still set, not with a field of its own. -outerloop,
    // -view and a -/ switch clear the pointer.
    bool signedresults = true;
    int savebeam = 0;
    // -/10 gives 10, while -/0 leaves the divisor at 1 and so cannot lead to a division by zero.
    int divisor = 1;
    // The value is held between 1 and 1000: 5000 becomes 1000 and 0 becomes 1.
    int boundsloop = 10;
    // -g turns this off, but not when -c is also given.
    bool frameskipping = true;
    bool secondview = true;
};

// Some switches depend on others. With both -c and -b the result is mode 1, yet a listing switch,
// which alone gives mode 1, yields to -b. -scr has no effect beside -b. -rfsync followed by -r
// does not start a recheck, because the first " -r" belongs to the longer word.
TEST(Switches, TableGivesTheSettings)
{
    // Matching is not uniform, and the rows pin the differences. -r and -R are distinct, and
    // -bounds_loop= must be in small letters, whereas -BinToTxtX matches in mixed case and with a
    // trailing letter. -cfg: is found even inside a word, and it ends processing early: in "-r3
    // -cfg:net -c" the recheck settings are made but the mode stays 0.
    struct {
        const char* line;
        Expect e;
    } cases[] = {
        {"zelvar", {}},
        {"zelvar -c", {.mode = 1}},
        {"zelvar -C", {.mode = 1}},
        {"zelvar -b", {.mode = 2}},
        {"zelvar -c -b", {.mode = 1}},
        {"zelvar -s -b", {.mode = 2, .send = true}},
        {"zelvar -scr -s", {.saver = true}},
        {"zelvar -s -scr", {.send = true, .saver = true}},
        {"zelvar -b -scr", {.mode = 2}},
        {"zelvar -g", {.frameskipping = false}},
        {"zelvar -c -g", {.mode = 1}},
        {"zelvar -q", {.queue = true}},
        {"zelvar -queue", {.queue = true}},
        {"zelvar -l", {.mode = 1}},
        {"zelvar -l42", {.mode = 1}}, // every listing runs without a window
        {"zelvar -latextable", {.mode = 1}},
        {"zelvar -latextablepdf", {.mode = 1}},
        {"zelvar -latextable -b", {.mode = 2}},
        {"zelvar -once", {.runs = 1}},
        {"zelvar -r", {.recheck = true, .runs = 1, .frameskipping = false, .secondview = false}},
        {"zelvar -r0", {.recheck = true, .runs = 0}},
        {"zelvar -r7", {.recheck = true, .runs = 7}},
        {"zelvar -R", {.recheck = true, .runs = -1}},
        {"zelvar -r -R", {.recheck = true, .runs = -1}},
        {"zelvar -rx", {}},
        {"zelvar -rfsync", {.mode = 1, .halt = true}},
        {"zelvar -rfsync -r", {.mode = 1, .halt = true}},
        {"zelvar -parse", {.mode = 1, .halt = true}},
        {"zelvar -init -b", {.mode = 2, .halt = true}},
        {"zelvar -loadbalancing", {.mode = 1}},
        {"zelvar -outerloop", {.signedresults = false}},
        {"zelvar -view", {.view = true, .signedresults = false, .secondview = false}},
        {"zelvar -savebeam", {.savebeam = 5}},
        {"zelvar -singlethread", {.threads = 1}},
        {"zelvar -/10", {.signedresults = false, .divisor = 10}},
        {"zelvar -/0", {.signedresults = false}},
        {"zelvar -bounds_loop=7", {.boundsloop = 7}},
        {"zelvar -bounds_loop=5000", {.boundsloop = 1000}},
        {"zelvar -bounds_loop=0", {.boundsloop = 1}},
        {"zelvar -BOUNDS_LOOP=7", {}},
        {"zelvar -ver", {.action = SWITCH_VERSION}},
        {"zelvar -version -c", {.action = SWITCH_VERSION}},
        {"zelvar --version", {.action = SWITCH_VERSION}},
        {"zelvar -s -ver ?", {.action = SWITCH_VERSION, .mode = 1, .send = true}},
        {"zelvar -bintotxt in.bin", {.action = SWITCH_BINTOTXT}},
        {"zelvar -BinToTxtX", {.action = SWITCH_BINTOTXT}},
        {"zelvar -txttobin ?", {.action = SWITCH_TXTTOBIN}},
        {"zelvar -r3 -cfg:net -c", {.action = SWITCH_CONFIGSET, .recheck = true, .runs = 3}},
        {"zelvar x-CFG:nonet", {.action = SWITCH_CONFIGSET}},
        {"zelvar ?", {.action = SWITCH_HELP}},
        {"zelvar -c -once what?", {.action = SWITCH_HELP, .mode = 1, .runs = 1}},
        {"zelvar --help", {.action = SWITCH_HELP}},
    };
    for (auto& c : cases) {
        // Fresh settings for each line, since a switch that is absent may leave a field as it was.
        RunSettings s;
        // Set before processing, because the test reads whether the switches cleared it.
        s.checksumfn = dummychecksum;
        SwitchAction a = processswitches(c.line, &s);
        const Expect& e = c.e;
        SCOPED_TRACE(c.line);
        EXPECT_EQ(a, e.action);
        EXPECT_EQ(s.displaymode, e.mode);
        EXPECT_EQ(s.sendandquit, e.send);
        EXPECT_EQ(s.queueonly, e.queue);
        EXPECT_EQ(s.recheckmode, e.recheck);
        EXPECT_EQ(s.runsleft, e.runs);
        EXPECT_EQ(s.screensaver, e.saver);
        EXPECT_EQ(s.viewonly, e.view);
        EXPECT_EQ(s.haltafterinit, e.halt);
        EXPECT_EQ(s.threadcount, e.threads);
        EXPECT_EQ(s.checksumfn != nullptr, e.signedresults);
        EXPECT_EQ(s.savebeamformat, e.savebeam);
        EXPECT_EQ(s.particledivisor, e.divisor);
        EXPECT_EQ(s.boundsloop, e.boundsloop);
        EXPECT_EQ(s.frameskipping, e.frameskipping);
        EXPECT_EQ(s.secondview, e.secondview);
    }
}

TEST(Switches, SideSettingsAndFileNames)
{
    RunSettings s;
    processswitches("zelvar -parse -rfsync -loadbalancing -bounds_loop=3", &s);
    EXPECT_EQ(s.parsereport, "PARSEreport.log");
    EXPECT_TRUE(s.parseflag);
    EXPECT_TRUE(s.rfsync);
    EXPECT_TRUE(s.loadbalancing);
    EXPECT_EQ(s.loadbalancelog, "load_balance.log");
    // Records that the command line gave the value; boundsloop alone could not tell a typed 10
    // from the default 10.
    EXPECT_TRUE(s.boundsloopset);

    struct {
        const char* line;
        const char* autosave;
        const char* queue;
    } modes[] = {
        {"zelvar", "autogfx.sav", "queuegfx.txt"},
        {"zelvar -c", "autocli.sav", "queuecli.txt"},
        {"zelvar -b", "auto.sav", "queue.txt"},
    };
    // Each mode has its own auto-save and queue names, so runs in different modes can share a
    // folder without using each other's files.
    for (auto& m : modes) {
        RunSettings t;
        processswitches(m.line, &t);
        EXPECT_EQ(t.autosavefile, m.autosave) << m.line;
        EXPECT_EQ(t.queuefile, m.queue) << m.line;
    }
}

TEST(Switches, ReprocessingRestoresTheSwitchValuesOnly)
{
    RunSettings s;
    processswitches("zelvar -c -once", &s);
    s.runsleft = 0;      // the run was done
    s.threadcount = 6;   // from the configuration
    // The same line is applied again: -once puts runsleft back from 0 to 1, while threadcount
    // keeps its 6 because no switch on the line concerns it.
    processswitches("zelvar -c -once", &s);
    EXPECT_EQ(s.runsleft, 1);
    EXPECT_EQ(s.threadcount, 6);
    EXPECT_EQ(s.displaymode, 1);
}

// "-project:" names the project server of one run (its word up to white space);
// without it the configuration's server stands.
TEST(Switches, ProjectServerForOneRun)
{
    // The prefix matches in either case but must follow a space, so "x-project:h" leaves the
    // server empty, unlike -cfg:, which is found inside a word.
    struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"zelvar -c -project:group.example.org:8081 -once", "group.example.org:8081"},
        {"zelvar -PROJECT:h", "h"},
        {"zelvar -c", ""},
        {"zelvar x-project:h", ""},
    };
    for (auto& c : cases) {
        RunSettings s;
        processswitches(c.line, &s);
        EXPECT_EQ(s.projectserver, c.want) << c.line;
    }
}

TEST(Switches, HelpTextIsTheSwitchList)
{
    std::string help = HELPTEXT;
    // rfind with position 0 can match only at the start, so a result of 0 means the help begins
    // with this text.
    EXPECT_EQ(help.rfind("Zelvar Commandline Switches: (usually override configuration)\n-b\tBackground mode\n", 0), 0u);
    // The count covers the title line too; adding or removing a switch line means changing it.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 25);
    EXPECT_EQ(help.back(), '\n');
    EXPECT_NE(help.find("\n-ver -version\tPrint version identifier\n"), std::string::npos);
    EXPECT_EQ(versiontext(), "Zelvar version identifier [v4.45]\nPress any key to continue...\n");
}

TEST(Switches, ConversionWordsAndOutputNames)
{
    // The third word is the input and an optional fourth the output. Without a fourth, the text
    // after the last dot of the file name is replaced, or the extension is added if there is no
    // dot. The dot in "run.v2/noext" belongs to the folder and does not count, and "trailingdot."
    // gets no second dot.
    struct {
        const char* line;
        const char* ext;
        const char* out;
    } cases[] = {
        {"zelvar -bintotxt in.bin", "txt", "in.txt"},
        {"zelvar -bintotxt noext", "txt", "noext.txt"},
        {"zelvar -txttobin results.txt", "bin", "results.bin"},
        {"zelvar -bintotxt in.bin other.txt", "txt", "other.txt"},
        {"zelvar -bintotxt \"my results.bin\"", "txt", "my results.txt"},
        {"zelvar -bintotxt  \"a b\"   \"c d.txt\" ", "txt", "c d.txt"},
        {"zelvar -bintotxt run.v2/noext", "txt", "run.v2/noext.txt"},
        {"zelvar -bintotxt trailingdot.", "txt", "trailingdot.txt"},
    };
    for (auto& c : cases)
        EXPECT_EQ(conversionoutput(commandwords(c.line), c.ext), c.out) << c.line;

    // Quotes hold a path with a space together and are dropped from the word; tabs and runs of
    // spaces separate words.
    auto words = commandwords("\"/opt/my zelvar/zelvar\"\t-c  x");
    // ASSERT stops the test here, since the lines below index the vector.
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "/opt/my zelvar/zelvar");
    EXPECT_EQ(words[1], "-c");
    // A missing closing quote lets the word run to the end of the line.
    EXPECT_EQ(commandwords("zelvar \"unterminated word").back(), "unterminated word");
    EXPECT_TRUE(commandwords("   ").empty());
    EXPECT_STREQ(conversionusage(SWITCH_BINTOTXT), "Usage: zelvar -bintotxt binary_results_file [text_results_file]\n");
    EXPECT_STREQ(conversionusage(SWITCH_TXTTOBIN), "Usage: zelvar -txttobin text_results_file [binary_results_file]\n");
}

// Arguments that are empty or hold a space get quotes, so that commandwords splits the line back
// into the same five words.
TEST(Switches, CommandLineFromArguments)
{
    const char* argv[] = {"/opt/zelvar", "-c", "my file.bin", "", "-/10"};
    std::string line = buildcommandline(5, argv);
    EXPECT_EQ(line, "/opt/zelvar -c \"my file.bin\" \"\" -/10");
    auto words = commandwords(line.c_str());
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[2], "my file.bin");
    // Without its quotes the empty argument would vanish and -/10 would move up to its place.
    EXPECT_EQ(words[3], "");
}

} // namespace
