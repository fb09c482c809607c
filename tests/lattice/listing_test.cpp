// Component listings: lattice text that reads back as the same machine, element
// listings with coordinates, LaTeX tables and the pdflatex run.
#include "lattice/listing.h"

#include "core/messages.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "platform/files.h"
#include "lattice/genome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads a lattice text without prompts (warnings such as a reused name only show).
CellPtr read(const std::string& text, const char* name)
{
    // The mode is a global that stays at 2 after the call, so a test that needs another mode has
    // to set it after reading.
    displaymode = 2;
    Genome g;
    Genome_init(&g);
    // The genome is only needed while reading: it is freed before the cell is handed on, and the
    // returned CellPtr then owns the whole machine.
    Cell* c = Lattice_read(text.c_str(), &g, name, false, nullptr);
    Genome_free(&g);
    return CellPtr(c);
}

// Places every element along the beamline as the builder does.
void place(Cell* c, Frame* f)
{
    // The frame goes by pointer so that each element starts where the one before it ended. With D1
    // of 0.5 and QD1 of 0.2, z runs 0, 0.5, 0.7.
    c->rt.entry = *f;
    c->rt.place = Cell_place(*f, c);
    if (c->kind == CELL_COMPOSITE) {
        for (Cell* child : c->children)
            place(child, f);
        // The children have already moved the frame to the end of the composite, so it is not
        // advanced again here.
        return;
    }
    *f = Cell_advance(*f, c);
}

// Returns a bare pointer: the caller has to put it in a CellPtr or insert it into a composite.
Cell* element(const char* name, const char* type)
{
    Cell* c = Cell_new(CELL_ELEMENT, name);
    c->type = type;
    return c;
}

// Shared by the read-back test and the real pdflatex run. A braced header names the columns of the
// elements below it, a column may carry a unit (10 under Radius(cm) becomes 0.1) and so may a
// value (2T). The variable x stands in the beamline as an element of its own, which makes eight.
const char* LATTICE = "QD1 0.2 1.5\n"                  // derived format, field negated
                      "VBF1 1 0.3 0.123456789\n"       // derived format adds a twist
                      "{Drift Length file}\n"
                      "D1 0.5 'map1'\n"
                      "{Solenoid Radius(cm) Field Length}\n"
                      "SOL1 10 2T 0.25\n"
                      "{RFcavity Length Frequency Phase File}\n"
                      "RF1 0.5 201.25e6 -1.5707963 'datafiles\\cav one.txt'\n"
                      "x = [0 1]\n"
                      "M: D1, QD1, SOL1, D1, VBF1, RF1, x, D1;\n";

TEST(Listing, LatticeTextReadsBackAsTheSameMachine)
{
    // The name given here replaces M in the printed text.
    CellPtr m = read(LATTICE, "machine");
    ASSERT_TRUE(m);
    std::string first = Cell_print(m.get(), false, 0);
    // rfind with position 0 matches only at the start, so this pins the opening of the listing.
    // QD1's field 1.5 comes back as -1.5, and the cm and T units are gone because values print in
    // base units.
    EXPECT_EQ(first.rfind("\n#// machine - Composite cell of 8 elements:\n\n{Drift Length file}\nD1 0.5 'map1'\n"
                          "{Quadrupole Length Field}\nQD1 0.2 -1.5\n{Solenoid Radius Field Length}\nSOL1 0.1 2 0.25\n",
                          0),
              0u)
        << first;
    // The text gave VBF1 three numbers; the fourth, 1.5708, is the twist of pi/2 from the derived
    // format.
    EXPECT_NE(first.find("\n{SectorBend Length Field Angle Twist}\nVBF1 1 0.3 0.123457 1.5708\n"), std::string::npos);
    EXPECT_NE(first.find("\nRF1 0.5 2.0125e+08 -1.5708 'datafiles\\cav one.txt'\n"), std::string::npos);
    // Comparing the last characters shows that nothing follows the beamline line.
    const std::string tail = "\nmachine: D1,QD1,SOL1,D1,VBF1,RF1,x,D1;\n\n";
    EXPECT_EQ(first.substr(first.size() - tail.size()), tail);

    // Read back (values now at six digits), print again: the same text, the same machine.
    CellPtr again = read(first, "machine");
    ASSERT_TRUE(again);
    EXPECT_EQ(Cell_print(again.get(), false, 0), first);
    ASSERT_EQ(Cell_count(again.get()), 8);
    // Child 4, counted from zero, is VBF1. Its angle went through the text as 0.123457, which is
    // about 2.1e-7 off, so the tolerance of 1e-6 lets the rounding pass but not a lost digit more.
    EXPECT_NEAR(Cell_getnum(again->children[4], "Angle"), 0.123456789, 1e-6);

    // With coordinates the extra comment lines read back to the same machine too.
    Frame f = Frame_identity();
    // Coordinates are printed from what place stores in each cell, so this has to run before the
    // listing that asks for them.
    place(m.get(), &f);
    std::string withcoords = Cell_print(m.get(), true, 0);
    EXPECT_NE(withcoords.find("\nD1 0.5 'map1'\n#// Coords (0,0,0) to (0,0,0.5)\n"), std::string::npos) << withcoords;
    EXPECT_NE(withcoords.find("\nQD1 0.2 -1.5\n#// Coords (0,0,0.5) to (0,0,0.7)\n"), std::string::npos);
    CellPtr third = read(withcoords, "machine");
    ASSERT_TRUE(third);
    // Printed without coordinates again, so the text can be compared with the first listing.
    EXPECT_EQ(Cell_print(third.get(), false, 0), first);
}

