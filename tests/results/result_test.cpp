// Result lines: writing them, reading their fields back, the trimmed mean and the duplicate test.
#include "results/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A stand-in checksum: the bytes 0x0A, 0x1B whatever the input, so the byte order shows.
std::string fixedsum(const char*, const char*)
{
    // The explicit length 2 states the byte count instead of leaving it to a terminating NUL.
    return std::string("\x0a\x1b", 2);
}

std::string seen; // the text the checksum was asked about
std::string recordingsum(const char* genome, const char* line)
{
    seen = std::string(genome) + "|" + line;
    return std::string("\x01", 1);
}

// Builds lines through each writer and compares the whole text, so field order, spacing and
// rounding are all fixed. The checksum function sees the line only up to the lattice field,
// without the trailing space, because its own output is appended after that.
TEST(Result, NewLineHasEveryFieldInOrder)
{
    Genome g = Genome_parse("a=5;#gen=4;", true);
    Result r = Result_newline(&g, 12.3456789, 20.04, "v4.45", "pion", "", resultformat_client(), recordingsum);
    EXPECT_EQ(r.genome, "a=005;#gen=4;");
    EXPECT_EQ(r.text, "12.345679 (20.0 Mpts) [v4.45] <pion> {01} ");
    EXPECT_EQ(seen, "a=005;#gen=4;|12.345679 (20.0 Mpts) [v4.45] <pion>");
    // The stored score is the rounded one from the text, not the 12.3456789 passed in, so a result
    // reads the same after a reload.
    EXPECT_DOUBLE_EQ(r.score, 12.345679);

    ResultFormat plain;
    plain.scoredecimals = 2; // no work unit: no work field
    // Null version, lattice and checksum function each leave their field out, down to the bare
    // score.
    Result bare = Result_newline(&g, 1.5, 7, nullptr, nullptr, nullptr, plain, nullptr);
    EXPECT_EQ(bare.text, "1.50");

    // A queue line keeps the score of every run, joined by commas. The checksum bytes 0A 1B are
    // written last byte first, as {1B0A}.
    Result q = Result_queueline(&g, {12.5, 13.25, 12}, 60, "v4.45", "pion", "", resultformat_client(), fixedsum);
    EXPECT_EQ(q.text, "12.500000,13.250000,12.000000 (60.0 Mpts) [v4.45] <pion> {1B0A} ");
    EXPECT_DOUBLE_EQ(q.score, 12.5);

    // Result_binline takes finished checksum bytes instead of a function. Magnitudes such as 1e80
    // and -2e81 are written as zero, while an ordinary negative work of -1 is kept.
    Result b = Result_binline(&g, 1e80, -2e81, "v4.45b", "pion", std::string("\x0a\x1b", 2), "",
                              resultformat_client());
    EXPECT_EQ(b.text, "0.000000 (0.0 Mpts) [v4.45b] <pion> {1B0A} ");
    Result nosum = Result_binline(&g, 3, -1, nullptr, nullptr, "", nullptr, resultformat_client());
    EXPECT_EQ(nosum.text, "3.000000 (-1.0 Mpts)");
}

