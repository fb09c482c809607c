// The viewer's data: binning, replay, ticks, labels, shown results, history curves,
// the "Resolution" keys and the histogram screen's keys on the null back end.
#include "client/config.h"
#include "display/window.h"
#include "platform/files.h"
#include "viewer/data.h"
#include "viewer/loadfile.h"
#include "viewer/screens.h"
#include "viewer/startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// Follows results from loading to the screen: records read from a file or put straight into the
// cache are filtered by optimisation and sample status, and the shown ones feed the histogram and
// the history curves. This helper writes the score both into the result's line and into its
// number, with the optimisation's name between angle brackets. The histogram tests work on bare
// scores, the start-up and load tests in a working folder of their own, and the key tests run
// whole frames of the screen. Changing the optimisation or the sample switch by hand takes effect
// only after Viewer_updateshown, whereas Viewer_choosefile refreshes the shown results itself.
Result make(double score, const char* lattice, const char* genome = "a=001;b=002;", const char* trailer = "")
{
    char line[300];
    snprintf(line, sizeof line, "%.6f (1.0 Mpts) [v4.45] <%s> %s", score, lattice, trailer);
    return Result_make(genome, line, score);
}

TEST(ViewerHistogram, FiveHundredScoresUpToThreePointSevenPercent)
{
    std::vector<double> scores;
    for (int i = 0; i < 500; i++)
        scores.push_back(3.7 * i / 499);
    Histogram h = histogram_bin(scores);
    // e = max(15, trunc(10 log10 501 - 5)) = 21; 3.7 >= 0.1 * 21 but < 0.2 * 21.
    EXPECT_NEAR(h.bw, 0.1, 1e-12);
    EXPECT_EQ(h.min, 0);
    // The score 3.7 lies 37 widths above 0 and needs the bin that starts there, so bins 0 to 37
    // make 38.
    EXPECT_EQ(h.nbins, 38);
    EXPECT_DOUBLE_EQ(h.maxscore, 3.7);
    std::string format = histogram_labelformat(h.bw);
    // Labels stand at every tenth bin, here 10 * 0.1 = 1 % apart, so they need no decimals.
    EXPECT_EQ(format, "%.0f%%");
    std::vector<std::string> labels;
    char buf[40];
    for (int j = 0; j <= h.nbins; j += 10) {
        snprintf(buf, sizeof buf, format.c_str(), j * h.bw + h.min);
        labels.push_back(buf);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"0%", "1%", "2%", "3%"}));
    int total = 0;
    for (int c : h.counts)
        total += c;
    EXPECT_EQ(total, 500);
    // The highest score belongs to the last bin, not to one past the end of the counts.
    EXPECT_EQ(histogram_bin_of(h, 3.7), 37);
}

TEST(ViewerHistogram, WidthsAreOneTwoOrFiveTimesAPowerOfTen)
{
    struct Case {
        double lo, hi;
        int n;
        double bw, min;
    } cases[] = {
        {0, 10, 100, 0.5, 0},     // e = 15: 10 >= 5 * 0.1 * 15 -> 0.5
        {0, 4, 100, 0.2, 0},      // 4 >= 2 * 0.1 * 15 -> 0.2
        {12.001, 12.011, 50, 0.0005, 12}, // stops at 0.0001, then 0.01 >= 5 * 0.0001 * 15
        {-20, 1, 30, 0.2, -6},    // the low end is raised to -5, then aligned to 2
        {7, 7, 1, 0.0001, 7},     // one score: the smallest width
    };
    for (const Case& c : cases) {
        // The low end, the high end and the number of scores are all a case sets; with n = 1 the
        // only score is overwritten by hi, which equals lo there.
        std::vector<double> s(c.n, c.lo);
        s.back() = c.hi;
        Histogram h = histogram_bin(s);
        EXPECT_NEAR(h.bw, c.bw, c.bw * 1e-9) << c.lo << ".." << c.hi;
        // The start is aligned down to ten bin widths: 12.001 with a width of 0.0005 goes down to
        // a multiple of 0.005, which is 12.
        EXPECT_NEAR(h.min, c.min, 1e-9) << c.lo << ".." << c.hi;
        // Scales the width by tens into 1 to 10, so 0.0005 becomes 5. The slack of 1e-9 stops a
        // rounding error from causing one step too many.
        double m = h.bw;
        while (m >= 10 - 1e-9)
            m /= 10;
        while (m < 1 - 1e-9)
            m *= 10;
        EXPECT_TRUE(std::fabs(m - 1) < 1e-6 || std::fabs(m - 2) < 1e-6 || std::fabs(m - 5) < 1e-6) << h.bw;
    }
}

