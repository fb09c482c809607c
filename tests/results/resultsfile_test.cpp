// The text results file: the tolerant reader, pruning, the signature and the file checksums.
#include "lattice/checksum.h"
#include "lattice/latticelist.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tempfolder.h"

#include <string>
#include <vector>

namespace {

using ResultsFile = TempFolder;

std::vector<std::string> genomes(const ResultList& list)
{
    std::vector<std::string> out;
    for (const Result& r : list)
        out.push_back(r.genome);
    return out;
}

TEST_F(ResultsFile, ReaderCases)
{
    struct Case {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        // bare "\n", "\r" and NUL line ends read like "\r\n"
        {"a=001;\n1.0 [v4.45] <x> \nb=002;\r\n2.0 [v4.45] <x> \r\n", {"a=001;", "b=002;"}},
        {std::string("a=001;\r1.0 [v4.45] <x>\rb=002;\0" "2.0 [v4.45] <x>", 45), {"a=001;", "b=002;"}},
        // "TEST" needs no version
        {"a=001;\r\nTEST\r\n", {"a=001;"}},
        // below MINVER rejected, 4.3 passes
        {"a=001;\r\n1.0 [v4.2] <x>\r\nb=002;\r\n1.0 [v4.3] <x>\r\n", {"b=002;"}},
        // a line with '_' or a space between two genome lines is skipped
        {"a_b=001;\r\na=001;\r\n1.0 [v4.45]\r\n", {"a=001;"}},
        {"junk line\r\na=001;\r\n1.0 [v4.45]\r\n", {"a=001;"}},
        // a genome line followed by another: the second is its result line, reading resumes after it
        {"a=001;\r\nb=002;\r\nc=003;\r\n1.0 [v4.45]\r\n", {"c=003;"}},
        // a record cut after its genome line
        {"a=001;\r\n1.0 [v4.45]\r\nb=0", {"a=001;"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        write("r.dat", c.text);
        ResultList got = Results_load("r.dat", nullptr);
        EXPECT_EQ(genomes(got), c.want) << c.text;
        EXPECT_EQ(Results_count("r.dat", nullptr), (int)c.want.size());
    }
    write("r.dat", "a=001;\r\nTEST\r\n");
    ResultList t = Results_load("r.dat", nullptr);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].score, 0);
    EXPECT_EQ(Results_count("missing.dat", nullptr), 0);
    EXPECT_TRUE(Results_load("missing.dat", nullptr).empty());
    // The lattice filter.
    write("r.dat", "a=001;\r\n1.0 [v4.45] <X>\r\nb=002;\r\n2.0 [v4.45] <y>\r\n");
    EXPECT_EQ(genomes(Results_load("r.dat", "x")), std::vector<std::string>{"a=001;"});
}

TEST_F(ResultsFile, AppendSaveAndLatticeLists)
{
    ResultList list = {Result_make("a=001;", "1.000000 [v4.45] <P> ", 1), Result_make("b=002;", "2.0 [v4.45] <p>", 2),
                       Result_make("c=003;", "3.0 [v4.45]", 3), Result_make("d=004;", "4.0 [v4.45] <q>", 4)};
    for (const Result& r : list)
        ASSERT_TRUE(Results_append(r, "r.dat"));
    EXPECT_EQ(read("r.dat").substr(0, 33), "a=001;\r\n1.000000 [v4.45] <P> \r\nb=");
    ResultList back = Results_load("r.dat", nullptr);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].text, "1.000000 [v4.45] <P>"); // trailing white space is not part of a line
    EXPECT_TRUE(Results_save(list, "s.dat", false));
    EXPECT_TRUE(Results_save(list, "s.dat", true));
    EXPECT_EQ(Results_count("s.dat", nullptr), 8);
    EXPECT_EQ(Results_forlattice(list, "p").size(), 2u);
    EXPECT_EQ(Results_forlattice(list, nullptr).size(), 4u);
    std::vector<std::optional<std::string>> names = Results_lattices(list);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].value_or("-"), "P");
    EXPECT_FALSE(names[1].has_value());
    EXPECT_EQ(names[2].value_or("-"), "q");
}

// Five records of lattice a with scores 5 1 4 2 3 and one of lattice b.
std::string prunefile()
{
    std::string s;
    int scores[] = {5, 1, 4, 2, 3};
    for (int i = 0; i < 5; i++)
        s += "a=00" + std::to_string(i) + ";\r\n" + std::to_string(scores[i]) + ".0 [v4.45] <a> \r\n";
    s += "b=009;\r\n7.0 [v4.45] <b> \r\n";
    return s;
}

