// The histogram screen: the optimisation menu, the score histogram replayed with the
// mouse, the result rug, both axes and the key help.
#include "viewer/screens.h"

#include "display/font.h"
#include "display/textlayout.h"
#include "display/window.h"
#include "platform/clock.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::vector<double> scoresof(const std::vector<const Result*>& shown)
{
    std::vector<double> scores;
    scores.reserve(shown.size());
    for (const Result* r : shown)
        scores.push_back(r->score);
    return scores;
}

// Shared by the drawing functions below and filled anew each frame. HistogramScreen_draw clears it
// first; drawaxes later asks it whether a count label would collide with text already placed, so
// the order of the calls decides which text wins.
TextLayout layout; // the texts of the frame

// Lists the lattice names one line each from y = 2L, with the heading about half a line below the
// top. selectfont must run before lineh is read, because the line height follows the selected
// font.
void drawmenu(const ViewerData* v, int W)
{
    selectfont("small");
    int L = lineh, x0 = 2 * W / 3;
    TextLayout_place(&layout, x0, 2 * L - 3 * L / 2, "Select optimisation: [Space bar]", 0x0099FF, 0);
    for (size_t i = 0; i < v->optimisations.size(); i++) {
        bool selected = (int)i == v->optimisation;
        int y = 2 * L + (int)i * L;
        TextLayout_place(&layout, x0, y, v->optimisations[i].c_str(), selected ? 0xFFFFFF : 0x7F7F7F, 0);
        if (selected) {
            // The arrow swaps between two colours every 100 ticks, so it blinks only while frames
            // keep being drawn.
            int colour = (platform_tickcount() / 100) % 2 ? 0x0066FF : 0x0099FF;
            double yc = y + L / 2;
            drawline(x0 - 8, yc - 2, x0 - 6, yc, colour);
            drawline(x0 - 8, yc + 2, x0 - 6, yc, colour);
        }
    }
}

// The left column's texts at x = 0 and the key help between them and the menu, at
// W/3 or right of the left column, in "normal" or, where it would reach the menu, "small".
void drawtexts(const ViewerData* v, const Histogram& h, int N, double largestN, int W)
{
    selectfont("normal");
    int L = lineh;
    char buf[300];
    const char* name = v->files.empty() ? "" : v->files[(size_t)v->file].c_str();
    snprintf(buf, sizeof buf, "%s: %d/%d results shown", name, N, (int)h.scores.size());
    std::string first = buf;
    // Both maxima are shown only while the replayed part has not yet reached the overall best;
    // with nothing replayed, the overall one stands alone.
    if (N > 0 && largestN != h.maxscore)
        snprintf(buf, sizeof buf, "Maximum %.3lf%%/%.3lf%% muons", largestN, h.maxscore);
    else
        snprintf(buf, sizeof buf, "Maximum %.3lf%% muons", h.maxscore);
    std::string maximum = buf;
    // The grey level swings between 96 and 224. It must stay within 0..255, since multiplying by
    // 0x010101 copies it into all three colour channels and a larger value would carry into the
    // next one.
    int g = (int)floor(64 * sin(0.005 * platform_tickcount()) + 160);
    int leftw = 0;
    for (const std::string& t : {first, maximum, std::string("Press Q to quit")})
        leftw = std::max(leftw, textwidth(t.c_str()));
    TextLayout_place(&layout, 0, 0, first.c_str(), 0xFFFFFF, L);
    TextLayout_place(&layout, 0, (int)(1.5 * L), maximum.c_str(), 0xFFFFFF, L);
    TextLayout_place(&layout, 0, 3 * L, "Press Q to quit", g * 0x010101, L);

    std::vector<std::pair<std::string, int>> keys = {{"Move mouse left/right", 0x008080},
                                                      {"Press A for advanced information", 0x800080},
                                                      {"Press H for results history graphs", 0x800080}};
    if (v->files.size() > 1) {
        snprintf(buf, sizeof buf, "Press F to view %s", v->files[(size_t)(v->file + 1) % v->files.size()].c_str());
        keys.push_back({buf, 0x008000});
    } else {
        // The empty entry holds the row of the missing F line, so the R line stays on the same
        // row; the placing loop skips it.
        keys.push_back({"", 0});
    }
    keys.push_back({v->removesamples ? "Press R to include merged samplefile results" : "Press R to remove samplefile results",
                    0x808080});
    // The help must end 10 pixels and a layout gap before the menu at 2W/3, which leaves room for
    // the selection arrow reaching 8 pixels to its left.
    int x = std::max(W / 3, leftw + TextLayout_gap()), limit = 2 * W / 3 - 10 - TextLayout_gap();
    // Leaves the first font that fits selected, or "small" when neither does. L keeps the "normal"
    // line height, so the rows still line up with the left column.
    for (const char* font : {"normal", "small"}) {
        selectfont(font);
        int widest = 0;
        for (const auto& k : keys)
            widest = std::max(widest, textwidth(k.first.c_str()));
        if (x + widest <= limit)
            break;
    }
    for (size_t i = 0; i < keys.size(); i++)
        if (!keys[i].first.empty())
            TextLayout_place(&layout, x, (int)i * L, keys[i].first.c_str(), keys[i].second, L);
}