TEST(Listing, ElementListingWithSeparatorAndCoordinates)
{
    Cell* d = element("D1", "Drift");
    Cell_setnum(d, "Length", 2);
    Cell_setstr(d, "file", "map1");
    CellPtr b(Cell_new(CELL_COMPOSITE, "B"));
    Cell_insert(b.get(), d, -1);
    Frame f = Frame_identity();
    place(b.get(), &f);
    // A separator switches from the column form to Name=value pairs under a line with type and
    // name, and the coordinates then stand bare, without the #// mark. Separator 0, as in the next
    // check, gives the header and one row of values.
    EXPECT_EQ(Cell_print(b.get(), true, ';'),
              "\n#// B - Composite cell of 1 elements:\n\nDrift D1\nLength=2;file='map1';\n(0,0,0) to (0,0,2)\n\nB: D1;\n\n");
    EXPECT_EQ(Cell_print(d, false, 0), "{Drift Length file}\nD1 2 'map1'");
    // A default-constructed cell is of no kind that Cell_print knows; the answer is a comment line
    // with its name instead of a listing.
    Cell other;
    other.name = "gone";
    EXPECT_EQ(Cell_print(&other, false, 0), "\n#//Cell_print error: gone - UNKNOWN TYPE OF CELL\n\n");
}

TEST(Listing, LatexTableGroupsTypesAndCompressesTheBeamlineOrder)
{
    // A A A C A B A B D D with a blockage, a finishing aperture and a rod source mixed in.
    CellPtr m(Cell_new(CELL_COMPOSITE, "line_1"));
    Cell* a = element("A", "Drift");
    Cell_setnum(a, "Length", 1);
    Cell* bl = element("wall", "Cylinder-Blockage");
    Cell* fin = element("end", "Finish-aperture");
    Cell* b = element("B", "Solenoid");
    Cell_setnum(b, "Length", 0.5);
    Cell_setnum(b, "Field", 2);
    Cell* c = element("C", "Drift");
    Cell_setnum(c, "Length", 3);
    Cell* d = element("D", "RodSource");
    // Five values are set but the expected table has only a Length column for RodSource, so the
    // other four must be left out.
    for (const char* n : {"Timespread", "Length", "Axial", "X", "Y"})
        Cell_setnum(d, n, 1);
    // The blockage sits inside the run of A, so the run counts as three only if the blockage is
    // dropped before the order is compressed.
    for (Cell* x : {a, a, bl, a, c, a, b, a, b, fin, d, d})
        Cell_insert(m.get(), x, -1);
    // Types come in order of first appearance and each element gets one row, so C joins A under
    // Drift although B is also in the line. Three columns are needed for the widest row, Solenoid
    // with its name, Length and Field. In the order line a run of three and a repeated pair are
    // folded, while two D in a row stay written out. The underscore is escaped in the visible name
    // but not in the label.
    EXPECT_EQ(Cell_latex(m.get()),
              "\\begin{center}\n\\begin{longtable}{lll}\n"
              "\\caption{\\label{tableline_1}Zelvar component listing of cell \\texttt{line\\_1}.}\n"
              "\\endfirsthead\n\\multicolumn{3}{l}{\\textbf{continued from previous page}}\n"
              "\\endhead \\endfoot \\endlastfoot\n\\hline\n"
              "Drift&Length\\\\\n\\hline\n\\texttt{A}&1\\\\\n\\texttt{C}&3\\\\\n\\hline\n"
              "Solenoid&Length&Field\\\\\n\\hline\n\\texttt{B}&0.5&2\\\\\n\\hline\n"
              "RodSource&Length\\\\\n\\hline\n\\texttt{D}&1\\\\\n\\hline\n"
              "\\hline\n\\multicolumn{3}{p{15cm}}{Beamline order: 3*\\texttt{A}, \\texttt{C}, "
              "2*(\\texttt{A}, \\texttt{B}), \\texttt{D}, \\texttt{D}}\\\\\n\\hline\n"
              "\\end{longtable}\n\\end{center}\n");
    // Cell_latex edits the cell it is given, not a copy: twelve children went in and ten remain.
    EXPECT_EQ(Cell_count(m.get()), 10); // the blockage and the finishing aperture are gone
}

