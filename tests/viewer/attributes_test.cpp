// Attributes of the scatter and the parameter map, the scatter's projection, nearest
// point and menus, and the map's browsing and layout.
#include "viewer/attributes.h"
#include "viewer/parammap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Checks with worked numbers how results become axis values, labels, screen positions and menu
// entries, and how the map moves between scores. Tests that need parameters fill a list through
// add(), which rebuilds the pointer vector from scratch so that no pointer is left from before the
// list grew. attributes_make then turns those pointers into the table that the normalising, text,
// scale and menu functions read. The projection, nearest point and map tests need no results and
// pass plain numbers.
struct Shown {
    ResultList list;
    std::vector<const Result*> ptrs;
    void add(const char* genome, double score)
    {
        list.push_back(Result_make(genome, "", score));
        ptrs.clear();
        for (const Result& r : list)
            ptrs.push_back(&r);
    }
};

TEST(ViewerAttributes, NormalisedValuesLabelsAndRanges)
{
    Shown s;
    s.add("len=500;#gen=4;width=999;", 2.0);
    s.add("width=000;len=100;", -20.0); // no "#gen": the parameter reads -1
    s.add("len=999;#gen=8;width=001;", 6.0);
    Attributes t = attributes_make(s.ptrs);
    ASSERT_EQ(t.params, (std::vector<std::string>{"len", "#gen", "width"}));
    // The lowest score is -20, but the axis starts at -5, so the score 2.0 becomes (2 + 5) / (6 +
    // 5) = 7 / 11 below.
    EXPECT_EQ(t.lo, -5);
    EXPECT_EQ(t.hi, 6);
    EXPECT_EQ(Attributes_normalised(&t, 0, ATTR_ZERO), 0);
    // The divisor is the last index plus 0.001, here 2 + 0.001, which keeps a lone result from
    // dividing by zero.
    EXPECT_DOUBLE_EQ(Attributes_normalised(&t, 2, ATTR_RESULTNO), 2 / 2.001);
    EXPECT_NEAR(Attributes_normalised(&t, 0, ATTR_MUONS), 7 / 11.0, 1e-9);
    EXPECT_NEAR(Attributes_normalised(&t, 2, ATTR_MUONS), 1, 1e-9);
    EXPECT_DOUBLE_EQ(Attributes_normalised(&t, 0, 0), 500 / 999.0);
    // "#gen" is divided by 16 although its largest value here is 8, so this axis does not stretch
    // to fit the data.
    EXPECT_DOUBLE_EQ(Attributes_normalised(&t, 0, 1), 4 / 16.0);
    EXPECT_DOUBLE_EQ(Attributes_normalised(&t, 1, 0), 100 / 999.0); // found by name, not position
    EXPECT_EQ(Attributes_value(&t, 1, 1), -1);
    EXPECT_LT(Attributes_normalised(&t, 1, 1), 0); // below 0 on that axis: outside the cube
    EXPECT_EQ(Attributes_text(&t, 0, ATTR_MUONS), "2.000% muons");
    EXPECT_EQ(Attributes_text(&t, 0, ATTR_RESULTNO), "Result #1");
    EXPECT_EQ(Attributes_text(&t, 2, 2), "width=001");
    EXPECT_EQ(Attributes_text(&t, 1, 1), "");
    EXPECT_EQ(Attributes_text(&t, 1, ATTR_ZERO), "");
    EXPECT_EQ(Attributes_name(&t, ATTR_MUONS), "Muons %");
    Scale sc = Attributes_scale(&t, 1);
    EXPECT_EQ(sc.max, 16);
    EXPECT_EQ(Attributes_scale(&t, 0).max, 999);
    // Result numbers count from 1 on screen, so three results end at 3 while the last index is 2.
    EXPECT_EQ(Attributes_scale(&t, ATTR_RESULTNO).max, 3);
    EXPECT_EQ(Attributes_scale(&t, ATTR_MUONS).min, -5);
}

TEST(ViewerAttributes, OneResult)
{
    Shown s;
    s.add("a=010;", 1.5);
    Attributes t = attributes_make(s.ptrs);
    EXPECT_EQ(Attributes_normalised(&t, 0, ATTR_RESULTNO), 0); // 0 / 0.001
    // Lowest and highest score are both 1.5 here; a plain 0 / 0 would give NaN, which this
    // comparison rejects.
    EXPECT_NEAR(Attributes_normalised(&t, 0, ATTR_MUONS), 0, 1e-9);
    EXPECT_EQ(scatter_pointsize(1), 2);
    EXPECT_EQ(scatter_pointsize(101), 1);
    EXPECT_EQ(scatter_pointsize(500), 1);
    EXPECT_EQ(scatter_pointsize(501), 0);
}