TEST_F(ResultsFile, PruneKeepModes)
{
    struct Case {
        char mode;
        double proportion;
        std::vector<std::string> kept;
    } cases[] = {
        {'B', 0.5, {"a=000;", "a=002;", "a=004;", "b=009;"}}, // ceil(2.5) = 3 best of a, b's one stays
        {'F', 0.5, {"a=000;", "a=001;", "a=002;", "b=009;"}},
        {'L', 0.5, {"a=002;", "a=003;", "a=004;", "b=009;"}},
        {'B', 0.0, {"a=000;", "b=009;"}}, // proportion 0 still keeps one per lattice
    };
    for (const Case& c : cases) {
        write("results.dat", prunefile());
        platform_removefile("results_removed.dat");
        PruneSettings s{10, c.mode, c.proportion, "results_removed.dat"};
        int removed = Results_prune(s);
        EXPECT_EQ(genomes(Results_load("results.dat", nullptr)), c.kept) << c.mode;
        EXPECT_EQ(Results_count("results_removed.dat", nullptr), removed);
        EXPECT_EQ(removed + (int)c.kept.size(), 6);
    }
    // Random keeps the counts; "none" drops the removed records; within the limit nothing happens.
    write("results.dat", prunefile());
    platform_removefile("results_removed.dat");
    EXPECT_EQ(Results_prune(PruneSettings{10, 'R', 0.5, "none"}), 2);
    EXPECT_EQ(Results_count("results.dat", nullptr), 4);
    EXPECT_FALSE(platform_isfile("results_removed.dat"));
    EXPECT_FALSE(platform_isfile("none"));
    EXPECT_EQ(Results_prune(PruneSettings{1000000, 'B', 0.5, ""}), 0);
}

TEST_F(ResultsFile, SignatureRoundTripAndChangedDigit)
{
    write("lattices/pion.txt", "x = [0 1]\n");
    freelatticecache();
    Genome g = Genome_parse("b=100;a=200;", false);
    Result r = Result_newline(&g, 12.5, 20, "v4.45", "pion", "", resultformat_client(), resultchecksum);
    EXPECT_EQ(Result_storedchecksum(r.text.c_str()).size(), 12u);
    EXPECT_EQ(Results_check(r.genome.c_str(), r.text.c_str(), nullptr, resultchecksum, false), 1);
    // Entry order does not matter; trailers do not either.
    EXPECT_EQ(resultchecksum("a=200;b=100;#runs=5;", (r.text + "by bob").c_str()), resultchecksum(r.genome.c_str(), r.text.c_str()));
    std::string edited = r.text;
    edited[1] = '3'; // 13.5
    EXPECT_EQ(Results_check(r.genome.c_str(), edited.c_str(), nullptr, resultchecksum, false), 0);
    EXPECT_EQ(Results_check("b=101;a=200;", r.text.c_str(), nullptr, resultchecksum, false), 0);
    // An edited lattice file breaks the signature; an unknown lattice is accepted when asked.
    write("lattices/pion.txt", "x = [0 2]\n");
    EXPECT_EQ(Results_check(r.genome.c_str(), r.text.c_str(), nullptr, resultchecksum, false), 0);
    std::string other = r.text;
    other.replace(other.find("<pion>"), 6, "<gone>");
    EXPECT_EQ(Results_check(r.genome.c_str(), other.c_str(), nullptr, resultchecksum, true), 2);
    EXPECT_EQ(Results_check(r.genome.c_str(), other.c_str(), nullptr, resultchecksum, false), 0);
    // Old versions: 4-byte variants, fixed for 4.0 .. 4.22, and every row verifies itself.
    EXPECT_EQ(resultchecksum("a=1;", "1.0 [v4.1] <pion>"), resultchecksum("b=2;", "2.0 [v4.2] <x>"));
    for (const char* v : {"v3.9", "v4.1", "v4.3", "v4.4", "v4.41", "v4.45"}) {
        std::string line = std::string("1.500000 (3.0 Mpts) [") + v + "] <pion>";
        std::string sum = resultchecksum("a=001;", line.c_str());
        EXPECT_EQ(sum.size(), std::string(v) < "v4.4" ? 4u : 12u) << v;
    }
    unsigned char a[12] = {0}, b[12] = {0};
    b[11] = 1;
    signature_mix(a);
    signature_mix(b);
    EXPECT_NE(std::string((char*)a, 12), std::string((char*)b, 12));
    freelatticecache();
}