TEST(Listing, LatexValueFormatsAndEscaping)
{
    // Phases are shown in degrees, wrapped so that pi becomes -180: 3*pi/2 is 270, less 360 gives
    // -90, and -13*pi/2 is -1170, plus three turns gives -90. The attribute name matches in either
    // case.
    struct Case {
        const char* attr;
        double num;          // used when text is null
        const char* text;
        const char* shown;
    } cases[] = {
        {"Phase", -M_PI / 2, nullptr, "-90$^\\circ$"},
        {"phase", 3 * M_PI / 2, nullptr, "-90$^\\circ$"},
        {"Phase", M_PI, nullptr, "-180$^\\circ$"},
        {"Phase", -13 * M_PI / 2, nullptr, "-90$^\\circ$"},
        {"Frequency", 201.25e6, nullptr, "201.25\\,MHz"},
        {"Voltage", 15e6, nullptr, "15\\,MV"},
        {"Length", 0.123456789, nullptr, "0.123457"},
        {"Material", 0, "a_b~c", "`a\\_b$\\sim$c'"},
        {"File", 0, "datafiles\\m&p 10%.txt", "`datafiles\\textbackslash{}m\\&p 10\\%.txt'"},
    };
    for (const Case& k : cases) {
        CellPtr e(element("a_b~c", "RFcavity"));
        if (k.text)
            Cell_setstr(e.get(), k.attr, k.text);
        else
            Cell_setnum(e.get(), k.attr, k.num);
        std::string table = Cell_latex(e.get());
        // The row is matched up to the end of the table, so nothing may follow the value; a single
        // element gets no beamline order.
        std::string row = std::string("\\texttt{a\\_b$\\sim$c}&") + k.shown + "\\\\\n\\hline\n\\end{longtable}";
        EXPECT_NE(table.find(row), std::string::npos) << k.attr << " " << k.shown << "\n" << table;
    }
}

// A stand-in pdflatex on the PATH: records its arguments and makes the PDF and side files.
class LatexPdf : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/listing_testXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        ASSERT_TRUE(platform_makefolder((dir + "/bin").c_str()));
        ASSERT_TRUE(platform_makefolder((dir + "/out").c_str()));
        // getenv gives null for an unset variable, from which a std::string cannot be built.
        oldpath = getenv("PATH") ? getenv("PATH") : "";
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so later tests would otherwise search the
        // folder deleted next.
        setenv("PATH", oldpath.c_str(), 1);
        platform_removetree(dir.c_str());
    }
    void fakepdflatex()
    {
        // Each run appends one line of arguments to args.txt in its working folder. The "PDF" is a
        // plain copy of the document, which lets a test read the LaTeX that was passed in.
        std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" >> args.txt\necho >> args.txt\n"
                             "b=$(basename \"$2\" .tex)\ncp \"$2\" \"$b.pdf\"\ntouch \"$b.aux\" \"$b.log\"\n";
        std::string path = dir + "/bin/pdflatex";
        ASSERT_TRUE(platform_replacefile(path.c_str(), script.data(), script.size()));
        chmod(path.c_str(), 0700);
        // The system folders stay on the PATH because the script calls basename, cp and touch.
        setenv("PATH", (dir + "/bin:/usr/bin:/bin").c_str(), 1);
    }
    std::string dir, oldpath;
};

TEST_F(LatexPdf, RunsPdflatexTwiceOnTheFileAndDeletesTheSideFiles)
{
    fakepdflatex();
    CellPtr e(element("D1", "Drift"));
    Cell_setnum(e.get(), "Length", 1);
    std::string base = dir + "/out/table_x-1_20240101_120000";
    displaymode = 2;
    EXPECT_TRUE(Cell_latexpdf(e.get(), base.c_str()));
    std::string pdf, args;
    ASSERT_TRUE(platform_readwhole((base + ".pdf").c_str(), pdf));
    EXPECT_EQ(pdf.rfind("\\documentclass[12pt,a4paper]{report}\n\\usepackage{longtable}\n\\begin{document}\n"
                        "\\begin{center}\n",
                        0),
              0u);
    // The closing text is 15 characters long, counting the newline before it.
    EXPECT_EQ(pdf.substr(pdf.size() - 15), "\n\\end{document}");
    ASSERT_TRUE(platform_readwhole((dir + "/out/args.txt").c_str(), args));
    // Two equal lines mean two runs, which longtable needs to settle its column widths. The file
    // is named without its folder, so pdflatex has to run inside out.
    EXPECT_EQ(args, "-interaction=nonstopmode|table_x-1_20240101_120000.tex|\n"
                    "-interaction=nonstopmode|table_x-1_20240101_120000.tex|\n");
    for (const char* ext : {".tex", ".aux", ".log", "_pdflatex.txt"})
        EXPECT_FALSE(platform_isfile((base + ext).c_str())) << ext;

    // A name that neither a shell nor TeX may see runs under a plain job name; the PDF keeps the name.
    std::string odd = dir + "/out/table_x; rm -rf ~ $HOME";
    EXPECT_TRUE(Cell_latexpdf(e.get(), odd.c_str()));
    EXPECT_TRUE(platform_isfile((odd + ".pdf").c_str()));
    int files = platform_listfolder((dir + "/out").c_str(), false, [](const char*, void*) {}, nullptr);
    EXPECT_EQ(files, 3); // args.txt and the two PDFs
}

