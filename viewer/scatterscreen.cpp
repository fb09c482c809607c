// The scatter screen: three attributes of the shown results in a rotatable cube,
// coloured by a fourth, with attribute menus and the highlight of the nearest result.
#include "viewer/screens.h"

#include "display/font.h"
#include "display/format.h"
#include "display/window.h"
#include "viewer/attributes.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// The first three entries are the cube's directions, so loops up to 3 handle positions, while
// loops up to AXES take in the colour as well.
enum { AXIS_X, AXIS_Y, AXIS_Z, AXIS_COLOUR, AXES };

struct Scatter {
    Attributes t;
    int axis[AXES] = {0, 1, ATTR_MUONS, ATTR_MUONS};
    std::vector<double> norm[AXES]; // normalised values per axis, rebuilt when its choice changes
    double yaw = 0, pitch = M_PI / 2;
    int pointsize = 2;
    bool dragging = false;
    // Where the button went down. It stays put during a drag, so the distance from it sets a
    // turning speed, not an angle.
    double dragx = 0, dragy = 0;
    int prevbuttons = 0;
};

void normalise(Scatter* s, int k)
{
    s->norm[k].resize((size_t)s->t.n);
    for (int i = 0; i < s->t.n; i++)
        s->norm[k][(size_t)i] = Attributes_normalised(&s->t, i, s->axis[k]);
}

// Takes cube coordinates, in which each axis runs from 0 to 1, to window pixels at the current yaw
// and pitch.
void project(const Scatter* s, double a, double b, double c, double* x, double* y)
{
    scatter_project(a, b, c, s->yaw, s->pitch, screenw, screenh, x, y);
}

void line3(const Scatter* s, double a0, double b0, double c0, double a1, double b1, double c1, int colour)
{
    double x0, y0, x1, y1;
    project(s, a0, b0, c0, &x0, &y0);
    project(s, a1, b1, c1, &x1, &y1);
    drawline(x0, y0, x1, y1, colour);
}

} // namespace

void pointmarker(double x, double y, int size, int colour)
{
    plotvertex(x, y, colour);
    if (size == 0)
        return;
    // Sizes 2 and 3 both give 9 points: size 2 is the plus of 5 and the 4 corners below, size 3
    // the centre and 4 arms of 2.
    int arm = size == 3 ? 2 : 1;
    for (int d = 1; d <= arm; d++) {
        plotvertex(x - d, y, colour);
        plotvertex(x + d, y, colour);
        plotvertex(x, y - d, colour);
        plotvertex(x, y + d, colour);
    }
    if (size == 2)
        for (int dx : {-1, 1})
            for (int dy : {-1, 1})
                plotvertex(x + dx, y + dy, colour);
}

namespace {

void drawplus(double x, double y, int colour)
{
    drawline(x - 2, y, x + 3, y, colour);
    drawline(x, y - 2, x, y + 3, colour);
}

// The X and Y axes are two sides of the base square, and the two lines at the end close it. Z is
// the one upright edge drawn.
void drawcube(const Scatter* s)
{
    const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; k++) {
        if (s->axis[k] == ATTR_ZERO)
            continue;
        double x0, y0, x1, y1;
        project(s, 0, 0, 0, &x0, &y0);
        project(s, unit[k][0], unit[k][1], unit[k][2], &x1, &y1);
        drawaxis(Attributes_scale(&s->t, s->axis[k]), x0, y0, x1, y1, 50, "small", 0x808080);
    }
    line3(s, 1, 0, 0, 1, 1, 0, 0x808080);
    line3(s, 1, 1, 0, 0, 1, 0, 0x808080);
}

