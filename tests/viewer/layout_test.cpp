// Layout of the viewer's screens with the shipped fonts and no GL context: the text
// boxes the drawing code lays out never overlap and stay in the window from
// 1024 x 768 on, for the histogram screen (with the longest key help and a long
// optimisation list), the history screen's curve labels and the scatter menus.
#include "display/font.h"
#include "display/window.h"
#include "viewer/attributes.h"
#include "viewer/data.h"
#include "viewer/screens.h"

#include "tests/display/textboxes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs the screens' own drawing code while boxesof collects the text boxes it lays out, then hands
// them to expectlegible together with the window size. The fixture loads both fonts and fills the
// cache with made-up results, and the tests open the null window themselves because its size
// changes from one check to the next. The scatter menus are not drawn: their entries are computed
// with the small font's widths and compared with the column borders.
const int sizes[][2] = {{1024, 768}, {1280, 1024}, {1920, 1080}};

Result make(double score, const char* lattice, const char* genome)
{
    char line[300];
    snprintf(line, sizeof line, "%.6f (1.0 Mpts) [v4.45] <%s> ", score, lattice);
    return Result_make(genome, line, score);
}

class ViewerLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string dir = ZELVAR_BINARY_DIR;
        // A failed assertion here ends SetUp and keeps the test's body from running, so nothing is
        // measured without a font.
        ASSERT_EQ(loadfont((dir + "/tools/font.dat").c_str(), "normal"), 1);
        ASSERT_EQ(loadfont((dir + "/tools/fontsmall.dat").c_str(), "small"), 1);
        v.files = {"results.dat", "results.txt", "queue.txt"};
        v.cachenames = v.files;
        ResultList results;
        const char* lattices[] = {"capture", "chicane", "marschannel", "rfchannel", "capture_long_variant_2",
                                  "s", "t", "u"};
        // Scores rise from 0 to 3.7 over each 97 results and climb by a further 0.01 per result,
        // reaching 9.51 at i = 581. The remainder by 8 gives each optimisation 75 results.
        for (int i = 0; i < 600; i++)
            results.push_back(make(3.7 * (i % 97) / 96 + 0.01 * i, lattices[i % 8],
                                   "S1field=123;S1radius=045;S1length=500;D1length=250;a_rather_long_parameter=010;"));
        // One list for each file name, in the same order; the two empty ones keep the other files
        // from being read.
        v.cache = {results, {}, {}};
        Viewer_choosefile(&v, 0);
        s.data = &v;
        HistogramScreen_rebin(&s);
    }
    void TearDown() override
    {
        clearfonts();
        window_shutdown();
    }
    ViewerData v;
    HistogramScreen s;
};

TEST_F(ViewerLayout, HistogramScreenTextsNeverOverlap)
{
    for (const auto& size : sizes)
        for (bool samples : {true, false})
            for (int mouse : {0, size[0] / 2, size[0] - 1}) {
                window_opennull(size[0], size[1]);
                // Set without refreshing the shown results: none of them is a sample, so only the
                // help line for R changes.
                v.removesamples = samples;
                mousex = mouse;
                std::vector<TextBox> boxes = boxesof([&] { HistogramScreen_draw(&s); });
                std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " mouse " +
                                    std::to_string(mouse);
                expectlegible(boxes, size[0], size[1], where);
                EXPECT_NE(findbox(boxes, samples ? "Press R to include merged samplefile results"
                                                 : "Press R to remove samplefile results"),
                          nullptr)
                    << where;
                EXPECT_NE(findbox(boxes, "Press F to view results.txt"), nullptr) << where;
                EXPECT_NE(findbox(boxes, "capture_long_variant_2"), nullptr) << where;
            }
}

TEST_F(ViewerLayout, HistoryLabelsNeverOverlap)
{
    for (int n : {12, 40, 300}) {
        v.shown.resize((size_t)std::min<size_t>(v.shown.size(), (size_t)n));
        History h = history_make(v.shown);
        for (const auto& size : sizes) {
            window_opennull(size[0], size[1]);
            std::vector<TextBox> boxes = boxesof([&] { HistoryScreen_draw(h); });
            std::string where = std::to_string(n) + " results at " + std::to_string(size[0]);
            expectlegible(boxes, size[0], size[1], where);
            EXPECT_NE(findbox(boxes, "Cumulative average"), nullptr) << where;
            // A moving average ends half a window before the last result; its label
            // stands right of the data instead of over it.
            double lastx = 0.8 * size[0] * (h.scores.size() - 0.5) / h.scores.size() + 0.1 * size[0];
            for (const TextBox& b : boxes) {
                if (b.text == "Moving average") {
                    EXPECT_GT(b.x, lastx) << where;
                }
            }
        }
    }
}

int smallwidth(const char* text)
{
    // Widths are measured in the font selected at the time, so the small one is chosen on each
    // call.
    selectfont("small");
    return textwidth(text);
}

TEST_F(ViewerLayout, ScatterMenuColumnsStandApart)
{
    Attributes t = attributes_make(v.shown);
    // The column width includes the gap to the next column, so the gap is taken off again below to
    // get the room left for entries.
    int colw = scatter_menuwidth(&t, smallwidth);
    EXPECT_GT(colw, 60); // "a_rather_long_parameter" is wider than the 60 pixels
    std::vector<std::vector<MenuEntry>> columns;
    // The columns lie side by side up to the right edge: with a width of 100 they would start at
    // 624, 724, 824 and 924.
    for (int h = 1; h <= 4; h++)
        columns.push_back(scatter_menu(&t, 1024 - 5 * colw + colw * h, 20, 15, smallwidth, colw - SCATTER_MENUGAP));
    // Each entry ends a gap before the next column begins.
    for (size_t c = 0; c < columns.size(); c++)
        for (const MenuEntry& a : columns[c]) {
            EXPECT_GE(a.x, 1024 - 4 * colw + colw * (int)c);
            // For the last column, c = 3, this limit is the window's right edge less the gap.
            EXPECT_LE(a.x + a.w, 1024 - 3 * colw + colw * (int)c - SCATTER_MENUGAP) << a.text;
        }
}

} // namespace