// With a TeX system installed, the table of a machine with every kind of value compiles.
TEST_F(LatexPdf, RealPdflatexMakesThePdf)
{
    if (system("command -v pdflatex >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdflatex is not installed";
    CellPtr m = read(LATTICE, "my_machine~1");
    ASSERT_TRUE(m);
    // Puts characters that are special to TeX into a value, so the document compiles only if they
    // are escaped.
    Cell_setstr(m->children[0], "file", "datafiles\\a_b~c&d%e#f$g{h}i^j.txt");
    std::string base = dir + "/out/table_my_machine~1_20240101_120000";
    displaymode = 2;
    std::string out;
    // The right side is evaluated only when the run fails; it loads pdflatex's output into out for
    // the failure message.
    EXPECT_TRUE(Cell_latexpdf(m.get(), base.c_str()) || !platform_readwhole((base + "_pdflatex.txt").c_str(), out))
        << out;
    EXPECT_GT(platform_filesize((base + ".pdf").c_str()), 1000);
    EXPECT_FALSE(platform_isfile((base + ".tex").c_str()));
}

// Without a PDF the user keeps the LaTeX document; pdflatex's output stays only when
// there is some to read.
TEST_F(LatexPdf, NoPdfKeepsTheDocumentAndNoEmptySideFile)
{
    // The missing case has to come first, since the script written for the failing one stays in
    // bin.
    struct Case {
        const char* what;
        const char* script; // the pdflatex on the PATH, or null for none
        const char* shown;
        bool outputkept;
    } cases[] = {
        {"missing", nullptr, "Cannot run pdflatex", false},
        {"failing", "#!/bin/sh\necho 'Undefined control sequence'\nexit 1\n", "pdflatex failed", true},
    };
    CellPtr e(element("D1", "Drift"));
    displaymode = 1;
    for (const Case& c : cases) {
        if (c.script) {
            std::string path = dir + "/bin/pdflatex";
            ASSERT_TRUE(platform_replacefile(path.c_str(), c.script, strlen(c.script)));
            chmod(path.c_str(), 0700);
        }
        // Only bin is searched, so an installed pdflatex cannot step in; the failing script gets
        // by with shell built-ins.
        setenv("PATH", (dir + "/bin").c_str(), 1);
        // The second stem cannot serve as a job name, yet its files must still end up under the
        // name asked for.
        for (const char* stem : {"table", "odd name~"}) {
            std::string base = dir + "/out/" + stem;
            testing::internal::CaptureStdout();
            EXPECT_FALSE(Cell_latexpdf(e.get(), base.c_str()));
            std::string shown = testing::internal::GetCapturedStdout();
            setenv("PATH", oldpath.c_str(), 1);
            EXPECT_NE(shown.find(c.shown), std::string::npos) << c.what << ": " << shown;
            std::string tex, output;
            ASSERT_TRUE(platform_readwhole((base + ".tex").c_str(), tex)) << c.what << " " << stem;
            EXPECT_NE(tex.find("\\end{document}"), std::string::npos);
            EXPECT_FALSE(platform_isfile((base + ".pdf").c_str()));
            EXPECT_EQ(platform_readwhole((base + "_pdflatex.txt").c_str(), output), c.outputkept) << c.what;
            if (c.outputkept) {
                EXPECT_NE(output.find("Undefined control sequence"), std::string::npos);
            }
            int files = platform_listfolder((dir + "/out").c_str(), false, [](const char*, void*) {}, nullptr);
            // Two files are the document and pdflatex's output; one is the document alone.
            EXPECT_EQ(files, c.outputkept ? 2 : 1) << c.what << " " << stem; // nothing of a plain job name stays
            // Empties the folder so that the next count starts from zero.
            platform_removetree((dir + "/out").c_str());
            ASSERT_TRUE(platform_makefolder((dir + "/out").c_str()));
            setenv("PATH", (dir + "/bin").c_str(), 1);
        }
    }
}

} // namespace