TEST(ViewerHistogram, ScoreBelowMinusFiveIsInBinZero)
{
    Histogram h = histogram_bin({-40, -2, 0, 1.5});
    EXPECT_EQ(h.min, -6); // -5, aligned down to 10 bin widths of 0.2
    // The score -40 lies far below the start at -6 and would give a negative index, so it is
    // counted in the first bin.
    EXPECT_EQ(histogram_bin_of(h, -40), 0);
    EXPECT_EQ(h.counts[0], 1);
    EXPECT_EQ(h.counts[(size_t)histogram_bin_of(h, 1.5)], 1);
}

TEST(ViewerHistogram, NoScores)
{
    Histogram h = histogram_bin({});
    EXPECT_EQ(h.nbins, 0);
    // With no scores the largest count and the width are still 1, so dividing by either stays
    // defined.
    EXPECT_EQ(h.maxcount, 1);
    EXPECT_EQ(h.bw, 1);
    std::vector<int> counts;
    // Starts at -1 so that the 0 expected below proves the replay has written it, even when asked
    // for 5 results out of none.
    double largest = -1;
    histogram_replay(h, 5, &counts, &largest);
    EXPECT_TRUE(counts.empty());
    EXPECT_EQ(largest, 0);
}

TEST(ViewerHistogram, ReplayCountsTheFirstResultsOnly)
{
    Histogram h = histogram_bin({1, 2, 3, 9, 2});
    std::vector<int> counts;
    double largest;
    EXPECT_EQ(histogram_replaycount(5, 0, 800), 0);   // left edge: nothing
    EXPECT_EQ(histogram_replaycount(5, 799, 800), 5); // right edge: all
    // The middle of the window stands for about 2.5 of the 5 results, which is cut to 2.
    EXPECT_EQ(histogram_replaycount(5, 400, 800), 2);
    histogram_replay(h, 0, &counts, &largest);
    for (int c : counts)
        EXPECT_EQ(c, 0);
    // Results are taken in list order, not by score: the first three are 1, 2 and 3, so the 9 in
    // fourth place is not counted yet.
    histogram_replay(h, 3, &counts, &largest);
    EXPECT_EQ(largest, 3);
    int total = 0;
    for (int c : counts)
        total += c;
    EXPECT_EQ(total, 3);
    EXPECT_EQ(counts[(size_t)histogram_bin_of(h, 9)], 0);
    // The histogram keeps the maximum of the full list during a replay; only the separate counts
    // and largest score follow the mouse.
    EXPECT_EQ(h.maxscore, 9);
}

TEST(ViewerHistogram, VerticalTickStep)
{
    struct {
        int maxcount, step;
    } cases[] = {{1, 1}, {9, 1}, {12, 2}, {30, 5}, {60, 10}, {100, 10}, {101, 20}, {250, 50},
                 {1000, 100}, {1001, 200}, {2000000000, 100000000}};
    // Up to 1001 the step is the smallest 1, 2 or 5 times a power of ten that needs no more than
    // ten steps: 100 takes 10, while 101 would need eleven of those and takes 20. For 2000000000,
    // close to the largest int, the step is 100000000.
    for (auto c : cases)
        EXPECT_EQ(histogram_tickstep(c.maxcount), c.step) << c.maxcount;
}

TEST(ViewerHistogram, BandColoursChangeEveryHalfPercent)
{
    Histogram h = histogram_bin({0, 10});
    // The indices below are bins, and they equal half-percent bands only while one bin is 0.5 wide
    // and the first starts at 0.
    ASSERT_NEAR(h.bw, 0.5, 1e-12);
    EXPECT_EQ(histogram_bandcolour(h, 0), 0x00007F);
    EXPECT_EQ(histogram_bandcolour(h, 3), 0x007F7F);
    EXPECT_EQ(histogram_bandcolour(h, 6), 0x7F0000);
    EXPECT_EQ(histogram_bandcolour(h, 13), 0x007F7F); // 6.5 %: index 13 mod 10
    EXPECT_EQ(doublecolour(0x7F007F), 0xFE00FE);
    // This histogram starts at -6 %, twelve half-percent bands below 0. In C++ -12 % 10 is -2, no
    // valid index, and the first colour is expected instead.
    Histogram neg = histogram_bin({-5, 2});
    EXPECT_EQ(histogram_bandcolour(neg, 0), 0x00007F);
}

