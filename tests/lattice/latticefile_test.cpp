#include "lattice/latticefile.h"

#include "core/messages.h"
#include "lattice/cell.h"
#include "lattice/cish.h"
#include "lattice/latticefile_internal.h"
#include "platform/files.h"
#include "lattice/genome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Warnings must never wait for a key: the tests run without a controlling terminal.
const bool detached = [] {
    // setsid fails for a process group leader, such as a program started from a shell prompt. A
    // forked child is no leader, so it detaches and goes on as the test run.
    if (setsid() >= 0)
        return true;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        return true;
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        return false;
    // The parent just passes the child's status on, with 1 if a signal killed it. _exit skips the
    // exit handlers and static destructors, which are the child's to run.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}();

// 'name:Type(attr=value,...)' for an element, 'name[child child]' for a composite.
std::string dump(const Cell* c)
{
    // A composite nests the dumps of its children, so a repeated or reversed list shows up fully
    // expanded.
    std::string out = c->name;
    if (c->kind == CELL_COMPOSITE) {
        out += "[";
        for (size_t i = 0; i < c->children.size(); i++)
            out += (i ? " " : "") + dump(c->children[i]);
        return out + "]";
    }
    out += ":" + c->type + "(";
    char buf[64];
    for (size_t i = 0; i < c->attrs.size(); i++) {
        const CellAttr& a = c->attrs[i];
        // Six significant digits hide rounding from unit conversion: 1.570796 reads 1.5708.
        if (a.type == ATTR_NUM)
            snprintf(buf, sizeof buf, "%.6g", a.num);
        // Strings get quotes, so the text "1" cannot be taken for the number 1.
        out += (i ? "," : "") + a.name + "=" + (a.type == ATTR_NUM ? std::string(buf) : "\"" + a.str + "\"");
    }
    return out + ")";
}

std::string genomenames(const Genome& g)
{
    std::string out;
    for (const std::string& n : g.names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

struct Read {
    std::string tree;     // dump of the result, "null" for none
    std::string names;    // genome entries after the read
    std::string messages; // everything printmessage showed
};

// Does one read with a genome built from genometext and turns its result into text. The capture
// starts after Genome_parse, so messages holds the output of Lattice_read alone.
Read readlattice(const char* text, const char* genometext)
{
    displaymode = 1;
    Genome g = Genome_parse(genometext, false);
    testing::internal::CaptureStdout();
    Cell* c = Lattice_read(text, &g, "lat", false, nullptr);
    Read r;
    r.messages = testing::internal::GetCapturedStdout();
    r.tree = c ? dump(c) : "null";
    r.names = genomenames(g);
    // tree and names are copies, so the cells can go here. For the row "minver too new" c is null.
    Cell_free(c, false);
    return r;
}

struct Case {
    const char* what;
    const char* text;
    // Level 0 takes the lower bound of a range and 999 the upper: x = [0 1] with x=999 gives 1. A
    // range without a level here gets one during the read, and its name then appears in names.
    const char* genome; // levels given beforehand (0..999)
    const char* tree;
    // Lower case, also for an element written SOL1: its Radius becomes sol1r.
    const char* names;   // genome parameter names afterwards
    const char* message; // a message that must be shown, or ""
};

// The result comes from the last statement that makes a cell, under the lattice's own name. In the
// row whose ranges have no given level both bounds are equal, so the outcome does not depend on
// the level chosen. Default units apply to bounds without a unit of their own: under a format in
// cm, [1m 200] at level 999 takes the upper bound of 200 cm, which is 2.
const Case CASES[] = {
    {"lone element is wrapped", "Q1 0.2 0.5 1.0", "", "lat[Q1:Unknown(Length=0.2,Field=0.5,Angle=1)]", "", ""},
    {"list of repeated cells", "D1 1\nQ1 0.2 0.5\nA: D1, Q1, D1;", "",
     "lat[D1:Drift(Length=1) Q1:Unknown(Length=0.2,Field=0.5) D1:Drift(Length=1)]", "", ""},
    {"repetition of a composite", "D1 1\nQB1 1 0 0.1\nQ1 2 3 0\nA: D1, QB1, Q1;\nB: 2*A;", "",
     "lat[D1:Drift(Length=1) QB1:Unknown(Length=1,Field=0,Angle=0.1) Q1:Unknown(Length=2,Field=3,Angle=0) "
     "D1:Drift(Length=1) QB1:Unknown(Length=1,Field=0,Angle=0.1) Q1:Unknown(Length=2,Field=3,Angle=0)]",
     "", ""},
    {"repetition of an element", "D1 1\n3*D1", "", "lat[D1:Drift(Length=1) D1:Drift(Length=1) D1:Drift(Length=1)]", "", ""},
    {"reversal", "D1 1\nQB1 1 0 0.1\nA: D1, QB1;\n-A", "",
     "lat[QB1:Unknown(Length=1,Field=0,Angle=0.1) D1:Drift(Length=1)]", "", ""},
    {"mirror image negates bends only", "D1 1\nQB1 1 0 0.1\nQ1 2 3 0\nA: D1, QB1, Q1;\nM: ~A, ~A;", "",
     "lat[D1:Drift(Length=1) ~QB1:Unknown(Length=1,Field=0,Angle=-0.1) Q1:Unknown(Length=2,Field=3,Angle=0) "
     "D1:Drift(Length=1) ~QB1:Unknown(Length=1,Field=0,Angle=-0.1) Q1:Unknown(Length=2,Field=3,Angle=0)]",
     "", ""},
    {"mirror of a mirror", "QB1 1 0 0.1\nA: QB1, QB1;\nB: ~A;\nC: ~B;", "",
     "lat[QB1:Unknown(Length=1,Field=0,Angle=0.1) QB1:Unknown(Length=1,Field=0,Angle=0.1)]", "", ""},
    {"parameter published to Cish", "x = [0 1]\n#y = 2*x;#\nD2 #2*x#\nD3 #y+1#\nL: D2, D3;", "x=999;",
     "lat[D2:Drift(Length=2) D3:Drift(Length=3)]", "x", ""},
    {"attributes published to Cish", "Q1 0.25 2\nD1 #Q1.Length*4#", "", "lat[D1:Drift(Length=1)]", "", ""},
    {"solenoid ranges", "SOL1 [0.1 0.2] 2T 0.5", "sol1r=999;", "lat[SOL1:Solenoid(Radius=0.2,Field=2,Length=0.5)]",
     "sol1r", ""},
    {"solenoid ranges drawn", "SOL1 [0.1 0.1] [1 1] [3 3]", "", "lat[SOL1:Solenoid(Radius=0.1,Field=1,Length=3)]",
     "sol1r sol1f sol1l", ""},
    {"quadrupole names need two letters", "QF1 [0 1] [0 2] 0 0 [0 3]", "qf1l=0;qf1fi=999;qf1fr=999;",
     "lat[QF1:Quadrupole(Length=0,Field=2,Angle=0,Boundary=0,Fringe=3)]", "qf1l qf1fi qf1fr", ""},
    {"defocusing field negated", "QD1 1 2", "", "lat[QD1:Quadrupole(Length=1,Field=-2)]", "", ""},
    {"vertical bend twisted", "VBF1 1 2 0.5", "", "lat[VBF1:SectorBend(Length=1,Field=2,Angle=0.5,Twist=1.5708)]",
     "", ""},
    {"rectangular bend", "HBFR 1 2 0.5", "", "lat[HBFR:RectangularBend(Length=1,Field=2,Angle=0.5)]", "", ""},
    {"format with default unit", "{Drift Length(cm)}\nD1 50", "", "lat[D1:Drift(Length=0.5)]", "", ""},
    {"format stays current", "{Aperture Length(cm) Radius(mm) Material}\nAP1 50 10 \"Ta\"\nAP2 1 2 W",
     "", "lat[AP2:Aperture(Length=0.01,Radius=0.002,Material=\"W\")]", "", ""},
    {"stored format by key", "{Solenoid(S) Radius(cm) Field(T) Length(m)}\n{Drift Length}\nD1 1\nS1 [10 20] 3 1\nL: D1, S1;",
     "s1r=0;", "lat[D1:Drift(Length=1) S1:Solenoid(Radius=0.1,Field=3,Length=1)]", "s1r", ""},
    {"range with units", "{Drift Length(cm)}\nD1 [1m 200]", "d1l=999;", "lat[D1:Drift(Length=2)]", "d1l", ""},
    {"definition over two lines", "a 1\nb 2\nc 3\nX: a, b,\n c;", "",
     "lat[a:Unknown(Length=1) b:Unknown(Length=2) c:Unknown(Length=3)]", "", ""},
    {"two statements on two lines", "L 1\nM 2", "", "lat[M:Unknown(Length=2)]", "", ""},
    {"statements split by semicolons", "D1 1; D2 2;", "", "lat[D2:Drift(Length=2)]", "", ""},
    {"brackets and lists in parentheses", "D1 1\nQ1 1 2\nL: 2*(D1, Q1);", "",
     "lat[D1:Drift(Length=1) Q1:Unknown(Length=1,Field=2) D1:Drift(Length=1) Q1:Unknown(Length=1,Field=2)]",
     "", ""},
    {"empty definition", "E:;\nD1 1\nL: E, D1, E;", "", "lat[D1:Drift(Length=1)]", "", ""},
    {"comment and blanks", "#// a comment\n  D1\t 1  \n\n", "", "lat[D1:Drift(Length=1)]", "", ""},
    {"strings", "{Source File Kind}\nS1 'pions.csv' \"a b\"", "", "lat[S1:Source(File=\"pions.csv\",Kind=\"a b\")]",
     "", ""},
    {"unterminated string", "D1 \"abc", "", "lat[D1:Drift(Length=\"abc\")]", "", ""},
    {"minver satisfied", "!MINVER 4.45\nD1 1", "", "lat[D1:Drift(Length=1)]", "", ""},
    {"minver too new", "D1 1\n!MINVER 9\nD2 2", "", "null", "",
     "Lattice needs Zelvar version 9 or higher (you are using 4.45)"},
    {"minver in single precision", "!MINVER 4.45000001\nD1 1", "", "lat[D1:Drift(Length=1)]", "", ""},
    {"name reused", "D1 1\nD1 2\nL: D1, D1;", "", "lat[D1:Drift(Length=2) D1:Drift(Length=2)]", "",
     "[WARNING] Element 'D1' overwritten"},
    {"generated elements", "#for (i = 1; i <= 3; i++) {#D#i# #i#;#}#\nL: D1, D2, D3;", "",
     "lat[D1:Drift(Length=1) D2:Drift(Length=2) D3:Drift(Length=3)]", "", ""},
    {"unterminated range", "D1 1\nQ1 [0.1 0.2", "q1l=0;", "lat[Q1:Unknown(Length=0.1)]", "q1l",
     "[WARNING] The following parsing element was unfinished and could be ignored.\nQ1 [0.1 0.2"},
    {"unterminated definition", "D1 1\nX: D1, D1", "", "lat[D1:Drift(Length=1) D1:Drift(Length=1)]", "",
     "[WARNING] The following parsing element was unfinished"},
    {"trailing comma", "D1 1\nX: D1, D1,;", "", "lat[D1:Drift(Length=1) D1:Drift(Length=1)]", "",
     "[WARNING] Comma-separated list ends with empty item"},
    {"missing list item", "D1 1\nX: D1,,D1;", "", "lat[D1:Drift(Length=1) D1:Drift(Length=1)]", "",
     "[WARNING] Missing element in comma separated list\nD1,,D1"},
    // A unit glued to a range's ']' applies to both bounds; anything else glued warns.
    {"unit after a range", "{Solenoid(S) Radius(m) Field(T) Length(m)}\nS2 [10 20]cm 2T 0.5", "s2r=999;",
     "lat[S2:Solenoid(Radius=0.2,Field=2,Length=0.5)]", "s2r", ""},
    {"unit after a range replaces the default", "{Drift Length(cm)}\nD1 [0.1 2]m", "d1l=0;", "lat[D1:Drift(Length=0.1)]",
     "d1l", ""},
    {"own unit of a bound wins", "{Solenoid(S) Radius(m) Field(T) Length(m)}\nS1 [1m 20]cm 3 1", "s1r=999;",
     "lat[S1:Solenoid(Radius=0.2,Field=3,Length=1)]", "s1r", ""},
    {"number glued to a range", "{Solenoid(S) Radius(m) Field(T) Length(m)}\nS1 [1 2]5 1", "s1r=0;",
     "lat[S1:Solenoid(Radius=1,Field=5,Length=1)]", "s1r",
     "[WARNING] '5' stands right after the range of S1 Radius and is no unit"},
    // Every kind of line end ends a statement.
    {"lone CR line ends", "D1 1\rD2 2\rL: D1, D2;", "", "lat[D1:Drift(Length=1) D2:Drift(Length=2)]", "", ""},
    {"CRLF line ends", "D1 1\r\nD2 2\r\nL: D1,\r\n D2;", "", "lat[D1:Drift(Length=1) D2:Drift(Length=2)]", "", ""},
    // Warnings name the lattice and the line of their statement.
    {"place of a warning", "D1 1\n\n  D2 3furlong\nL: D1, D2;", "", "lat[D1:Drift(Length=1) D2:Drift(Length=3)]", "",
     "Lattice 'lat', line 3:\n[WARNING] Unknown unit 'furlong', assuming unity"},
    {"place after generated text", "#for (i = 1; i <= 2; i++) {#D#i# 1\n#}#\nD3 2\nD3 4\nL: D1, D2, D3;", "",
     "lat[D1:Drift(Length=1) D2:Drift(Length=1) D3:Drift(Length=4)]", "",
     "Lattice 'lat', line 4:\n[WARNING] Element 'D3' overwritten"},
    // An unknown function warns and leaves the empty value's text.
    {"unknown function", "x = #Sqrt(4)#\nD2 #sqrt(4)#", "", "lat[D2:Drift(Length=2)]", "",
     "Lattice 'lat', line 1:\n[WARNING] Unknown function 'Sqrt' in lattice code"},
};

TEST(LatticeRead, Statements)
{
    ASSERT_TRUE(detached);
    for (const Case& c : CASES) {
        // A last line without its newline is an unfinished statement (and warns).
        std::string text = c.text;
        if (!strstr(c.message, "unfinished"))
            text += "\n";
        Read r = readlattice(text.c_str(), c.genome);
        EXPECT_EQ(r.tree, c.tree) << c.what;
        EXPECT_EQ(r.names, c.names) << c.what;
        // A row without a message demands silence: a single [WARNING] of any kind fails it.
        if (*c.message)
            EXPECT_NE(r.messages.find(c.message), std::string::npos) << c.what << ": " << r.messages;
        else
            EXPECT_EQ(r.messages.find("[WARNING]"), std::string::npos) << c.what << ": " << r.messages;
    }
}

// The name is the element's name plus the shortest beginning of the attribute that no other
// attribute of the format shares, in the case the caller wrote. For QF1, F would fit both Field
// and Fringe, so they become Fi and Fr, while Angle needs just A. An attribute outside the format
// is appended whole, and Value of a Parameter adds nothing.
TEST(LatticeRead, GenomeParameterNames)
{
    LatticeFormat sol = derivedformat("SOL1");
    EXPECT_EQ(genomeparamname("SOL1", "Radius", sol), "SOL1R");
    EXPECT_EQ(genomeparamname("SOL1", "field", sol), "SOL1f");
    EXPECT_EQ(genomeparamname("SOL1", "Other", sol), "SOL1Other");
    LatticeFormat q = derivedformat("QF1");
    EXPECT_EQ(genomeparamname("QF1", "Field", q), "QF1Fi");
    EXPECT_EQ(genomeparamname("QF1", "Fringe", q), "QF1Fr");
    EXPECT_EQ(genomeparamname("QF1", "Angle", q), "QF1A");
    EXPECT_EQ(genomeparamname("x", "Value", readformat("Parameter Value")), "x");
    // A shorter name that is a prefix counts as beginning like it; a tie keeps the whole name.
    LatticeFormat f = readformat("T Ab Abc Abd Abd");
    EXPECT_EQ(genomeparamname("E", "Abc", f), "EAbc");
    EXPECT_EQ(genomeparamname("E", "Abd", f), "EAbd");
    EXPECT_EQ(genomeparamname("E", "Ab", f), "EAb");
}

TEST(LatticeRead, Formats)
{
    // formattext writes one normal form whatever the spelling: the blanks inside Field ( T ) go
    // and Length/m becomes Length(m).
    LatticeFormat f = readformat("Solenoid(SOL) Radius(m) Field ( T ) Length/m Material");
    EXPECT_EQ(formattext(f), "Solenoid(SOL) Radius(m) Field(T) Length(m) Material");
    EXPECT_EQ(formattext(readformat("A, B(\xB0)")), "A , B(\xB0)");
    // The type comes from the name alone: oct1 is a Drift, and one letter more makes soct1 an
    // Octupole. In xsol the sol does not need to stand at the front.
    EXPECT_EQ(formattext(derivedformat("oct1")), "Drift Length");
    EXPECT_EQ(formattext(derivedformat("soct1")), "Octupole Length Field Angle Boundary Fringe");
    EXPECT_EQ(formattext(derivedformat("fit3")), "FitPoint");
    EXPECT_EQ(formattext(derivedformat("xsol")), "Solenoid Radius Field Length");
    // Blanks and tabs next to separators go, and so do the closing semicolons. The blank between
    // Q1 and its range stays, and the two between the bounds shrink to one.
    EXPECT_EQ(standardform("  A :\tD1 ,  Q1 [ 0.1  0.2 ] , -B;;"), "A:D1,Q1 [0.1 0.2],-B");
}

TEST(LatticeRead, ParametersCell)
{
    ASSERT_TRUE(detached);
    displaymode = 1;
    // x at level 999 is 1 and y at level 0 is 2; with the fixed z the length is 1 + 2 + 5 = 8.
    Genome g = Genome_parse("x=999;y=0;", false);
    Cell* params = nullptr;
    testing::internal::CaptureStdout();
    CellPtr c(Lattice_read("x = [0 1]\ny = [2 4]\nz = 5\nD1 #x+y+z#", &g, "lat", true, &params));
    std::string out = testing::internal::GetCapturedStdout();
    // Lattice_read fills params through the pointer, and the caller owns that cell as well as the
    // beamline.
    CellPtr pc(params);
    ASSERT_TRUE(c && pc);
    EXPECT_EQ(dump(c.get()), "lat[D1:Drift(Length=8)]");
    // z has no range and so is no genome parameter, yet it is listed: three entries here, in
    // reverse order of their definition, against 2 in the genome count below.
    EXPECT_EQ(dump(pc.get()), "ParametersCell:Parameters(z=5,y=2,x=1)");
    EXPECT_NE(out.find("Interpreting lattice file 'lat'... Done"), std::string::npos) << out;
    EXPECT_NE(out.find("Beamline consists of 1 units, genome of 2 parameters"), std::string::npos) << out;
}

TEST(LatticeRead, ReportLogs)
{
    ASSERT_TRUE(detached);
    // The process id keeps test processes running side by side out of one another's folder.
    std::string dir = platform_tempfolder() + "/zelvar_lattice_report_" + std::to_string(getpid());
    ASSERT_TRUE(platform_makefolder(dir.c_str()));
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    // The logs are written to the current folder, so the read happens inside a folder of its own.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Switched on for this read alone; left on, later reads would write logs wherever they run.
    parsereportflag = true;
    Read r = readlattice("{Drift Length(cm)}\nD1  50\nQ1 1 2\nA: D1, Q1, D1;", "");
    parsereportflag = false;
    std::string report, stream;
    // EXPECT and not ASSERT: a failed ASSERT would return from the test before the old folder is
    // restored.
    EXPECT_TRUE(platform_readwhole("PARSEreport.log", report));
    EXPECT_TRUE(platform_readwhole("parser.parsetextstream.log", stream));
    ASSERT_EQ(chdir(old), 0);
    platform_removetree(dir.c_str());

    // The format in braces stays current, so Q1 is read as a Drift too: its 1 means 1 cm, and the
    // 2 has no attribute left to go to.
    EXPECT_EQ(r.tree, "lat[D1:Drift(Length=0.5) Q1:Drift(Length=0.01) D1:Drift(Length=0.5)]");
    EXPECT_NE(report.find("Parse format {Drift Length(cm)}\n"), std::string::npos) << report;
    EXPECT_NE(report.find("'\nD1  50\n'\nStandard form: 'D1 50'\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Element D1 is of type Drift: Length=0.5 \n"), std::string::npos) << report;
    EXPECT_NE(report.find("Parsing comma-separated list 'D1,Q1,D1'\n{\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Finshed composite element 'A'\n"), std::string::npos) << report;
    // The first D1 of the list became a copy of its own, listed with the others.
    EXPECT_NE(report.find("4 cells created including intermediates: D1 Q1 D1 lat \n\nBeamline: D1 Q1 D1 "),
              std::string::npos)
        << report;
    EXPECT_EQ(stream.substr(0, 1), "\x95");
}

// Runs the rest of a test in a fresh temporary folder (the reader's logs and
// lattice files go there), back in the old folder and the folder removed at its end.
class InTempFolder {
public:
    explicit InTempFolder(const char* tag)
    {
        dir = platform_tempfolder() + "/zelvar_lattice_" + tag + "_" + std::to_string(getpid());
        made = platform_makefolder(dir.c_str()) && getcwd(old, sizeof old) && chdir(dir.c_str()) == 0;
    }
    ~InTempFolder()
    {
        if (made && chdir(old) == 0)
            platform_removetree(dir.c_str());
    }
    bool made = false;

private:
    std::string dir;
    char old[4096] = {};
};

// "-parse" on a loop that makes 20,000 statements and on a long code section:
// every statement is in the report once the read is done, and a dump that would
// grow past its bound ends with a note instead.
TEST(LatticeRead, ParseLogsWholeAndBounded)
{
    ASSERT_TRUE(detached);
    InTempFolder here("bounded");
    ASSERT_TRUE(here.made);
    parsereportflag = true;
    Read loop = readlattice("#for (i = 0; i < 20000; i++) {#D1 #i#\n#}#\nL: D1;\n", "");
    std::string report;
    EXPECT_TRUE(platform_readwhole("PARSEreport.log", report));
    std::string code = "#";
    for (int i = 0; i < 200000; i++)
        code += "a ";
    Read longcode = readlattice((code + "\nD1 1\n").c_str(), "");
    parsereportflag = false;
    std::string tree;
    EXPECT_TRUE(platform_readwhole("cishtreeout.log", tree));
    EXPECT_EQ(loop.tree, "lat[L:Drift(Length=19999)]"); // L names the last D1
    size_t elements = 0;
    for (size_t at = report.find("Element D1 is of type"); at != std::string::npos;
         at = report.find("Element D1 is of type", at + 1))
        elements++;
    EXPECT_EQ(elements, 20000u);
    EXPECT_NE(report.find("Element D1 is of type Drift: Length=19999 \n"), std::string::npos);
    EXPECT_EQ(longcode.tree, "lat[D1:Drift(Length=1)]");
    EXPECT_LE(tree.size(), CISH_LOGLIMIT + 100);
    EXPECT_TRUE(tree.ends_with("\n[The log stops here: it holds 16777216 bytes of the dump]\n"))
        << tree.substr(tree.size() - 200);
}

// A child killed by a signal fails here; WEXITSTATUS has a meaning only once WIFEXITED is true.
bool exitedzeroorone(int status)
{
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

// Each read runs in a child made by EXPECT_EXIT, so changes to displaymode and to descriptor 1
// stay in that child. The messages are regular expressions, hence the escaped brackets and
// question marks.
TEST(LatticeReadDeath, FatalMessages)
{
    // Console messages go to standard error here, where the death test reads them.
    struct Fatal {
        const char* text;
        const char* message;
    } fatals[] = {
        {"D1 1\n%%%\n", "Cannot parse the following expression...\n%%%\n\\[FATAL\\] Lattice 'lat', line 2"},
        // The text of an expression without value is no value an element can take.
        {"D1 1\n\nD2 #Sqrt(4)#\n", "D2\\?Unknown\\?\n\\[FATAL\\] Lattice 'lat', line 3"},
        {"D1 1\n!FOO 1", "\\[FATAL\\] Unknown control command !FOO\n\\(Lattice 'lat', line 2\\)"},
        {"", "\\[FATAL\\] parser.machine is still NULL due to lattice file error"},
        {"{Drift Length}", "parser.machine is still NULL"},
        {"D1 1\n999999*D1", "makes more than"},
        // Trees of repeated composites would make billions of cells when copied.
        {"B: 60000*D1;\n~B\nB 1\nC: 60000*B;\n~C\n", "makes more than 2097152 cells"},
        {"B: 60000*D1;\n~B\nB 1\nC: 60000*B;\nL: ~C, ~C;\n", "makes more than"},
    };
    for (const Fatal& f : fatals)
        EXPECT_EXIT(
            {
                displaymode = 1;
                dup2(2, 1);
                Genome g;
                Lattice_read(f.text, &g, "lat", false, nullptr);
            },
            testing::ExitedWithCode(1), f.message)
            << f.text;
    // Lattice_load puts lattices/ before the name and .txt behind it, as the message shows.
    EXPECT_EXIT(
        {
            displaymode = 1;
            dup2(2, 1);
            Lattice_load("no/such/lattice", nullptr, false, nullptr);
        },
        testing::ExitedWithCode(1), "\\[FATAL\\] Machine lattice file lattices/no/such/lattice.txt not found");
    // Garbage ends with a result or a fatal message, never a crash.
    std::string garbage;
    // The bytes run from 1 to 255: without a zero among them, all 4000 reach the reader through
    // c_str. The formula has no randomness, so the garbage is the same in each run.
    for (int i = 0; i < 4000; i++)
        garbage += (char)(1 + (i * 7919 + i / 13) % 255);
    const std::string nested = std::string(2000, '(') + "D1" + std::string(2000, ')');
    // The last text repeats an empty cell by a count beyond 32 bits. The child leaves with 0 after
    // a normal return and with 1 after a fatal message.
    for (const std::string& t : {garbage, nested, std::string(3000, '-') + "D1", std::string("D1 1\n[[[["),
                               std::string("E:;\n999999999999*E\n")})
        EXPECT_EXIT(
            {
                displaymode = 2;
                Genome g;
                Cell_free(Lattice_read(t.c_str(), &g, "lat", false, nullptr), false);
                zelvar_exit(0);
            },
            exitedzeroorone, "");
}

// Lattices that would hang or fill the memory without the bounds of a read: each
// ends with a fatal message naming the lattice and what ran over. The step limit
// is lowered (or, to reach the other bounds, turned off) only to keep the test short
// under the sanitizers; the other bounds are the default ones.
TEST(LatticeReadDeath, HostileLatticesEndWithTheirMessage)
{
    ASSERT_EQ(latticesteplimit, LATTICE_STEPLIMIT);
    ASSERT_EQ(latticetextlimit, LATTICE_TEXTLIMIT);
    const std::string chunk(4096, 'x');
    struct Hostile {
        std::string text;
        long steps; // step limit of the case
        const char* message;
    } cases[] = {
        // Each message names the line of the code that ran over.
        {"#while (1) x = 1;#\nD1 1\n", 500000,
         "Lattice 'spin' ran more than 500000 steps of code: is a loop never ending\\?\n\\(Lattice 'spin', line 1\\)"},
        {"D1 1\n#for (i = 1; 3; i++) n += i;#\n", 500000, "ran more than 500000 steps of code.*\n.*'spin', line 2\\)"},
        {"D1 1\n\n#do x = 1; while (1);#\n", 500000, "ran more than 500000 steps.*\n.*'spin', line 3\\)"},
        // Statements on every pass, the same cell made again and again.
        {"#for (i = 1; 3; i++) {#D1 1\n#}#\n", 500000, "ran more than 500000 steps.*\n.*line [12]\\)"},
        // Text on every pass: one statement that grows without end.
        {"D1 1\n#for (i = 1; 3; i++) {#" + chunk + "#}#\n", 0,
         "Lattice 'spin' produced more than 33554432 bytes of text: is a loop never ending\\?\n\\(Lattice 'spin', line 2\\)"},
        // A new cell, or a new variable, on every pass.
        {"#for (i = 1; 3; i++) {#D#i# 1\n#}#\n", 0, "Lattice 'spin' makes more than 262144 cells: is a loop never ending\\?"},
        // Code too long to hold as a tree: a fatal message once it has more tokens than a lattice may.
        {"D1 1\n#" + std::string((1 << 20) + 10, ';') + "\n", 0,
         "Lattice 'spin' holds more than 1048576 tokens of code: more than a lattice may\n\\(Lattice 'spin', line 2\\)"},
        {"D1 1\n#for (i = 1; 3; i++) a[i] = i;#\n", 0,
         "Lattice 'spin' made more than 524288 variables of code: is a loop never ending\\?\n\\(Lattice 'spin', line 2\\)"},
    };
    for (const Hostile& h : cases)
        EXPECT_EXIT(
            {
                displaymode = 2;
                latticesteplimit = h.steps;
                Genome g;
                Lattice_read(h.text.c_str(), &g, "spin", false, nullptr);
            },
            testing::ExitedWithCode(1), h.message)
            << h.text.substr(0, 40);
}

// Long and deep lattice code with "-parse": the result is right and the logs grow
// with the size of the code, not with the square of its depth.
TEST(LatticeRead, LongAndDeepCodeWithParseLogs)
{
    ASSERT_TRUE(detached);
    std::string dir = platform_tempfolder() + "/zelvar_lattice_deep_" + std::to_string(getpid());
    ASSERT_TRUE(platform_makefolder(dir.c_str()));
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // One expression with 100000 additions: 0 plus 100000 ones gives the length 100000.
    std::string sum = "D1 #0";
    for (int i = 0; i < 100000; i++)
        sum += "+1";
    // 20000 parentheses around one number test depth, and the 5000 short code sections after them
    // test length.
    sum += "#\nD2 #" + std::string(20000, '(') + "2" + std::string(20000, ')') + "#\n";
    for (int i = 0; i < 5000; i++)
        sum += "#x" + std::to_string(i) + " = " + std::to_string(i) + ";#\n";
    sum += "L: D1, D2;\n";
    parsereportflag = true;
    Read r = readlattice(sum.c_str(), "");
    parsereportflag = false;
    // The sizes are taken before chdir, since the log names are relative to the current folder.
    int64_t tree = platform_filesize("cishtreeout.log");
    int64_t tokens = platform_filesize("cishtokenout.log");
    ASSERT_EQ(chdir(old), 0);
    platform_removetree(dir.c_str());
    EXPECT_EQ(r.tree, "lat[D1:Drift(Length=100000) D2:Drift(Length=2)]");
    EXPECT_GT(tree, 0);
    // 64 << 20 is 67108864 bytes. Two blanks per level without a cap would take about 10 billion
    // bytes for a chain 100000 levels deep.
    EXPECT_LT(tree, 64 << 20) << "tree log of " << tree << " bytes";
    EXPECT_LT(tokens, 64 << 20);
}

// A version of a lattice file shows its warnings once: the same version read again
// (the next run) shows none, a changed file shows them again, and a quiet read (the
// signature's) never does. The first load also keeps the file attributes of the
// version, for the signature.
TEST(LatticeLoad, WarningsOncePerVersion)
{
    ASSERT_TRUE(detached);
    InTempFolder here("warn");
    ASSERT_TRUE(here.made && platform_makefolder("lattices"));
    displaymode = 1;
    auto write = [](const char* text) {
        ASSERT_TRUE(platform_replacefile("lattices/warn.txt", text, strlen(text)));
    };
    auto load = [](bool quiet) {
        latticequiet = quiet;
        testing::internal::CaptureStdout();
        Genome g;
        CellPtr c(Lattice_load("warn", &g, false, nullptr));
        latticequiet = false;
        return testing::internal::GetCapturedStdout();
    };
    const char* warning = "[WARNING] Unknown function 'nosuch' in lattice code";
    std::vector<std::string> attrs;
    EXPECT_FALSE(Lattice_fileattrs("warn", &attrs));
    write("{MARS file}\n#y = nosuch(1);#MARS a.txt\nL: MARS;\n");
    EXPECT_EQ(load(true).find(warning), std::string::npos); // a quiet read first: nothing shown ...
    EXPECT_NE(load(false).find(warning), std::string::npos); // ... so the first shown read shows it
    EXPECT_EQ(load(false).find(warning), std::string::npos);
    EXPECT_TRUE(Lattice_fileattrs("warn", &attrs));
    EXPECT_EQ(attrs, (std::vector<std::string>{"a.txt"}));
    write("{MARS file}\n#y = nosuch(2);#MARS bb.txt\nL: MARS;\n"); // another size, whatever the clock
    EXPECT_FALSE(Lattice_fileattrs("warn", &attrs)); // another version: read it for the signature
    EXPECT_EQ(load(true).find(warning), std::string::npos);
    EXPECT_NE(load(false).find(warning), std::string::npos);
}

TEST(LatticeLoad, ReadsTextMode)
{
    ASSERT_TRUE(detached);
    std::string dir = platform_tempfolder() + "/zelvar_lattice_load_" + std::to_string(getpid());
    ASSERT_TRUE(platform_makefolder(dir.c_str()));
    ASSERT_TRUE(platform_makefolder((dir + "/lattices").c_str()));
    // CRLF line ends, one of them inside the definition of L, must read like plain newlines.
    const char text[] = "D1 1\r\nD2 2\r\nL: D1,\r\n D2;\r\n";
    // sizeof counts the closing zero byte, which does not belong in the file.
    ASSERT_TRUE(platform_replacefile((dir + "/lattices/chan.txt").c_str(), text, sizeof text - 1));
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    displaymode = 1;
    Genome g;
    testing::internal::CaptureStdout();
    CellPtr c(Lattice_load("chan", &g, false, nullptr));
    testing::internal::GetCapturedStdout();
    // Back in the old folder before c is checked, so a failed load does not leave the process in a
    // folder that is removed.
    ASSERT_EQ(chdir(old), 0);
    platform_removetree(dir.c_str());
    ASSERT_TRUE(c);
    // The cell takes the name given to Lattice_load, without folder or ending.
    EXPECT_EQ(dump(c.get()), "chan[D1:Drift(Length=1) D2:Drift(Length=2)]");
}

} // namespace