// The lattice field of a record is outside text that reaches the warning of a
// missing lattice file when the signature of an older record (4-byte variants)
// is tested; a severity marker in it must neither end the process nor stop it at
// a prompt.
TEST_F(ResultsFile, MarkersInLatticeNamesDoNotEndTheRead)
{
    write("queue.txt", "a=001;\r\n1.000000 (1.0 Mpts) [v4.3] <x[FATAL]y> {00000000} \r\n"
                       "b=002;\r\n2.000000 (1.0 Mpts) [v4.3] <p[WARNING]q> {00000000} \r\n");
    freelatticecache();
    ResultsReader reader;
    ASSERT_TRUE(ResultsReader_open(&reader, "queue.txt"));
    Result r;
    ASSERT_TRUE(Results_readrecord(&reader, nullptr, resultchecksum, true, &r));
    EXPECT_EQ(r.genome, "a=001;");
    ASSERT_TRUE(Results_readrecord(&reader, nullptr, resultchecksum, true, &r));
    EXPECT_EQ(r.genome, "b=002;");
    freelatticecache();
}

TEST_F(ResultsFile, FileChecksums)
{
    write("one.txt", "ab c\r\n\x80" "d");
    write("two.txt", "a b\tcd\n\xff");
    EXPECT_EQ(filechecksum("one.txt", 12), filechecksum("two.txt", 12));
    EXPECT_NE(filechecksum("one.txt", 4), filechecksum("lattices/none.txt", 4));
    // 'map1' is found as map1.txt.
    write("datafiles/map1.txt", "field");
    EXPECT_EQ(filechecksum("datafiles/map1", 4), filechecksum("datafiles/map1.txt", 4));
    EXPECT_EQ(filechecksum("datafiles/missing", 4), std::string(4, '\0'));
    // Caching: the cached value survives a change of the file; off, it is recomputed.
    checksum_setcaching(true);
    std::string before = filechecksum("one.txt", 4);
    write("one.txt", "changed");
    EXPECT_EQ(filechecksum("one.txt", 4), before);
    checksum_setcaching(false);
    EXPECT_NE(filechecksum("one.txt", 4), before);
    EXPECT_EQ(latticechecksum(nullptr, 12), std::string(12, '\0'));
    EXPECT_NE(latticechecksum("", 4), std::string(4, '\0'));
    // Data-file names stay inside datafiles/.
    std::string p;
    EXPECT_TRUE(datafilepath("maps\\dipole.csv", &p));
    EXPECT_EQ(p, "datafiles/maps/dipole.csv");
    for (const char* bad : {"", "/etc/passwd", "../config.txt", "maps/../../x", "a//b", "..\\x"})
        EXPECT_FALSE(datafilepath(bad, &p)) << bad;
}

TEST_F(ResultsFile, DataSumVariants)
{
    write("lattices/l.txt", "lattice");
    write("datafiles/m.txt", "map one");
    write("datafiles/n.txt", "map two");
    LatticeFileAttrsFn saved = latticefileattrs;
    latticefileattrs = [](const char*, std::vector<std::string>* v) {
        *v = {"m.txt", "m.txt", "n.txt", "../l.txt"};
        return true;
    };
    auto x = [](std::string a, const std::string& b) {
        for (size_t i = 0; i < a.size(); i++)
            a[i] = (char)(a[i] ^ b[i]);
        return a;
    };
    std::string l = latticechecksum("l", 12), m = filechecksum("datafiles/m.txt", 12),
                n = filechecksum("datafiles/n.txt", 12);
    EXPECT_EQ(latticedatasum("l", 12, true), x(x(l, m), n));  // the outside name counts as missing: zero
    EXPECT_EQ(latticedatasum("l", 12, false), x(x(x(l, m), m), n));
    EXPECT_EQ(latticedatasum("absent", 12, true), std::string(12, '\0'));
    latticefileattrs = [](const char*, std::vector<std::string>*) { return false; };
    EXPECT_EQ(latticedatasum("l", 12, true), std::string(12, '\0'));
    latticefileattrs = saved;
}

} // namespace