// Three two-step guide lines lead from the point to its coordinate on each axis, as in (X, Y, Z)
// to (X, Y, 0) to (X, 0, 0). The index must be a valid result.
void drawhighlight(const Scatter* s, int i)
{
    double X = s->norm[AXIS_X][(size_t)i], Y = s->norm[AXIS_Y][(size_t)i], Z = s->norm[AXIS_Z][(size_t)i];
    line3(s, X, Y, Z, X, Y, 0, 0x606060);
    line3(s, X, Y, 0, X, 0, 0, 0x606060);
    line3(s, X, Y, Z, 0, Y, Z, 0x606060);
    line3(s, 0, Y, Z, 0, Y, 0, 0x606060);
    line3(s, X, Y, Z, X, 0, Z, 0x606060);
    line3(s, X, 0, Z, 0, 0, Z, 0x606060);
    selectfont("small");
    const double at[3][3] = {{X, 0, 0}, {0, Y, 0}, {0, 0, Z}};
    for (int k = 0; k < 3; k++) {
        // The colour column counts too: with Z and colour both on ATTR_MUONS, as at the start, Z
        // gets no text because the value stands beside the point itself.
        bool elsewhere = false;
        for (int j = 0; j < AXES; j++)
            elsewhere = elsewhere || (j != k && s->axis[j] == s->axis[k]);
        if (elsewhere || s->axis[k] == ATTR_ZERO)
            continue;
        double x, y;
        project(s, at[k][0], at[k][1], at[k][2], &x, &y);
        drawplus(x, y, 0xFFFFFF);
        std::string text = Attributes_text(&s->t, i, s->axis[k]);
        drawtext((int)x - textwidth(text.c_str()) / 2, (int)y + 3, 0, text.c_str(), 0xFFFFFF);
    }
    double x, y;
    project(s, X, Y, Z, &x, &y);
    int colour = colourscale(s->norm[AXIS_COLOUR][(size_t)i], 0, 1);
    drawcircle(x, y, 3, colour);
    std::string text = Attributes_text(&s->t, i, s->axis[AXIS_COLOUR]);
    drawtext((int)x - textwidth(text.c_str()) / 2, (int)y + 3, 0, text.c_str(), colour);
}

// Entries are measured as the current choice draws them (bolder), so that a chosen
// entry never reaches the one after it.
int textwidthfn(const char* text)
{
    selectfont("small:boldness=10%");
    int w = textwidth(text);
    // The selected font is shared state, so the plain one is put back for whoever draws or
    // measures next.
    selectfont("small");
    return w;
}

// The menus; a button going down over an entry sets that column. True when the mouse
// is over an entry.
bool menus(Scatter* s, bool buttondown, bool draw)
{
    static const char* const titles[AXES] = {"X-axis", "Y-axis", "Z-axis", "Colours"};
    selectfont("small");
    int L = lineh;
    bool over = false;
    // Four columns at the right edge, each as wide as its longest entry needs.
    int colw = scatter_menuwidth(&s->t, textwidthfn);
    for (int h = 1; h <= AXES; h++) {
        // The last column ends at the right edge: with screenw 1000 and colw 100 the columns start
        // at 600, 700, 800 and 900.
        int x0 = screenw - (AXES + 1) * colw + colw * h, k = h - 1;
        std::vector<MenuEntry> menu = scatter_menu(&s->t, x0, (int)(1.5 * L), L, textwidthfn, colw - SCATTER_MENUGAP);
        int hit = scatter_menuhit(menu, L, mousex, mousey);
        over = over || hit >= 0;
        // Values are recomputed only for a real change, and at once, so the projection later in
        // the same frame already uses them.
        if (hit >= 0 && buttondown && s->axis[k] != menu[(size_t)hit].attr) {
            s->axis[k] = menu[(size_t)hit].attr;
            normalise(s, k);
        }
        if (!draw)
            continue;
        selectfont("small");
        drawtext(x0, 0, 0, titles[k], 0x00FFFF);
        for (size_t e = 0; e < menu.size(); e++) {
            bool chosen = menu[e].attr == s->axis[k];
            // The sums never carry between channels: plain 0x007F00, under the mouse 0x80FF80,
            // chosen 0x7F7F7F, both 0xFFFFFF.
            int colour = 0x007F00 + ((int)e == hit ? 0x808080 : 0) + (chosen ? 0x7F007F : 0);
            selectfont(chosen ? "small:boldness=10%" : "small");
            drawtext(menu[e].x, menu[e].y, 0, menu[e].text.c_str(), colour);
        }
    }
    selectfont("small");
    return over;
}