// Each reader finds its own field and reports a missing one as 0, an empty list or no value.
// Result_lattice keeps the case of the name; Result_islattice ignores case but needs the full
// name, so "pio" does not match. With a null name it asks only whether a lattice field begins,
// which is why the unclosed "<open" passes there and fails by name.
TEST(Result, FieldReaders)
{
    const char* line = "12.5,13.25,12.0 (20.0 Mpts) [v4.45b] <Pion> {0A1B} by someone";
    std::vector<double> want = {12.5, 13.25, 12.0};
    EXPECT_EQ(Result_scores(line), want);
    EXPECT_TRUE(Result_scores("[v4.45]").empty());
    EXPECT_DOUBLE_EQ(Result_work(line), 20.0);
    EXPECT_DOUBLE_EQ(Result_work("5.0"), 0);
    EXPECT_FLOAT_EQ(Result_version(line), 4.45f);
    EXPECT_FLOAT_EQ(Result_version("5.0 <x>"), 0);
    EXPECT_EQ(Result_versionletter(line), 'b');
    EXPECT_EQ(Result_versionletter("1 [v4.45]"), 0);
    EXPECT_EQ(Result_lattice(line).value_or("none"), "Pion");
    EXPECT_FALSE(Result_lattice("1.0 (2.0 Mpts)").has_value());
    EXPECT_FALSE(Result_lattice("1.0 <> x").has_value());
    EXPECT_TRUE(Result_islattice(line, "pION"));
    EXPECT_FALSE(Result_islattice(line, "pio"));
    EXPECT_FALSE(Result_islattice("1.0", nullptr));
    EXPECT_TRUE(Result_islattice("1.0 <open", nullptr));
    EXPECT_FALSE(Result_islattice("1.0 <open", "open"));
}

TEST(Result, StoredChecksumIsLastPairFirst)
{
    EXPECT_EQ(Result_storedchecksum("1.0 {0A1B} "), std::string("\x1b\x0a", 2));
    EXPECT_EQ(Result_storedchecksum("1.0 {FF} "), std::string("\xff", 1));
    EXPECT_EQ(Result_storedchecksum("1.0 (2.0 Mpts)"), "");
    EXPECT_EQ(Result_storedchecksum("1.0 {0A1B"), "");
    // Written and read back, the bytes come out as they went in.
    Genome g;
    // Writing and reading both reverse the byte order, so the two cancel; changing only one of
    // them would break every stored checksum.
    Result r = Result_newline(&g, 1, 1, nullptr, nullptr, nullptr, resultformat_client(), fixedsum);
    EXPECT_EQ(Result_storedchecksum(r.text.c_str()), fixedsum(nullptr, nullptr));
}

TEST(Result, TrimmedMean)
{
    ResultFormat f = resultformat_client();
    EXPECT_DOUBLE_EQ(Result_meanscore({10, 1, 9, 2, 8, 3, 7, 4, 6, 5}, f), 5.5); // drops 1, 2, 9, 10
    EXPECT_DOUBLE_EQ(Result_meanscore({1, 2, 6}, f), 3);                          // n < 5: plain mean
    // The outlier stands first, so the values must be ordered before trimming: 2, 3 and 4 remain,
    // while the plain mean would be 22.
    EXPECT_DOUBLE_EQ(Result_meanscore({100, 1, 2, 3, 4}, f), 3);                  // n = 5: extremes dropped
    EXPECT_DOUBLE_EQ(Result_meanscore({1, 1, 2}, f), 1.333333);                   // rounded to 6 decimals
    EXPECT_DOUBLE_EQ(Result_meanscore({}, f), 0);
}

// The format of an existing record is recovered from its digits: "0005" gives 4 genome digits,
// "12.1234" 4 score decimals and "3.25" 2 work decimals. Metadata such as "#gen=1" is passed over,
// so a genome with nothing else gets 3 digits.
TEST(Result, PrecisionReadBack)
{
    ResultFormat p = Result_precision("#gen=1;a=0005;", "12.1234 (3.25 kpts_x) [v4.45]");
    EXPECT_EQ(p.genomedigits, 4);
    EXPECT_EQ(p.scoredecimals, 4);
    EXPECT_EQ(p.workdecimals, 2);
    EXPECT_EQ(p.workunit.value_or("none"), "kpts_x");
    ResultFormat q = Result_precision("#gen=1;", "12 [v4.45]");
    EXPECT_EQ(q.genomedigits, 3);
    EXPECT_EQ(q.scoredecimals, 2); // the first '.' is the version's
    EXPECT_FALSE(q.workunit.has_value());
}

