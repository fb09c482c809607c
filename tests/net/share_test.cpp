// Sharing at the pace of the search on the client's side: the share block of an
// upload answer merged into the sample files, the pace a server offers, and when
// the pace makes a send due.
#include "net/share.h"

#include "lattice/latticelist.h"
#include "net/send.h"
#include "platform/files.h"
#include "results/optimiser.h"
#include "results/distribution.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tests/net/loopserver.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

void write(const char* path, const std::string& text)
{
    ASSERT_TRUE(platform_replacefile(path, text.data(), text.size())) << path;
}

std::string read(const char* path)
{
    std::string s;
    platform_readwhole(path, s);
    return s;
}

Result signedrecord(const char* lattice, int a, double score)
{
    char text[64];
    snprintf(text, sizeof text, "a=%03d;b=%03d;", a, a * 7 % 1000);
    Genome g = Genome_parse(text, false);
    Result r = Result_newline(&g, score, 20, "v4.45", lattice, "", resultformat_client(), resultchecksum);
    Genome_free(&g);
    return r;
}

std::string text(const std::vector<Result>& list)
{
    std::string s;
    for (const Result& r : list)
        s += r.genome + "\r\n" + r.text + "\r\n";
    return s;
}

std::string escaped(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
}

// An upload answer with a share block, as the server writes it.
std::string block(const std::string& pace, const std::vector<Result>& list)
{
    return "<html><body>\n<pre id='signal'>v4.45\n</pre>\n<pre id='counts'>1 results accepted, 0 rejected</pre>\n"
           "<pre id='share' pace='" + pace + "'>" + escaped(text(list)) + "</pre>\n<p>1 results accepted</p>\n</body></html>\n";
}

std::vector<double> scores(const char* path)
{
    ResultsReader reader;
    std::vector<double> out;
    if (!ResultsReader_open(&reader, path))
        return out;
    Result r;
    while (Results_readrecord(&reader, nullptr, resultchecksum, false, &r))
        out.push_back(r.score);
    return out;
}

class Share : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_makefolder("lattices");
        write("lattices/Pion.txt", "a = [0 1]\nb = [0 1]\n");
        write("lattices/muon.txt", "a = [0 2]\nb = [0 2]\n");
        freelatticecache();
        sharepace = 0;
        shareanswered = false;
    }
    void TearDown() override { freelatticecache(); }
    ScratchFolder dir;
};

// Only records that verify against this client's own lattices are taken; they go
// to the sample file of their lattice under its file's spelling, best first,
// without repeats, at most SHARE_KEPT.
TEST_F(Share, AnswersMergeIntoTheSampleFilesOfTheirLattices)
{
    platform_makefolder("samplefiles");
    write("samplefiles/Pion.txt", text({signedrecord("pion", 1, 5), signedrecord("pion", 2, 3)}));
    Result forged = signedrecord("pion", 3, 6);
    forged.text.replace(0, 8, "99.00000");
    Result unknown = signedrecord("other", 4, 50);
    Result outside = signedrecord("../../x", 5, 50);
    double pace = -1;
    int added = sharefromresponse(block("300", {signedrecord("PION", 6, 7), signedrecord("pion", 2, 3), forged,
                                                unknown, outside, signedrecord("pion", 7, 4),
                                                signedrecord("muon", 8, 2)}),
                                  &pace);
    EXPECT_EQ(added, 3);
    EXPECT_EQ(pace, 300);
    EXPECT_EQ(sharepace, 300);
    EXPECT_EQ(scores("samplefiles/Pion.txt"), (std::vector<double>{7, 5, 4, 3}));
    EXPECT_EQ(scores("samplefiles/muon.txt"), (std::vector<double>{2}));
    EXPECT_FALSE(platform_isfile("samplefiles/other.txt"));

    // Nothing new: the file is left as it is.
    std::string before = read("samplefiles/Pion.txt");
    EXPECT_EQ(sharefromresponse(block("300", {signedrecord("pion", 6, 7)})), 0);
    EXPECT_EQ(read("samplefiles/Pion.txt"), before);

    // The file keeps the best SHARE_KEPT.
    std::vector<Result> many;
    for (int i = 0; i < 150; i++)
        many.push_back(signedrecord("pion", 100 + i, 10 + i));
    EXPECT_EQ(sharemerge(text(many)), 150);
    std::vector<double> kept = scores("samplefiles/Pion.txt");
    ASSERT_EQ(kept.size(), (size_t)SHARE_KEPT);
    EXPECT_EQ(kept.front(), 159);
    EXPECT_EQ(kept.back(), 60);

    // An answer without a block (a server that does not share) changes nothing and says so.
    before = read("samplefiles/Pion.txt");
    EXPECT_EQ(sharefromresponse("<pre id='counts'>1 results accepted, 0 rejected</pre>", &pace), 0);
    EXPECT_EQ(pace, 0);
    EXPECT_EQ(read("samplefiles/Pion.txt"), before);
    // A cut block is no block.
    EXPECT_EQ(sharefromresponse("<pre id='share' pace='60'>" + escaped(text({signedrecord("pion", 9, 500)}))), 0);
    EXPECT_EQ(scores("samplefiles/Pion.txt").front(), 159);
}