// xs and ys are the projected points that the caller also used to find the nearest result, so the
// highlight and the markers agree. The highlight comes after the markers to lie over them.
void drawframe(Scatter* s, int nearest, const std::vector<double>& xs, const std::vector<double>& ys)
{
    drawcube(s);
    glBegin(GL_POINTS);
    for (int i = 0; i < s->t.n; i++)
        pointmarker(xs[(size_t)i], ys[(size_t)i], s->pointsize, colourscale(s->norm[AXIS_COLOUR][(size_t)i], 0, 1));
    glEnd();
    if (nearest >= 0)
        drawhighlight(s, nearest);
    selectfont("normal");
    drawtext(0, 0, 0, "Drag mouse to rotate (or use arrows)\nPress P to change point size\nPress A to exit advanced mode",
             0x008080);
    const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const char* labels[3] = {"X: %s", "Y: %s", "Z: %s"};
    // The Z label is black at the starting pitch of pi/2 and brightens as the pitch falls: a
    // cosine of 0.1 gives 100, and from 0.192 on it stays at 192, the 0xC0 grey of the other two
    // labels.
    int zgrey = std::clamp((int)std::trunc(1000 * cos(s->pitch)), 0, 192);
    for (int k = 0; k < 3; k++) {
        double x, y;
        project(s, unit[k][0], unit[k][1], unit[k][2], &x, &y);
        char buf[300];
        snprintf(buf, sizeof buf, labels[k], Attributes_name(&s->t, s->axis[k]).c_str());
        drawtext((int)x, (int)y + 3, 0, buf, k < 2 ? 0xC0C0C0 : zgrey * 0x010101);
    }
}

} // namespace

void scatterscreen(const std::vector<const Result*>& shown)
{
    Scatter s;
    s.t = attributes_make(shown);
    if (s.t.params.size() < 2) // fewer parameters: the missing axes show Zero
        s.axis[AXIS_Y] = s.t.params.empty() ? ATTR_ZERO : 0;
    if (s.t.params.empty())
        s.axis[AXIS_X] = ATTR_ZERO;
    // Runs after the axis choices are settled, since the default parameter indices 0 and 1 may not
    // exist.
    for (int k = 0; k < AXES; k++)
        normalise(&s, k);
    s.pointsize = scatter_pointsize(s.t.n);
    mousex = screenw / 2, mousey = screenh / 2;
    // A button still held from the previous screen does not count as a press here.
    s.prevbuttons = mousebuttons;
    for (;;) {
        if (pollwindowwait(VIEWER_IDLEWAIT))
            return;
        bool down = mousebuttons && !s.prevbuttons;
        s.prevbuttons = mousebuttons;
        bool gl = windowgl();
        // This first pass only takes the click, before anything is projected. Without a window
        // there is no menu to hit.
        bool overmenu = gl && menus(&s, down, false);
        if (down)
            s.dragging = true, s.dragx = mousex, s.dragy = mousey;
        if (!mousebuttons)
            s.dragging = false;
        if (s.dragging && !overmenu) {
            // The cube keeps the sign and makes small offsets gentle: a tenth of the window turns
            // 0.001 rad per frame, half of it 0.125.
            s.yaw += pow((mousex - s.dragx) / screenw, 3);
            s.pitch -= pow((mousey - s.dragy) / screenh, 3);
        }
        // The arrows turn at a fixed rate: 0.02 rad per sixtieth of a second (a frame
        // after an idle wait counts as at most a twentieth, so a press does not jump).
        double turn = SCATTER_ARROWRATE * std::min(pollinterval(), 0.05);
        if (keydown(VK_UP))
            s.pitch += turn;
        if (keydown(VK_DOWN))
            s.pitch -= turn;
        if (keydown(VK_LEFT))
            s.yaw -= turn;
        if (keydown(VK_RIGHT))
            s.yaw += turn;
        s.pitch = std::clamp(s.pitch, 0.0, M_PI / 2);
        if (keypressed('P'))
            s.pointsize = (s.pointsize + 1) % 3;

        // Projected after all input, so that the search for the nearest result sees this frame's
        // angles and axes.
        std::vector<double> xs((size_t)s.t.n), ys((size_t)s.t.n);
        for (int i = 0; i < s.t.n; i++)
            project(&s, s.norm[AXIS_X][(size_t)i], s.norm[AXIS_Y][(size_t)i], s.norm[AXIS_Z][(size_t)i], &xs[(size_t)i],
                    &ys[(size_t)i]);
        int nearest = scatter_nearest(xs, ys, mousex, mousey);
        if (gl) {
            drawframe(&s, nearest, xs, ys);
            // The second pass draws the menus over the points, with no button passed on, so one
            // press is not applied twice.
            menus(&s, false, true);
            drawcursor(1);
        }
        endframe(0);
        if (keypressed('A') || keypressed('Q') || keypressed(VK_ESCAPE))
            return;
    }
}