TEST(ViewerScatter, ProjectionAndNearest)
{
    double x, y;
    // Looking straight down Z: (a, b) map to the plane, c is invisible.
    scatter_project(1, 0, 0.3, 0, M_PI / 2, 1000, 800, &x, &y);
    // Half the cube's edge is 225 pixels, so the whole edge is 450; b = 0 lies below the centre
    // because y grows downwards.
    EXPECT_NEAR(x, 400 + 225, 1e-9);
    EXPECT_NEAR(y, 400 + 225, 1e-9);
    scatter_project(0.5, 0.5, 1, 0, M_PI / 2, 1000, 800, &x, &y);
    EXPECT_NEAR(y, 400, 1e-9);
    // Pitch 0: Z is vertical, up the screen.
    scatter_project(0.5, 0.5, 1, 0, 0, 1000, 800, &x, &y);
    EXPECT_NEAR(x, 400, 1e-9);
    EXPECT_NEAR(y, 400 - 225, 1e-9);
    std::vector<double> xs = {10, 100, 130}, ys = {10, 100, 100};
    // The squared distances are 20^2 = 400 to point 1 and 10^2 = 100 to point 2: both are within
    // reach and the nearer one wins.
    EXPECT_EQ(scatter_nearest(xs, ys, 120, 100), 2);
    EXPECT_EQ(scatter_nearest(xs, ys, 100, 131), 1); // 31^2 = 961 < 1000
    EXPECT_EQ(scatter_nearest(xs, ys, 100, 132), -1); // 32^2 = 1024
}

// Ten pixels a character lets the menu positions be worked out by hand, without a font: "Result #"
// has 8 characters and takes 80.
int tenperchar(const char* text) { return 10 * (int)strlen(text); }

TEST(ViewerScatter, MenuCutsCommonLeadingCharactersAndWraps)
{
    Shown s;
    s.add("sol1=1;sol2=2;sol22=3;bend=4;", 1);
    Attributes t = attributes_make(s.ptrs);
    std::vector<MenuEntry> menu = scatter_menu(&t, 1000, 15, 10, tenperchar);
    ASSERT_EQ(menu.size(), 7u);
    std::vector<std::string> texts;
    for (const MenuEntry& e : menu)
        texts.push_back(e.text);
    // A parameter loses the leading characters it shares with the one before it: "sol2" after
    // "sol1" leaves "2", "sol22" after "sol2" leaves "2" as well, and "bend" shares none.
    EXPECT_EQ(texts, (std::vector<std::string>{"Zero", "Result #", "Muons %", "sol1", "2", "2", "bend"}));
    EXPECT_EQ(menu[0].x, 1000);
    EXPECT_EQ(menu[0].y, 15);
    EXPECT_EQ(menu[1].x, 1000); // 40 + 4 + 80 > 60: next line
    EXPECT_EQ(menu[1].y, 25);
    EXPECT_EQ(menu[4].x, 1044); // "sol1" then "2" on one line
    EXPECT_EQ(menu[4].y, menu[3].y);
    // The hit is an index, not a text, since entries 4 and 5 both read "2".
    EXPECT_EQ(scatter_menuhit(menu, 10, 1045, menu[4].y + 2), 4);
    EXPECT_EQ(scatter_menuhit(menu, 10, 990, 15), -1);
}

TEST(ViewerMap, SelectionAndBrowsingLimits)
{
    std::vector<double> sc = {3, 5, 1, 5, 3, 2};
    EXPECT_EQ(parammap_best(sc), 3); // the latest of the equal highest
    // The next lower score is 3, held by indices 0 and 4, and the later one is taken.
    EXPECT_EQ(parammap_down(sc, 3), 4);
    EXPECT_EQ(parammap_down(sc, 4), 5);
    EXPECT_EQ(parammap_down(sc, 2), 2); // lowest score: unchanged
    EXPECT_EQ(parammap_up(sc, 2), 5);
    EXPECT_EQ(parammap_up(sc, 1), 1);   // highest score: unchanged
    EXPECT_EQ(parammap_browse(sc, 3, 1), 1); // cyclic among the 5s
    EXPECT_EQ(parammap_browse(sc, 1, -1), 3);
    EXPECT_EQ(parammap_browse(sc, 2, 1), 2); // one result at its score: stays
    std::vector<double> one = {4};
    EXPECT_EQ(parammap_browse(one, 0, -1), 0);
    EXPECT_EQ(parammap_best({}), -1);
}

TEST(ViewerMap, LayoutZoomAndDifferences)
{
    double X, Y;
    std::vector<double> c = {100, 100, 100, 100};
    parammap_place({100, 100, 100, 100}, c, &X, &Y);
    EXPECT_EQ(X, 0);
    EXPECT_EQ(Y, 0);
    parammap_place({103, 100, 100, 100}, c, &X, &Y); // parameter 0 points down the screen
    EXPECT_NEAR(X, 0, 1e-9);
    EXPECT_NEAR(Y, 3, 1e-9);
    parammap_place({103, 104, 100, 100}, c, &X, &Y); // length = the true distance 5
    EXPECT_NEAR(std::hypot(X, Y), 5, 1e-9);
    parammap_place({103, 100, 97, 100}, c, &X, &Y); // opposite offsets cancel: stays finite
    EXPECT_TRUE(std::isfinite(X) && std::isfinite(Y));
    EXPECT_NEAR(parammap_zoom(0, 1000), 0.01, 1e-12);
    // Each half of the window width multiplies the zoom by 100, so the middle gives 1.
    EXPECT_NEAR(parammap_zoom(500, 1000), 1, 1e-12);
    EXPECT_NEAR(parammap_zoom(1000, 1000), 100, 1e-9);
    // Counts the positions that differ, not by how much: 2 against 5 adds one.
    EXPECT_EQ(parammap_differences({1, 2, 3}, {1, 5, 3}), 1);
}

} // namespace
