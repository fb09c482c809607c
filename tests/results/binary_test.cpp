// Binary results file: header layout, bit-packed genomes, round trips with text
// lines, and hostile files (truncated, bit-flipped, foreign).
#include "results/binary.h"

#include "core/messages.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Hashes genome then score text in the FNV-1a manner, with nothing mixed in between them, so the
// result depends on the bytes and their order but not on where one text ends. The hash comes back
// as raw bytes, not as printable text.
std::string sumbytes(const char* g, const char* r)
{
    // Four bytes that depend on both texts.
    uint32_t h = 2166136261u;
    for (const char* p = g; *p; p++)
        h = (h ^ (unsigned char)*p) * 16777619u;
    for (const char* p = r; *p; p++)
        h = (h ^ (unsigned char)*p) * 16777619u;
    // The explicit length matters: a byte of h may be zero, and a plain C string would end there.
    return std::string((const char*)&h, 4);
}

// Builds a record as the client would write it. A null version or lattice leaves that field out of
// the line, and a null sum gives an unsigned record; the round-trip test uses all three.
Result line(const char* genome, double score, double work, const char* version, const char* lattice,
            ChecksumFn sum = sumbytes)
{
    Genome g = Genome_parse(genome, true);
    return Result_newline(&g, score, work, version, lattice, "", resultformat_client(), sum);
}

// Parses only the header, so it also works on data without records. A refused header shows itself
// by a negative resultcount.
ResultBinaryHeader header(const std::string& data)
{
    ByteReader r = ByteReader_make(data.data(), data.size());
    return ResultBinaryHeader_load(&r);
}

struct BinaryFile : ::testing::Test {
    void SetUp() override { displaymode = 2; }
};

TEST_F(BinaryFile, EmptyListHeader)
{
    std::string data;
    ASSERT_TRUE(Results_binarydata(ResultList(), &data));
    ASSERT_EQ(data.substr(0, 4), "MB01");
    ResultBinaryHeader h = header(data);
    // With no records to measure, the sizes stay at their minimum of 1 instead of 0: one parameter
    // of one bit still rounds up to one genome byte.
    EXPECT_EQ(h.resultcount, 0);
    EXPECT_EQ(h.maxparams, 1);
    EXPECT_EQ(h.bits, 1);
    EXPECT_TRUE(h.lattices.empty());
    EXPECT_EQ(h.genomebytes, 1);
    ASSERT_EQ(h.fields.size(), 7u);
    EXPECT_EQ(h.fields[5].name, "chk");
    EXPECT_EQ(h.fields[5].size, 1);
    EXPECT_TRUE(Results_loadbinarydata(data, resultformat_client()).empty());
}

TEST_F(BinaryFile, TwentyFiveParametersTakeThirtyTwoBytes)
{
    std::string genome;
    // The names run from p10 to p34 and the levels from 0 to 960. The top level needs 10 bits,
    // since 9 bits end at 511, so the genome takes 25 * 10 = 250 bits, which round up to 32 bytes.
    for (int i = 0; i < 25; i++)
        genome += "p" + std::to_string(10 + i) + "=" + std::to_string(40 * i) + ";";
    ResultList list = {line(genome.c_str(), 0.5, 2.0, "v4.45", "lat")};
    std::string data;
    ASSERT_TRUE(Results_binarydata(list, &data));
    ResultBinaryHeader h = header(data);
    EXPECT_EQ(h.bits, 10);
    EXPECT_EQ(h.maxparams, 25);
    EXPECT_EQ(h.genomebytes, 32);
    // The seven fields take 33 bytes and the genome 32, 65 in all. The checksum field takes 4 of
    // them because sumbytes returns four bytes.
    EXPECT_EQ(h.recordsize, 8 + 8 + 4 + 1 + 4 + 4 + 4 + 32);
    ResultList back = Results_loadbinarydata(data, resultformat_client());
    ASSERT_EQ(back.size(), 1u);
    // Genomes are compared after parsing, because the loader writes levels with three digits and
    // the spelling may differ from the input.
    Genome a = Genome_parse(list[0].genome.c_str(), true), b = Genome_parse(back[0].genome.c_str(), true);
    EXPECT_TRUE(Genome_equal(&a, &b));
}