void drawrug(const Histogram& h, int N, double bx, int W, int H)
{
    std::vector<int> columns((size_t)W, 0);
    for (int i = 0; i < N && i < (int)h.scores.size(); i++) {
        // Same mapping as the bars and the axis: with W = 1000, min = 0, bw = 0.1 and bx = 8, a
        // score of 2.5 lands in column 300. The range is tested while the value is still a double,
        // before it becomes an index.
        double c = std::trunc(0.1 * W + (h.scores[(size_t)i] - h.min) * bx / h.bw);
        if (c >= 0 && c <= W - 1)
            columns[(size_t)c]++;
    }
    for (int c = 0; c < W; c++) {
        int k = columns[(size_t)c];
        if (k <= 0)
            continue;
        drawline(c + 0.1, 0.95 * H, c + 0.1, H, 0x808080);
        // The white part grows by a pixel per result over the grey strip and is capped at the
        // strip's height: with H = 600 the strip is 30 pixels and is full from 31 results.
        drawline(c + 0.1, std::max(0.95 * H, H + 0.5 - k), c + 0.1, H, 0xFFFFFF);
    }
}

void drawaxes(const Histogram& h, double bx, double by, int W, int H)
{
    std::string format = histogram_labelformat(h.bw);
    char buf[100];
    for (int j = 0; j <= h.nbins; j += 10) {
        double x = 0.1 * W + j * bx;
        snprintf(buf, sizeof buf, format.c_str(), j * h.bw + h.min);
        TextLayout_place(&layout, (int)x, (int)(0.9 * H + 5), buf, 0xFFFFFF, 0);
        drawline(x, 0.9 * H, x, 0.9 * H + 3, 0xFFFFFF);
    }
    // The loop relies on a step above 0. It runs upwards from 0, so a lower label is placed before
    // the one above it and keeps its place.
    int D = histogram_tickstep(h.maxcount);
    for (int m = 0; m <= h.maxcount; m += D) {
        double y = 0.9 * H - m * by;
        snprintf(buf, sizeof buf, "%d", m);
        TextBox b{(int)(0.1 * W - 5) - textwidth(buf), (int)(y - lineh / 2), textwidth(buf), lineh, {}};
        if (TextLayout_clears(&layout, b)) // a label crowded by the one below keeps only its tick
            TextLayout_place(&layout, b.x, b.y, buf, 0xFFFFFF, 0);
        drawline(0.1 * W - 3, y, 0.1 * W, y, 0xFFFFFF);
    }
}