TEST(ViewerData, ShownResultsOptimisationsAndSamples)
{
    ViewerData v;
    v.files = {"results.dat", "results.txt"};
    // The cached name differs from the file's name in case only and still has to match, so these
    // records are used without reading a file.
    v.cachenames = {"RESULTS.DAT", "results.txt"};
    ResultList dat = {make(1, "Beta"), make(2, "alpha"), make(3, "beta", "a=1;", " by someone #time=2010"),
                      make(6, "Beta"), Result_make("a=1;", "5.0 (1.0 Mpts) [v4.2]", 5)};
    ResultList txt = {make(4, "gamma"), make(5, "beta")};
    v.cache = {dat, txt};
    Viewer_choosefile(&v, 0);
    // Names that differ in case only are one optimisation, shown in the spelling met first and
    // sorted without regard to case. The last record has no name in angle brackets and adds no
    // entry.
    EXPECT_EQ(v.optimisations, (std::vector<std::string>{"alpha", "Beta"}));
    EXPECT_EQ(v.optimisation, 0);
    v.optimisation = 1;
    Viewer_updateshown(&v);
    ASSERT_EQ(v.shown.size(), 2u); // the sample result is left out
    EXPECT_EQ(v.shown[0]->score, 1);
    EXPECT_EQ(v.shown[1]->score, 6);
    v.removesamples = false;
    Viewer_updateshown(&v);
    // Scores 1, 3 and 6: the result with "by someone" in its trailer is the sample that was left
    // out before.
    EXPECT_EQ(v.shown.size(), 3u);
    Viewer_choosefile(&v, 1); // the same optimisation stays selected
    EXPECT_EQ(v.optimisations, (std::vector<std::string>{"beta", "gamma"}));
    // The selection is carried over by name, not by index: "Beta" was entry 1 in the first file
    // and is found as "beta" at entry 0 here.
    EXPECT_EQ(v.optimisation, 0);
    ASSERT_EQ(v.shown.size(), 1u);
    EXPECT_EQ(v.shown[0]->score, 5);
}

// Ignores the name and returns one finite and two non-finite scores, so the test needs no file.
ResultList fixtureloader(const char*)
{
    return {make(1, "x"), make(INFINITY, "x"), make(NAN, "x")};
}

TEST(ViewerData, LoaderReadsOnceAndMakesScoresFinite)
{
    ViewerData v;
    v.loader = fixtureloader;
    const ResultList& a = Viewer_records(&v, "results.dat");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].score, 0);
    EXPECT_EQ(a[2].score, 0);
    // The same address for a name in another case shows that the cached list is returned and not
    // loaded again.
    EXPECT_EQ(&Viewer_records(&v, "Results.DAT"), &a);
    EXPECT_EQ(v.cache.size(), 1u);
}

TEST(ViewerHistory, BestSoFarAveragesAndTrialTypes)
{
    ResultList list;
    double scores[] = {2, 1, 3, 3, 5, 4, 0, 6, 1, 2, 7, -9};
    const char* genomes[] = {"a=1;#gen=0;", "a=1;", "a=1;#gen=4;", "a=1;#gen=2;", "a=1;#gen=14;", "a=1;#gen=13;",
                             "a=1;", "a=1;#gen=12;", "a=1;", "a=1;", "a=1;#gen=1;", "a=1;"};
    for (int i = 0; i < 12; i++)
        list.push_back(make(scores[i], "x", genomes[i]));
    std::vector<const Result*> shown;
    for (const Result& r : list)
        shown.push_back(&r);
    History h = history_make(shown);
    // The lowest score is -9, but the plotted range starts at -5.
    EXPECT_EQ(h.lo, -5);
    EXPECT_EQ(h.hi, 7);
    // Only a strictly higher score is a new best: the second 3, at index 3, equals the first and
    // is missing here.
    EXPECT_EQ(h.newbest, (std::vector<int>{0, 2, 4, 7, 10}));
    EXPECT_EQ(h.best[3], 3);
    EXPECT_EQ(h.best[11], 7);
    EXPECT_EQ(h.gen[0], 0);
    EXPECT_EQ(h.gen[4], -1); // 14 is no trial type
    EXPECT_EQ(h.gen[5], 13); // Distribution
    EXPECT_EQ(h.gen[7], 12);
    ASSERT_EQ(h.averages.size(), 3u); // 12 < 10 * 10^2
    const MovingAverage& m = h.averages[0];
    EXPECT_EQ(m.window, 10);
    // A window of 10 fits 12 results in 12 - 10 + 1 = 3 places. The first covers indices 0 to 9,
    // so its point stands at their middle, 4.5.
    ASSERT_EQ(m.value.size(), 3u);
    EXPECT_DOUBLE_EQ(m.x[0], 4.5);
    EXPECT_DOUBLE_EQ(m.value[0], 2.7);
    // The last window covers indices 2 to 11 and sums the real -9, not the -5 where the plotted
    // range starts: 22 / 10 = 2.2.
    EXPECT_DOUBLE_EQ(m.value[2], (3 + 3 + 5 + 4 + 0 + 6 + 1 + 2 + 7 - 9) / 10.0);
    EXPECT_TRUE(h.averages[1].value.empty());
    EXPECT_DOUBLE_EQ(h.cumulative[1], 1.5);

    // One result repeated a thousand times is enough, as this check concerns the number of results
    // alone.
    std::vector<const Result*> many(1000, &list[0]);
    EXPECT_EQ(history_make(many).averages.size(), 2u); // no 10-point average from 1000 results on
}