TEST_F(BinaryFile, MissingParameterStoresAllOnes)
{
    ResultList list = {line("a=001;b=002;c=003;", 1, 1, "v4.45", "L"), line("a=004;c=006;", 2, 1, "v4.45", "L")};
    std::string data;
    ASSERT_TRUE(Results_binarydata(list, &data));
    ResultBinaryHeader h = header(data);
    ASSERT_EQ(h.params.size(), 1u);
    ASSERT_EQ(h.params[0], (std::vector<std::string>{"a", "b", "c"}));
    // Second record's genome part: a = 4, b = 1023, c = 6 in 10-bit slots.
    size_t part = data.size() - (size_t)h.genomebytes;
    uint32_t word = 0;
    // Bytes are joined lowest first, and parameter k starts at bit 10 * k. Here 4 + (1023 << 10) +
    // (6 << 20) = 0x6FFC04, so the part begins with the bytes 04 FC 6F.
    for (int k = 0; k < 4; k++)
        word |= (uint32_t)(unsigned char)data[part + (size_t)k] << (8 * k);
    EXPECT_EQ(word & 1023, 4u);
    EXPECT_EQ(word >> 10 & 1023, 1023u);
    EXPECT_EQ(word >> 20 & 1023, 6u);
    ResultList back = Results_loadbinarydata(data, resultformat_client());
    ASSERT_EQ(back.size(), 2u);
    Genome g = Genome_parse(back[1].genome.c_str(), true);
    // All ones must read back as "absent", not as level 1023, and must not shift the parameter
    // that comes after it.
    EXPECT_FALSE(Genome_has(&g, "b"));
    EXPECT_EQ(Genome_get(&g, "c"), 6);
}

// Text -> binary -> text keeps genomes with metadata, scores, works, version, lattice and checksum.
TEST_F(BinaryFile, TextBinaryTextKeepsEverything)
{
    // The lines differ in parameters, lattice, version and metadata, yet share one header and one
    // record size. Level 000 is included because zero is a real level and must stay distinct from
    // a missing parameter.
    ResultList list = {
        line("x=010;y=999;#gen=4;#runs=123456;", 12.345678, 20.5, "v4.45", "Alpha"),
        line("b=000;a=500;#queued=0;", 0.000001, 0.1, "v4.45b", "beta"),
        line("x=007;", 3.25, 1.0, nullptr, "Alpha"), // no version field
        line("z=1;", 1.5, 2.0, "v4.45", nullptr),    // no lattice: no genome bits
        line("q=5;", 7.0, 3.0, "v4.3", "gamma", nullptr), // unsigned
    };
    std::string path = ::testing::TempDir() + "binary_roundtrip.bin";
    ASSERT_TRUE(Results_savebinary(list, path.c_str()));
    ResultList back = Results_loadbinary(path.c_str(), resultformat_client());
    platform_removefile(path.c_str());
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); i++) {
        SCOPED_TRACE(list[i].text);
        // The text holds score, work, version, lattice and checksum; the genome is a separate
        // member and is compared below.
        EXPECT_EQ(back[i].text, list[i].text);
        EXPECT_DOUBLE_EQ(back[i].score, list[i].score);
        Genome a = Genome_parse(list[i].genome.c_str(), true), b = Genome_parse(back[i].genome.c_str(), true);
        if (i == 3) { // a record without a lattice keeps only its metadata
            EXPECT_EQ(b.count, 0);
        } else {
            EXPECT_TRUE(Genome_equal(&a, &b)) << back[i].genome;
        }
    }
    // A file that cannot be found gives an empty list, the same answer as a file without records.
    EXPECT_TRUE(Results_loadbinary((path + ".missing").c_str(), resultformat_client()).empty());
}

// Writes a header by hand: one lattice "L" with parameter "a", the given fields.
std::string handmade(const std::vector<std::pair<int32_t, const char*>>& fields, int32_t count = 1)
{
    std::string o = "MB01";
    bytes_puti32(o, count);
    bytes_puti32(o, 1);  // P
    bytes_puti32(o, 10); // b
    bytes_puti32(o, 1);
    bytes_putcstr(o, "L");
    bytes_putcstr(o, "a");
    bytes_puti32(o, (int32_t)fields.size());
    for (auto& f : fields) {
        bytes_puti32(o, f.first);
        bytes_putcstr(o, f.second);
    }
    return o;
}

