// The history screen: results in the order they were found, the best so far, which
// trial types found new bests, moving averages and the cumulative average.
#include "viewer/screens.h"

#include "display/font.h"
#include "display/format.h"
#include "display/textlayout.h"
#include "display/window.h"
#include "results/trialratios.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Draws the history graphs from a History that historyscreen computes once and then redraws each
// frame until a key or the window ends the loop. Plot maps a result index and a score to pixels
// within the middle 80% of the window, and the points, curves and markers go through it. It
// divides by n and by hi - lo, so HistoryScreen_draw returns early without results, and
// history_make keeps hi above lo. Labels go through one layout, cleared at the start of each
// drawing, so later ones give way to earlier ones.
struct Plot {
    double W, H, lo, hi;
    int n;
    // Half a step centres each result in its slot: with n = 4, result 0 is at 0.2 W. Fractional
    // indices are allowed, as the moving averages need them.
    double x(double i) const { return 0.8 * W * (i + 0.5) / n + 0.1 * W; }
    // Screen y grows downwards, so lo is at 0.9 H and hi at 0.1 H; a score below lo falls under
    // the axis.
    double y(double s) const { return 0.9 * H - 0.8 * H * (s - lo) / (hi - lo); }
};

// The thirteen first trial types on the colour scale; Distribution in a pink that
// the scale never gives (its red and blue differ).
int trialcolour(int type)
{
    return type == TRIALTYPE_DISTRIBUTION ? 0xFF60A0 : colourscale(type, 0, TRIALTYPE_DISTRIBUTION - 1);
}

TextLayout layout; // the labels of the frame

// A label of one or more lines at (x, y), each line moved down until it clears the
// labels before it.
void placelabel(int x, int y, const char* text, int colour)
{
    std::string line;
    for (const char* c = text;; c++) {
        // The end of the text counts as a line end too, so the last line is placed before the loop
        // stops.
        if (*c == '\n' || !*c) {
            // The outer limit wins: a line wider than the window starts at 0 and runs off the
            // right.
            int at = std::max(0, std::min(x, screenw - textwidth(line.c_str()))); // inside the window
            // Continues from where the line really landed, so the next one stays below it even
            // after a move.
            y = TextLayout_place(&layout, at, y, line.c_str(), colour, lineh).y + lineh;
            line.clear();
            if (!*c)
                break;
        } else {
            line += *c;
        }
    }
}

void drawcurve(const Plot& p, const std::vector<double>& xs, const std::vector<double>& ys, int colour,
               const char* text)
{
    if (xs.empty())
        return;
    glBegin(GL_LINE_STRIP);
    for (size_t i = 0; i < xs.size(); i++)
        plotvertex(p.x(xs[i]), p.y(ys[i]), colour);
    glEnd();
    // A curve that ends before the last result (a moving average ends half its window
    // early) has its label right of the data, at the height of its end, not over the points.
    double x = std::max(p.x(xs.back()), p.x(p.n - 1));
    placelabel((int)(x + 3), (int)(p.y(ys.back()) - lineh / 2), text, colour);
}

} // namespace

void HistoryScreen_draw(const History& h)
{
    TextLayout_clear(&layout);
    Plot p{(double)screenw, (double)screenh, h.lo, h.hi, (int)h.scores.size()};
    if (p.n == 0)
        return;
    Scale sx, sy;
    // Half a step beyond each end makes the axis agree with Plot::x, so index i reads as result i
    // + 1.
    sx.min = 0.5, sx.max = p.n + 0.5, sx.title = "Results";
    sy.min = h.lo, sy.max = h.hi, sy.title = "Muon Transmission (%)";
    drawaxis(sx, 0.1 * p.W, 0.9 * p.H, 0.9 * p.W, 0.9 * p.H, 50, "small", 0xA0A0A0);
    drawaxis(sy, 0.1 * p.W, 0.9 * p.H, 0.1 * p.W, 0.1 * p.H, 50, "small", 0xA0A0A0);
    selectfont("small");
    int L = lineh;

    if (p.n <= 20)
        for (int i = 1; i < p.n; i++)
            drawline(p.x(i - 1), p.y(h.scores[(size_t)i - 1]), p.x(i), p.y(h.scores[(size_t)i]), 0x808080);
    glPointSize(3);
    glBegin(GL_POINTS);
    for (int i = 0; i < p.n; i++)
        plotvertex(p.x(i), p.y(h.scores[(size_t)i]), 0xFFFFFF);
    glEnd();
    glPointSize(1);

    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < p.n; i++)
        plotvertex(p.x(i), p.y(h.best[(size_t)i]), 0x00FFFF);
    glEnd();

    int found[TRIALTYPE_COUNT] = {};
    for (int i : h.newbest) {
        double x = p.x(i), y = p.y(h.scores[(size_t)i]);
        drawline(x, y, x - 8, y - 8, 0xFFFFFF);
        int g = h.gen[(size_t)i];
        // Type -1 has no colour or slot in found; such a best keeps its white line but gets no
        // dot.
        if (g >= 0) {
            fillcircle(x - 8, y - 8, 2.5, trialcolour(g));
            found[g]++;
        }
    }
    for (int j = 0; j < TRIALTYPE_COUNT; j++) {
        int x = screenw - textwidth(trialtypenames[j]), y = j * L;
        TextLayout_place(&layout, x, y, trialtypenames[j], trialcolour(j), 0);
        // One small bar per new best of this type, going left from the name: 2 pixels wide with a
        // 1 pixel gap.
        for (int k = 0; k < found[j]; k++)
            fillrect(x - 3 * (k + 1), y, 2, L - 1, trialcolour(j));
    }

    static const int averagecolours[3] = {0xFF8000, 0xFFFF00, 0xFFFF80};
    char label[60];
    for (const MovingAverage& m : h.averages) {
        // Chosen by window length, not by position, because history_make may have left out the
        // shorter windows.
        int c = averagecolours[m.window == 10 ? 0 : m.window == 100 ? 1 : 2];
        snprintf(label, sizeof label, "Moving average\n%d-point", m.window);
        drawcurve(p, m.x, m.value, c, label);
    }
    std::vector<double> xs(h.cumulative.size());
    for (size_t i = 0; i < xs.size(); i++)
        xs[i] = (double)i;
    drawcurve(p, xs, h.cumulative, 0x00FF00, "Cumulative average");
    if (!h.newbest.empty()) {
        // The last new best is the overall maximum, at the first result that reached it.
        int last = h.newbest.back();
        placelabel((int)(p.x(last) + 3), (int)(p.y(h.scores[(size_t)last]) - L / 2), "Maximum", 0x00FFFF);
    }
}

void historyscreen(const std::vector<const Result*>& shown)
{
    History h = history_make(shown);
    for (;;) {
        if (pollwindowwait(VIEWER_IDLEWAIT))
            return;
        if (windowgl())
            HistoryScreen_draw(h);
        endframe(0);
        if (keypressed('H') || keypressed('Q') || keypressed(VK_ESCAPE))
            return;
    }
}