TEST(Result, SameNearTheRoundingBoundary)
{
    // Every result carries score 0, so a difference can come only from the genome or the text.
    auto result = [](const char* genome, const char* text) { return Result_make(genome, text, 0); };
    Result base = result("a=005;b=006;", "10.000000 (20.0 Mpts) [v4.45] <pion> {AB} ");
    struct Case {
        const char* genome;
        const char* text;
        bool same;
    } cases[] = {
        {"b=006;a=005;#runs=1;", "10.000000 (20.0 Mpts) <pion>", false},          // metadata counts
        {"B=006;A=005;", "10.0000004 (20.0 Mpts) [v4.44] <PION> ", false},         // 7 decimals
        {"B=006;A=005;", "10.000000 (20.04 Mpts) <PION>", false},                  // 2 work decimals
        {"B=006;A=005;", "10.000000 (20.0 Mpts) [v4.40] <PION>", true},            // version not compared
        {"a=005;b=006;", "10.0000004", false},                                     // no work unit
        {"a=005;b=006;", "10.000000 (20.0 Mpts) <pion>", true},
        {"a=005;b=006;", "9.999999 (20.0 Mpts) <pion>", false},                    // one unit off
        {"a=005;b=006;", "10.000000 (20.1 Mpts) <pion>", false},
        {"a=005;b=007;", "10.000000 (20.0 Mpts) <pion>", false},
        {"a=005;b=006;", "10.000000 (20.0 Mpts) <muon>", false},
        {"a=005;b=006;", "10.000000 (20.0 Mpts)", false},
        {"a=005;b=006;", "10.000000 (20.0 kpts) <pion>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Result_same(base, result(c.genome, c.text)), c.same) << c.genome << " " << c.text;

    // A new line of a score just beside the stored one rounds to the same text.
    Genome g = Genome_parse("a=5;b=6;", false);
    // At 6 decimals 10.0000004 becomes 10.000000 and matches, while 10.0000006 becomes 10.000001
    // and does not. The base has a checksum and this line has none, so the checksum takes no part
    // in the comparison.
    Result fresh = Result_newline(&g, 10.0000004, 20.04, "v4.45", "pion", "", resultformat_client(), nullptr);
    EXPECT_TRUE(Result_same(base, fresh));
    Result other = Result_newline(&g, 10.0000006, 20.04, "v4.45", "pion", "", resultformat_client(), nullptr);
    EXPECT_FALSE(Result_same(base, other));
}

} // namespace

namespace {

// Texts of the genome and result alphabets in random order: the readers never fail,
// and a parsed genome's text parses back to an equal genome.
TEST(Result, RandomTextsAreReadSafely)
{
    const char alphabet[] = "ab#=;0123456789-.,(){}[]<>v Mpts\r";
    // A fixed start value gives the same texts on each run, so a failure can be repeated. It must
    // not be 0, because the shifts and xors below would then yield 0 forever.
    uint32_t state = 2463534242u;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int round = 0; round < 3000; round++) {
        std::string text;
        for (uint32_t n = next() % 40; n > 0; n--)
            text += alphabet[next() % (sizeof alphabet - 1)];
        // The terminating NUL is left out of the draw above, so the C string covers the whole
        // text.
        const char* t = text.c_str();
        for (bool meta : {false, true}) {
            Genome g = Genome_parse(t, meta);
            std::string out = Genome_text(&g);
            // Parsed back with metadata kept in both rounds, so that entries the first parse kept
            // are not lost here.
            Genome back = Genome_parse(out.c_str(), true);
            ASSERT_TRUE(Genome_equal(&g, &back)) << text;
            ASSERT_EQ(Genome_text(&back), out) << text;
        }
        // The return values are ignored: these calls only have to come back on malformed text.
        Result_scores(t);
        Result_work(t);
        Result_version(t);
        Result_versionletter(t);
        Result_lattice(t);
        Result_islattice(t, "a");
        Result_storedchecksum(t);
        ResultFormat p = Result_precision(t, t);
        ASSERT_GE(p.scoredecimals, 0);
        Result r = Result_make(t, t, 0);
        ASSERT_TRUE(Result_same(r, r) || text.find("nan") != std::string::npos) << text;
    }
}

} // namespace