void drawbars(const Histogram& h, const std::vector<int>& counts, double bx, double by, int W, int H)
{
    double base = 0.9 * H;
    for (int i = 0; i < h.nbins; i++) {
        int k = counts[(size_t)i];
        if (k <= 0)
            continue;
        double x = 0.1 * W + i * bx, w = std::max(1.0, bx);
        int colour = histogram_bandcolour(h, i);
        // At two pixels or less per result, separate outlined blocks would be nearly all outline,
        // so the bin becomes one solid bar in the brighter colour.
        if (by <= 2) {
            fillrect(x, base - k * by, w, k * by, doublecolour(colour));
            continue;
        }
        double bh = std::max(1.0, by);
        for (int j = 0; j < k; j++) {
            double y = base - (j + 1) * by;
            fillrect(x, y, w, bh, colour);
            drawrect(x, y, w, bh, doublecolour(colour));
        }
    }
}

} // namespace

// Must run after each change of the shown results, because drawing reads only this stored
// histogram and never bins by itself.
void HistogramScreen_rebin(HistogramScreen* s)
{
    s->histogram = histogram_bin(scoresof(s->data->shown));
}

void HistogramScreen_draw(HistogramScreen* s)
{
    ViewerData* v = s->data;
    int W = screenw, H = screenh;
    const Histogram& h = s->histogram;
    int n = (int)h.scores.size();
    // The mouse position sets how many results, in file order, are replayed: with 200 results and
    // W = 1001, x = 500 gives 100. Bins and scales come from the full histogram, so the bars grow
    // without the axes moving.
    int N = histogram_replaycount(n, mousex, W);
    std::vector<int> counts;
    double largestN;
    histogram_replay(h, N, &counts, &largestN);
    double bx = h.nbins > 0 ? 0.8 * W / h.nbins : 0.8 * W;
    // Height per result, capped at the bin width so that few results do not make tall blocks: for
    // W = 1000, H = 600 and 100 bins, bx is 8; a largest count of 20 gives 8, one of 120 gives 4.
    double by = std::min(bx, 0.8 * H / h.maxcount);
    TextLayout_clear(&layout);
    drawmenu(v, W);
    drawtexts(v, h, N, largestN, W);
    drawrug(h, N, bx, W, H);
    // drawtexts may leave "small" selected, and drawaxes measures its labels with the current
    // font.
    selectfont("normal");
    drawaxes(h, bx, by, W, H);
    drawbars(h, counts, bx, by, W, H);
}

int HistogramScreen_frame(HistogramScreen* s)
{
    // Nothing moves unless the mouse or a key does, but for the blinking arrow.
    if (pollwindowwait(VIEWER_IDLEWAIT))
        return 1;
    // Q and Escape act when pressed: one held to leave a screen does not also end the viewer.
    bool quit = keypressed('Q') || keypressed(VK_ESCAPE);
    ViewerData* v = s->data;
    bool changed = false;
    if (keypressed(VK_SPACE) && !v->optimisations.empty()) {
        v->optimisation = (v->optimisation + 1) % (int)v->optimisations.size();
        Viewer_updateshown(v);
        changed = true;
    }
    if (keypressed('F') && v->files.size() > 1) {
        Viewer_choosefile(v, (v->file + 1) % (int)v->files.size());
        changed = true;
    }
    if (keypressed('R')) {
        v->removesamples = !v->removesamples;
        Viewer_updateshown(v);
        changed = true;
    }
    // One rebin serves all the keys of this frame and comes before the drawing, so the histogram
    // matches the file and menu shown beside it.
    if (changed)
        HistogramScreen_rebin(s);

    if (windowgl())
        HistogramScreen_draw(s);

    // These come after the key handling above, so a screen opened in the same frame as a file or
    // optimisation change already gets the new results.
    if (keypressed('A'))
        scatterscreen(v->shown);
    if (keypressed('H'))
        historyscreen(v->shown);
    if (keypressed('M'))
        mapscreen(v->shown);
    endframe(0);
    return quit || quitrequested();
}