TEST_F(BinaryFile, ShortChecksumFieldKeepsItsBytes)
{
    // The fields are a subset in another order than usual plus an unknown one, so the loader has
    // to go by the names and sizes in the header. chk has only 2 bytes although chl says 4.
    std::string o = handmade({{8, "score"}, {4, "chl"}, {2, "chk"}, {4, "opt"}, {3, "later"}});
    bytes_putf64(o, 0.25);
    bytes_puti32(o, 4);
    o += "\xAB\xCD";
    bytes_puti32(o, 0);
    o += "xyz";                 // an unknown field is skipped by its size
    o += std::string("\x07\x00", 2); // a = 7
    ResultList back = Results_loadbinarydata(o, resultformat_client());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(Result_storedchecksum(back[0].text.c_str()), "\xAB\xCD");
    // The checksum is printed last byte first, so the bytes AB CD appear as CDAB. No field gives
    // the work, which therefore shows as -1.0.
    EXPECT_EQ(back[0].text, "0.250000 (-1.0 Mpts) <L> {CDAB} ");
    EXPECT_EQ(back[0].genome, "a=007;");
}

TEST_F(BinaryFile, InvalidHeadersAreRefused)
{
    // Writes the counts as given, even impossible ones; a negative count simply writes no names. F
    // is only announced: no field descriptions follow, so any F above 0 promises data that is not
    // there.
    auto build = [](int32_t count, int32_t P, int32_t b, int32_t lattices, const char* name, int32_t F) {
        std::string o = "MB01";
        bytes_puti32(o, count);
        bytes_puti32(o, P);
        bytes_puti32(o, b);
        bytes_puti32(o, lattices);
        for (int i = 0; i < lattices; i++)
            bytes_putcstr(o, name);
        for (int i = 0; i < lattices * P; i++)
            bytes_putcstr(o, "p");
        bytes_puti32(o, F);
        return o;
    };
    struct Case {
        std::string data;
        bool valid;
    } cases[] = {
        {build(0, 1, 1, 1, "ok", 0), true},
        {build(0, 0, 25, 0, "ok", 0), true},
        {build(-1, 1, 1, 0, "ok", 0), false},
        {build(0, -1, 1, 0, "ok", 0), false},
        {build(0, 1000001, 1, 0, "ok", 0), false},
        {build(0, 1, 0, 0, "ok", 0), false},
        {build(0, 1, 26, 0, "ok", 0), false},
        {build(0, 1, 1, -1, "ok", 0), false},
        {build(0, 1, 1, 1, "", 0), false},
        {build(0, 1, 1, 1, "a\tb", 0), false},
        {build(0, 1, 1, 0, "ok", -1), false},
        {build(0, 1, 1, 0, "ok", 1000001), false},
        {build(0, 1, 1, 0, "ok", 1), false}, // a field that is not there
        {build(0, 1, 1, 1000000, "ok", 0).substr(0, 100), false},
        {"MB01", false},
    };
    // The cases accept b at both ends of its range, 1 and 25, and refuse 0 and 26. The case of a
    // million lattices is cut to 100 bytes: after 20 bytes of magic and counts only 26 whole names
    // fit, so reading must stop at the end of the data.
    for (const Case& c : cases) {
        ResultBinaryHeader h = header(c.data);
        EXPECT_EQ(h.resultcount >= 0, c.valid) << c.data.size();
        if (!c.valid) {
            // A refused header must come back emptied, not half filled with what was read before
            // the error.
            EXPECT_TRUE(h.lattices.empty() && h.fields.empty());
        }
    }
    EXPECT_TRUE(Results_loadbinarydata("MB02" + build(0, 1, 1, 0, "", 0).substr(4), resultformat_client()).empty());
}

