// Genomes: text round trips, clamping, level mapping, removal order and the binary form.
#include "core/numbers.h"
#include "lattice/genome.h"

#include <gtest/gtest.h>

#include <string>
#include <strings.h>
#include <vector>

namespace {

// Each text is parsed and printed, and the print is parsed again. Equality of the two genomes
// shows that printing loses nothing that parsing kept.
TEST(Genome, ParseAndTextRoundTrips)
{
    struct Case {
        const char* text;
        // False drops the entries whose names begin with '#', so the same text counts 2 entries in
        // the first row and 3 in the second.
        bool meta;
        int count;
        const char* want; // Genome_text of the parsed genome
    } cases[] = {
        {"a=5;b=999;#gen=4;", false, 2, "a=005;b=999;"},
        {"a=5;b=999;#gen=4;", true, 3, "a=005;b=999;#gen=4;"},
        {"A=1234;b=-3;#runs=123456;", true, 3, "a=999;b=000;#runs=123456;"}, // clamped; metadata keeps its size
        {"#queued=0;x=7;", true, 2, "#queued=0;x=007;"},
        {"#gen=-1;", true, 1, "#gen=-1;"},
        {"a=5;b=6", false, 1, "a=005;"},       // text after the last ';' is ignored
        {";a=5;", false, 1, ";a=005;"},         // a ';' without '=' does not end the entry
        {"=5;a=x;b=2;", false, 1, "b=002;"},    // no name, no number: skipped
        {"a=5;a=6;", false, 2, "a=005;a=006;"}, // a name given twice stays twice
        {"ratio=1.7;", false, 1, "ratio=001;"}, // "%d" stops at the '.'
        {"", true, 0, ""},
    };
    for (const Case& c : cases) {
        Genome g = Genome_parse(c.text, c.meta);
        EXPECT_EQ(g.count, c.count) << c.text;
        std::string text = Genome_text(&g);
        EXPECT_EQ(text, c.want) << c.text;
        // Metadata is kept here even for rows that dropped it: an entry that wrongly survived the
        // first parse would have been printed and shows up in the text check above.
        Genome again = Genome_parse(text.c_str(), true);
        EXPECT_TRUE(Genome_equal(&g, &again)) << c.text;
    }
    Genome twice = Genome_parse("a=5;a=6;", false);
    // With a name given twice, lookup stops at the first entry: 5, not 6.
    EXPECT_EQ(Genome_get(&twice, "A"), 5);
}

TEST(Genome, SetClampsOrdinaryValuesOnly)
{
    Genome g;
    Genome_set(&g, "S1F", 5000);
    Genome_set(&g, "low", -7);
    Genome_set(&g, "#runs", 5000);
    EXPECT_EQ(Genome_get(&g, "s1f"), 999);
    EXPECT_EQ(Genome_get(&g, "LOW"), 0);
    EXPECT_EQ(Genome_get(&g, "#RUNS"), 5000);
    // No ordinary value can be mistaken for this -1, since those are clamped to 0..999; a metadata
    // entry can hold -1 itself.
    EXPECT_EQ(Genome_get(&g, "absent"), -1);
    // Names are stored in lower case, whatever case they were set with.
    EXPECT_EQ(g.names[0], "s1f");
    EXPECT_EQ(Genome_set(&g, "s1F", 3), 0); // the existing entry, not a new one
    EXPECT_EQ(g.count, 3);
}

// The index gives what one Genome_set after the other gives: the first entry of a
// name (case ignored) takes the value, ordinary values are clamped, meta ones not.
TEST(Genome, IndexSetsLikeGenomeSet)
{
    const std::pair<const char*, int32_t> sets[] = {{"#gen", 5}, {"Alpha", 12}, {"beta", 2000}, {"ALPHA", 7},
                                                    {"#GEN", -3}, {"gamma", -4}, {"Beta", 1}, {"delta", 0}};
    Genome plain = Genome_parse("beta=3;zeta=9;", true);
    Genome indexed = plain;
    // The index works on the genome behind the pointer, so its sets show up in 'indexed'. Two
    // entries are there beforehand, which checks that it finds old names as well as the ones it
    // adds.
    GenomeIndex index = GenomeIndex_make(&indexed);
    for (auto& [name, value] : sets) {
        int i = Genome_set(&plain, name, value);
        EXPECT_EQ(GenomeIndex_set(&index, name, value), i) << name;
    }
    EXPECT_EQ(indexed.names, plain.names);
    EXPECT_EQ(indexed.values, plain.values);
    // beta goes 3, 999 (2000 clamped), 1 and keeps its first place; #gen goes 5, -3 unclamped;
    // gamma's -4 becomes 0.
    EXPECT_EQ(Genome_text(&indexed), "beta=001;zeta=009;#gen=-3;alpha=007;gamma=000;delta=000;");
}

TEST(Genome, LevelMapping)
{
    Genome g;
    Genome_set(&g, "top", 999);
    Genome_set(&g, "bottom", 0);
    EXPECT_DOUBLE_EQ(Genome_getreal(&g, "top", 0, 20), 20);
    EXPECT_DOUBLE_EQ(Genome_getreal(&g, "bottom", 0, 20), 0);
    // 10 lies halfway through 0..20, so the level is 0.5 * 999 = 499.5, rounded to 500.
    Genome_setreal(&g, "mid", 10, 0, 20);
    EXPECT_EQ(Genome_get(&g, "mid"), 500);
    Genome_setreal(&g, "over", 30, 0, 20);
    Genome_setreal(&g, "under", -5, 0, 20);
    // A range of no width has no fraction to compute (the divisor would be 2 - 2 = 0); level 0 is
    // expected.
    Genome_setreal(&g, "empty", 1, 2, 2);
    EXPECT_EQ(Genome_get(&g, "over"), 999);
    EXPECT_EQ(Genome_get(&g, "under"), 0);
    EXPECT_EQ(Genome_get(&g, "empty"), 0);

    // "fresh" is not in the genome yet, so reading it draws a random level and stores it; the seed
    // makes the draw repeatable.
    seedrnd(12345);
    double x = Genome_getreal(&g, "fresh", -1, 1);
    int32_t v = Genome_get(&g, "fresh");
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 999);
    EXPECT_DOUBLE_EQ(x, -1 + v / 999.0 * 2);
    EXPECT_DOUBLE_EQ(Genome_getreal(&g, "fresh", -1, 1), x); // asked again: the stored level
}