// The working folder of one test, removed afterwards.
struct Folder {
    // Members are initialised before the constructor's body runs, so this holds the folder in use
    // before the change.
    std::filesystem::path old = std::filesystem::current_path(), dir;
    explicit Folder(const char* name)
    {
        // The process id in the name keeps test processes running side by side out of each other's
        // folder.
        dir = std::filesystem::path(ZELVAR_BINARY_DIR) / "tests" / "viewer" / (name + ("_" + std::to_string(getpid())));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~Folder()
    {
        // Steps out of the folder before deleting it; otherwise the process would be left in a
        // working folder that no longer exists.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

std::string readall(const char* path)
{
    std::string s;
    platform_readwhole(path, s);
    return s;
}

TEST(ViewerStartup, ResolutionKeysRenamedCompletedAndWrittenBack)
{
    Folder f("resolution");
    struct {
        const char* file;
        int w, h;
        const char* written;
    } cases[] = {
        {"", 0, 0, "Resolution (XxY, 'auto' or 'span'): auto\n"},
        {"Resolution: 800x600\n", 800, 600, "Resolution (XxY, 'auto' or 'span'): 800x600\n"},
        {"Other: 1\nResolution (XxY or 'auto'): SPAN\n", -1, -1,
         "Other: 1\nResolution (XxY, 'auto' or 'span'): SPAN\n"},
        {"Resolution (XxY, 'auto' or 'span'): 1024\n", 1024, 0, "Resolution (XxY, 'auto' or 'span'): 1024\n"},
        {"Resolution (XxY, 'auto' or 'span'): big\n", 0, 0, "Resolution (XxY, 'auto' or 'span'): big\n"},
    };
    for (auto& c : cases) {
        // The previous case left its rewritten file behind, and an empty text here means that
        // there is no file at all.
        std::filesystem::remove("config.txt");
        if (*c.file)
            platform_replacefile("config.txt", c.file, strlen(c.file));
        // Neither 7 is an expected result, so a value the function failed to set would show up.
        int w = 7, h = 7;
        viewer_readresolution("config.txt", &w, &h);
        EXPECT_EQ(w, c.w) << c.file;
        EXPECT_EQ(h, c.h) << c.file;
        // The key takes its current wording while the value stays as typed: "SPAN" keeps its
        // capitals, and "big" stays in the file although it reads as 0 x 0.
        EXPECT_EQ(readall("config.txt"), c.written) << c.file;
    }
}

TEST(ViewerStartup, FilesListKeepsReadableFilesInOrder)
{
    Folder f("fileslist");
    EXPECT_TRUE(viewer_fileslist().empty());
    platform_replacefile("queue.txt", "", 0);
    platform_replacefile("results.txt", "", 0);
    // The order is fixed and does not follow creation: queue.txt was made first and comes last.
    // Empty files are listed too.
    EXPECT_EQ(viewer_fileslist(), (std::vector<std::string>{"results.txt", "queue.txt"}));
    platform_replacefile("results.dat", "", 0);
    EXPECT_EQ(viewer_fileslist(), (std::vector<std::string>{"results.dat", "results.txt", "queue.txt"}));
}

// The histogram screen's keys on the null back end (nothing is drawn).
class ViewerKeys : public ::testing::Test {
protected:
    ViewerData v;
    HistogramScreen s;
    void SetUp() override
    {
        window_opennull(800, 600);
        v.files = {"results.dat", "results.txt"};
        v.cachenames = {"results.dat", "results.txt"};
        // The lists stand in the order of the cached names. The third record of the first file is
        // a sample of "b", hidden until R is pressed.
        v.cache = {{make(1, "b"), make(2, "a"), make(3, "b", "a=1;", " by x #time=1")}, {make(4, "b")}};
        Viewer_choosefile(&v, 0);
        s.data = &v;
        // Bins the results that Viewer_choosefile has just selected, so it has to come after that
        // call.
        HistogramScreen_rebin(&s);
    }
    void TearDown() override { window_shutdown(); }
    // Runs one frame with the key down and one with it up, so that the next press of the same key
    // counts as new. The result is nonzero if either frame returned nonzero.
    int press(int vk)
    {
        window_nullkey(vk, true);
        int r = HistogramScreen_frame(&s);
        window_nullkey(vk, false);
        return r | HistogramScreen_frame(&s);
    }
};

TEST_F(ViewerKeys, SpaceFAndRChangeTheShownResults)
{
    EXPECT_EQ(v.optimisation, 0);
    // "a" sorts before "b", so the selection starts on the one result of "a", with score 2.
    EXPECT_EQ(s.histogram.scores, (std::vector<double>{2}));
    EXPECT_EQ(press(VK_SPACE), 0);
    EXPECT_EQ(s.histogram.scores, (std::vector<double>{1}));
    EXPECT_EQ(press(VK_SPACE), 0); // cyclic
    EXPECT_EQ(v.optimisation, 0);
    press(VK_SPACE);
    EXPECT_EQ(press('R'), 0);
    EXPECT_EQ(s.histogram.scores, (std::vector<double>{1, 3}));
    EXPECT_EQ(press('F'), 0); // "b" stays selected in the next file
    EXPECT_EQ(v.file, 1);
    // The first file's "b" was entry 1, while in this file it is the only entry; the selection
    // follows the name.
    EXPECT_EQ(s.histogram.scores, (std::vector<double>{4}));
    press('F');
    EXPECT_EQ(v.file, 0);
}

TEST_F(ViewerKeys, OneFileIgnoresFAndQQuits)
{
    v.files = {"results.txt"};
    Viewer_choosefile(&v, 0);
    EXPECT_EQ(press('F'), 0);
    EXPECT_EQ(v.file, 0);
    window_nullkey('Q', true);
    // Calls the frame directly, because the very frame that sees the key down has to return 1.
    EXPECT_EQ(HistogramScreen_frame(&s), 1);
    window_nullkey('Q', false);
}

TEST_F(ViewerKeys, WindowCloseQuits)
{
    window_nullclose();
    EXPECT_EQ(HistogramScreen_frame(&s), 1);
}

} // namespace

namespace {

TEST(ViewerLoad, RecordBeingAppendedIsLeftOut)
{
    Folder f("load");
    std::string data = "a=001;\r\n1.500000 (1.0 Mpts) [v4.45] <x> \r\n"
                       "a=009;\r\n0.750000 (1.0 Mpts) [v4.1] <x> \r\n" // every version is read
                       "a=002;\r\n2.500000 (1.0 Mpts) [v4.45] <x> \r\n";
    platform_replacefile("results.dat", data.data(), data.size());
    EXPECT_EQ(viewer_loadfile("results.dat").size(), 3u);
    // The cuts fall inside the parameters, after them, inside the score and just before the
    // closing bracket. The last one already holds a complete score, 3.5, yet the record must still
    // be left out.
    for (const char* tail : {"a=0", "a=003;\r\n", "a=003;\r\n3.5", "a=003;\r\n3.500000 (1.0 Mpts) [v4.45] <x"}) {
        std::string cut = data + tail;
        platform_replacefile("results.dat", cut.data(), cut.size());
        ResultList list = viewer_loadfile("results.dat");
        ASSERT_EQ(list.size(), 3u) << tail;
        EXPECT_EQ(list[2].score, 2.5);
    }
    EXPECT_TRUE(viewer_loadfile("missing.dat").empty());
}

} // namespace