// The header is read again for every record: a long parameter table over records
// of a few bytes, or many fields of no size, would make a small file take hours and
// all memory. Loading stops at the building limit and keeps the records so far.
TEST_F(BinaryFile, HeadersThatMakeTinyRecordsExpandStopAtTheLimit)
{
    // params is the number of named slots among the P of the lattice; the rest get empty names and
    // yield no genome entry. meta adds that many zero-size fields after opt.
    auto file = [](int32_t P, int32_t params, int32_t meta, int32_t records) {
        std::string o = "MB01";
        bytes_puti32(o, records);
        bytes_puti32(o, P);
        bytes_puti32(o, 1); // b: every level 0 is a present parameter
        bytes_puti32(o, 1);
        bytes_putcstr(o, "L");
        char name[64];
        for (int32_t i = 0; i < P; i++) {
            snprintf(name, sizeof name, "parameter_with_a_long_name_%06d", i);
            bytes_putcstr(o, i < params ? name : "");
        }
        bytes_puti32(o, 1 + meta);
        bytes_puti32(o, 4);
        bytes_putcstr(o, "opt");
        for (int32_t i = 0; i < meta; i++) {
            snprintf(name, sizeof name, "#m%d", i);
            bytes_puti32(o, 0); // no bytes: the value 0 for every record
            bytes_putcstr(o, name);
        }
        // A record is 4 bytes of opt and one bit per slot: 79 bytes for P = 600, 5 bytes for P =
        // 1. In the first case the 33-character names alone make 19800 characters of genome from
        // those 79 bytes.
        for (int32_t k = 0; k < records; k++) {
            bytes_puti32(o, 0);
            o.append((size_t)(P + 7) / 8, '\0');
        }
        return o;
    };
    struct Case {
        const char* what;
        std::string data;
        int32_t records;
        size_t entries;
    } cases[] = {
        {"long parameter table", file(600, 600, 0, 300), 300, 600},
        {"many fields of no size", file(1, 0, 2000, 4000), 4000, 2000},
    };
    for (const Case& c : cases) {
        ResultList back = Results_loadbinarydata(c.data, resultformat_client());
        // Both bounds are needed: loading must get somewhere before the limit, yet must not reach
        // the last record.
        EXPECT_GT(back.size(), 10u) << c.what;
        EXPECT_LT(back.size(), (size_t)c.records) << c.what;
        size_t built = 0;
        for (const Result& r : back) {
            built += r.genome.size() + r.text.size();
            // Stopping happens between records, so each one kept has its full number of entries.
            EXPECT_EQ(Genome_parse(r.genome.c_str(), true).count, (int32_t)c.entries) << c.what;
        }
        // The limit grows with the size of the file and covers genome and text of all kept records
        // together.
        EXPECT_LE(built, (size_t)RESULTBINARY_EXPANSION * c.data.size()) << c.what;
    }
}

// Every truncation and every single-bit flip of a real file loads without a fault;
// a truncated file keeps the records that are whole.
TEST_F(BinaryFile, TruncatedAndFlippedFilesNeverCrash)
{
    ResultList list;
    for (int i = 0; i < 6; i++)
        list.push_back(line(("a=" + std::to_string(i) + ";b=9;#gen=" + std::to_string(i) + ";").c_str(), i, 1,
                            "v4.45", i % 2 ? "one" : "two"));
    std::string data;
    ASSERT_TRUE(Results_binarydata(list, &data));
    ResultBinaryHeader h = header(data);
    // Records have a fixed size and fill the rest of the file, so the header's length is what
    // remains after taking off six of them.
    size_t headersize = data.size() - 6 * (size_t)h.recordsize;
    for (size_t n = 0; n < data.size(); n++) {
        ResultList back = Results_loadbinarydata(data.substr(0, n), resultformat_client());
        // The division rounds down, so a cut two and a half records past the header leaves 2. The
        // test against headersize comes first because the unsigned subtraction would wrap for a
        // shorter cut.
        size_t whole = n < headersize ? 0 : (n - headersize) / (size_t)h.recordsize;
        ASSERT_EQ(back.size(), whole) << n;
    }
    for (size_t bit = 0; bit < data.size() * 8; bit++) {
        std::string flipped = data;
        flipped[bit / 8] = (char)(flipped[bit / 8] ^ (1 << (bit % 8)));
        ResultList back = Results_loadbinarydata(flipped, resultformat_client());
        // Six stays the upper bound: a flip may raise the count, but then the data still ends
        // after six records, or it may shrink a field, but then the count is still six.
        ASSERT_LE(back.size(), 6u);
    }
}

} // namespace