TEST(Genome, RemovalMovesTheLastEntryIntoTheGap)
{
    Genome g = Genome_parse("a=1;#gen=2;b=3;#runs=4;c=5;", true);
    // c, the last entry, fills the gap left by #gen, which puts it ahead of b.
    Genome_dropmeta(&g);
    EXPECT_EQ(Genome_text(&g), "a=001;c=005;b=003;");
    EXPECT_EQ(Genome_remove(&g, "A"), 0);
    EXPECT_EQ(Genome_text(&g), "b=003;c=005;");
    EXPECT_EQ(Genome_remove(&g, "a"), -1);
    Genome_sortbyname(&g);
    EXPECT_EQ(Genome_text(&g), "b=003;c=005;");
}

// A large genome is searched through its name index: it agrees with a plain
// search through every change (appends, duplicates, removals that move the last
// entry, sorting, copies, emptying).
TEST(Genome, LargeGenomesFindWhatASearchFinds)
{
    auto search = [](const Genome& g, const std::string& name) {
        for (int i = 0; i < g.count; i++)
            if (strcasecmp(g.names[(size_t)i].c_str(), name.c_str()) == 0)
                return i;
        return -1;
    };
    Genome g;
    Genome_init(&g);
    for (int i = 0; i < 5000; i++)
        Genome_set(&g, ("P" + std::to_string(i)).c_str(), i % 1000);
    Genome_add(&g, "p7", 1); // a duplicate: the first entry is the one found
    std::vector<std::string> probes = {"p0", "P4999", "p7", "p5000", "x", "#gen"};
    auto agree = [&](const char* step) {
        for (const std::string& n : probes)
            EXPECT_EQ(Genome_find(&g, n.c_str()), search(g, n)) << step << ": " << n;
    };
    agree("made");
    EXPECT_EQ(Genome_get(&g, "p7"), 7);
    Genome_remove(&g, "p10"); // the last entry moves into its place
    Genome_remove(&g, "p7");  // the later duplicate goes
    probes.push_back("p10");
    agree("removed");
    Genome_sortbyname(&g);
    agree("sorted");
    Genome c = Genome_copy(&g);
    Genome_set(&c, "new", 5);
    EXPECT_EQ(Genome_find(&g, "new"), -1);
    EXPECT_EQ(Genome_get(&c, "new"), 5);
    Genome_free(&g);
    agree("emptied");
    for (int i = 0; i < 100; i++)
        Genome_set(&g, ("q" + std::to_string(i)).c_str(), i);
    probes = {"q0", "q99", "p1"};
    agree("made again");
}

TEST(Genome, EqualityIgnoresOrderButNotValuesOrCount)
{
    Genome a = Genome_parse("x=1;y=2;", true);
    Genome b = Genome_parse("Y=2;x=1;", true);
    Genome c = Genome_parse("x=1;y=3;", true);
    // Metadata counts in the comparison: the extra #gen alone makes this one differ from the
    // first.
    Genome d = Genome_parse("x=1;y=2;#gen=1;", true);
    EXPECT_TRUE(Genome_equal(&a, &b));
    EXPECT_FALSE(Genome_equal(&a, &c));
    EXPECT_FALSE(Genome_equal(&a, &d));
    Genome copy = Genome_copy(&d);
    // The copy is read after its source is freed, so it must hold its own names and values.
    Genome_free(&d);
    EXPECT_EQ(Genome_text(&copy), "x=001;y=002;#gen=1;");
}

TEST(Genome, BinaryFormRoundTripsAndRejectsDamage)
{
    Genome g = Genome_parse("s1f=12;#gen=4;d2l=999;", true);
    std::string bytes;
    Genome_write(&g, &bytes);
    // The explicit length 8 is needed because the literal contains zero bytes, at the first of
    // which the string would otherwise end.
    ASSERT_EQ(bytes.substr(0, 8), std::string("\3\0\0\0\3\0\0\0", 8)); // count 3, d 3, little-endian
    // Bytes behind the genome must be left unread, with pos stopping just before them so that a
    // caller can read on from there.
    bytes += "tail";
    Genome back;
    size_t pos = 0;
    ASSERT_TRUE(Genome_read(&back, bytes.data(), bytes.size(), &pos));
    EXPECT_EQ(pos, bytes.size() - 4);
    EXPECT_EQ(Genome_text(&back), Genome_text(&g));
    // Every proper prefix is tried, from no bytes to one short of the whole form. 'back' still
    // holds three entries from the good read, so a count of 0 shows that a failed read empties it.
    for (size_t cut = 0; cut < bytes.size() - 4; cut++) {
        pos = 0;
        EXPECT_FALSE(Genome_read(&back, bytes.data(), cut, &pos)) << cut;
        EXPECT_EQ(back.count, 0);
    }
    std::string baddigits = bytes;
    // Byte 4 is the low byte of the second little-endian number, so d becomes 40 while the count
    // stays 3.
    baddigits[4] = 40;
    pos = 0;
    EXPECT_FALSE(Genome_read(&back, baddigits.data(), baddigits.size(), &pos));
}

} // namespace