// The same records received in any order and in any pieces give the same sample
// file, so the optimiser's replay over it (the Distribution TrialType's fit) is a
// function of what the store holds.
TEST_F(Share, TheSampleFileAndTheReplayDependOnWhatCameNotWhen)
{
    std::vector<Result> a, b;
    for (int i = 0; i < 30; i++)
        (i % 2 ? a : b).push_back(signedrecord("pion", 10 + i * 31 % 900, 1 + i % 7));
    sharemerge(text(a));
    sharemerge(text(b));
    std::string first = read("samplefiles/Pion.txt");
    platform_removefile("samplefiles/Pion.txt");
    std::vector<Result> all = b;
    all.insert(all.end(), a.rbegin(), a.rend());
    sharemerge(text(all));
    ASSERT_EQ(read("samplefiles/Pion.txt"), first);

    ResultList shared = Results_load("samplefiles/Pion.txt", "pion");
    std::vector<Candidate> cands;
    for (size_t i = shared.size(); i-- > 0;)
        cands.push_back(Candidate{&shared[i].genome, shared[i].score});
    DistributionFit fit = distribution_fit(cands);
    ASSERT_EQ(fit.names.size(), 2u);
    // No Distribution trial stored yet: the mean is the recombination of the best
    // shared results, and lies where they lie.
    double lo = 1, hi = 0;
    for (const Result& r : shared)
        if (r.score >= 6) {
            Genome g = Genome_parse(r.genome.c_str(), false);
            double x = Genome_get(&g, "a") / 999.0;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
            Genome_free(&g);
        }
    EXPECT_GE(fit.mean[0], lo - 1e-9);
    EXPECT_LE(fit.mean[0], hi + 1e-9);
}

TEST_F(Share, PaceFieldsAreBounded)
{
    const struct {
        const char* field;
        double pace;
    } cases[] = {
        {"share=120", 120}, {"share=5", SHARE_PACE_FLOOR}, {"share=999999999", SHARE_PACE_CEILING},
        {"share=0", 0},     {"share=", 0},                 {"share=-60", 0},
        {"share=12x", 0},   {"counts", 0},                 {"share=1e3", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sharepacefield(c.field), c.pace) << c.field;
}

// A send is due at the pace only while a server offers it and there is something to send.
TEST_F(Share, ThePaceMakesASendDueOnlyWhenOfferedAndThereAreResults)
{
    EXPECT_FALSE(sharesenddue("results.txt", 1000, 0)); // no servers list
    write("servers.csv", "a.example,none,none,counts,share=300\nb.example,none,none,counts,share=120\n");
    EXPECT_FALSE(sharesenddue("results.txt", 1000, 0)); // no results
    write("results.txt", "a=001;b=002;\r\n2.400000 (2.0 Mpts) [v4.45] <pion> \r\n");
    EXPECT_FALSE(sharesenddue("results.txt", 1000, 0)); // nothing signed: a run with a particle divisor
    write("results.txt", text({signedrecord("pion", 1, 2)}));
    const struct {
        double now, last;
        bool due;
    } cases[] = {{1000, 0, true}, {1000, 900, false}, {1000, 880, true}, {1000, 1000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(sharesenddue("results.txt", c.now, c.last), c.due) << c.now << " " << c.last;
    // Once a server answered, its answer rules: a block's pace, or none at all.
    sharefromresponse(block("600", {}));
    EXPECT_FALSE(sharesenddue("results.txt", 1000, 500));
    EXPECT_TRUE(sharesenddue("results.txt", 1000, 400));
    // A send logged by an earlier process counts as the last one.
    write("sendlog.log", "20240101-120000 1 results sent to a.example\n");
    double now = (double)time(nullptr);
    EXPECT_FALSE(sharesenddue("results.txt", now + 10, 0));
    EXPECT_TRUE(sharesenddue("results.txt", now + 700, 0));
    sharefromresponse("<pre id='counts'>1 results accepted, 0 rejected</pre>");
    EXPECT_FALSE(sharesenddue("results.txt", 1000, 0));
    write("servers.csv", "a.example,none,none,counts\n");
    shareanswered = false;
    EXPECT_FALSE(sharesenddue("results.txt", 1000, 0));
}

} // namespace
