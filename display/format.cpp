// Number formatting, colour scale, axes and scatter plots.
#include "display/format.h"

#include "core/messages.h"
#include "display/font.h"
#include "display/window.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

// Texts longer than a 100-character buffer are cut, as intended.
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace {

// The ring of result buffers.
char ring[10][100];
int ringnext = 0;

// The eleventh call hands out the first buffer again, so a result must be used or copied before
// ten more are requested.
char* nextbuffer()
{
    char* b = ring[ringnext];
    ringnext = (ringnext + 1) % 10;
    return b;
}

double identity(double v) { return v; }

// A scale without a transform is linear.
double T(const Scale& s, double v)
{
    return s.transform ? s.transform(v) : identity(v);
}

// Central difference with a step relative to v, 1e-4 at v = 1000; the floor of 1e-20 keeps the
// divisor above zero at v = 0.
double derivative(const Scale& s, double v)
{
    double d = fmax(1e-20, 1e-7 * fabs(v));
    return (T(s, v + d) - T(s, v - d)) / (2 * d);
}

// SI-prefixed quantity: "a..f..p..n..u..mcd.Dhk..M..G..T..P..E" holds the prefix
// of group g (powers of 1000) at 18 + 3g; '.' means none.
double siformat(double a, char* text, double b, const char* unit)
{
    // Negative values are formatted as their magnitude and get the sign afterwards, so the
    // rounding and prefix choice below see no negative numbers.
    if (a < 0) {
        char inner[100];
        double r = siformat(-a, inner, b, unit);
        // A value that rounds to zero is shown without a sign.
        snprintf(text, 100, r != 0 ? "-%s" : "%s", inner);
        return -r;
    }
    char num[100];
    // Rounding comes first, as it can change the group: 999.7 with step 1 becomes 1000 and takes
    // the prefix k.
    double v = roundlabel(a, num, b);
    // Zero has no magnitude: it keeps the unprefixed unit.
    int g = v > 0 ? (int)std::clamp(floor(log10(v) / 3 + 1e-6), -6.0, 6.0) : 0;
    double div = pow(1000, g);
    // The step is scaled along with the value, so the number of decimals suits the prefixed
    // figure.
    roundlabel(v / div, num, b / div);
    // The clamp of g to -6..6 keeps the index within 0..36; g = 1 gives 21, the k.
    char prefix = "a..f..p..n..u..mcd.Dhk..M..G..T..P..E"[18 + 3 * g];
    if (prefix == '.')
        snprintf(text, 100, "%s%s", num, unit);
    else
        snprintf(text, 100, "%s%c%s", num, prefix, unit);
    return v;
}

} // namespace

// Takes seconds and has no unit above ms, so 2 seconds read "2000.000 ms". The text lives in the
// ring of buffers.
const char* formattime(double t)
{
    char* b = nextbuffer();
    if (t < 1e-6)
        snprintf(b, 100, "%.1lf ns", t * 1e9);
    else if (t < 1e-3)
        snprintf(b, 100, "%.2lf us", t * 1e6);
    else
        snprintf(b, 100, "%.3lf ms", t * 1e3);
    return b;
}

// text needs room for 100 characters. The return value is the rounded quantity in plain units,
// which lets drawaxis put the tick where the label says.
double metreslabel(double value, char* text, double step) { return siformat(value, text, step, "m"); }
double electronvoltslabel(double value, char* text, double step) { return siformat(value, text, step, "eV"); }

const char* formatmetres(double value, double step, double* rounded)
{
    char* b = nextbuffer();
    double r = metreslabel(value, b, step);
    if (rounded)
        *rounded = r;
    return b;
}

const char* formatelectronvolts(double value, double step, double* rounded)
{
    char* b = nextbuffer();
    double r = electronvoltslabel(value, b, step);
    if (rounded)
        *rounded = r;
    return b;
}

// Rounds to a multiple of the smallest step of the form 1, 2 or 5 times a power of ten that isn't
// below b. For b = 3, P is 10 and s is 5, so 13 becomes 15; for b = 0.15, s is 0.2, so 0.73 is
// shown as "0.8".
double roundlabel(double a, char* text, double b)
{
    // Written as a negation so that a NaN step also ends here, with the value left unrounded.
    if (!(b > 0)) {
        snprintf(text, 100, "%lg", a);
        return a;
    }
    double P = pow(10, ceil(log10(b)));
    double s = P / b >= 5 ? P / 5 : (P / b >= 2 ? P / 2 : P);
    double v = s * floor(a / s + 0.5) + 0.0; // + 0.0 turns -0 into 0
    if (v < 1e6 && s < 1) {
        char format[16];
        snprintf(format, sizeof format, "%%.%df", (int)-floor(log10(s)));
        snprintf(text, 100, format, v);
    } else if (v < 1e6) {
        snprintf(text, 100, "%.0f", v); // a whole number: the text of %d without its range limit
    } else {
        // From a million on, the exponent is a multiple of 3: 2500000 is written "2.5e6".
        int w = (int)floor(log10(v) / 3 + 1e-6);
        snprintf(text, 100, "%.3lge%d", v * pow(10, -3 * w), 3 * w);
    }
    return v;
}

// t and step are in seconds. The step picks days, months or years, and t is rounded to a multiple
// of that unit, so a step of 20 days already gives month labels.
double datelabel(double t, char* text, double step)
{
    double d = ceil(step / 86400);
    const char* picture;
    double unit;
    if (d <= 15) {
        unit = (d < 1 ? 1 : d) * 86400;
        picture = "%b-%d";
    } else if (double m = ceil(step / 2629800); m <= 6) {
        // A twelfth of the 365.25-day year used below, so month labels sit at multiples of a mean
        // month.
        unit = m * 2629800;
        picture = "%b'%y";
    } else {
        unit = 31557600;
        picture = "%Y";
    }
    double r = unit * floor(t / unit + 0.5);
    CalendarFields f = calendarfields(r);
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_wday = f.weekday;
    // strftime returns 0 when the text doesn't fit and leaves the buffer undefined, hence the
    // empty string.
    if (!strftime(text, 100, picture, &tm))
        text[0] = 0;
    return r;
}

// Five equal ramps lead from blue through green, yellow, red and purple to nearly white. Values
// below lo are black, values from hi on are white.
int colourscale(double x, double lo, double hi)
{
    double e = 5 * (x - lo) / (hi - lo);
    // When lo equals hi, x = lo gives 0/0, and that NaN becomes black.
    if (std::isnan(e) || e < 0)
        return 0x000000;
    if (e >= 5)
        return 0xFFFFFF;
    int k = (int)(255 * (e - floor(e)));
    // Green rises as blue falls: k = 127 gives 0x007F80, k = 255 gives 0x00FF00, where the next
    // ramp starts.
    if (e < 1)
        return k * 255 + 255;
    if (e < 2)
        return 0x00FF00 + (k << 16);
    if (e < 3)
        return 0xFFFF00 - k * 256;
    // Subtracting 0xFFFF takes one from red and adds one to blue: halfway through this ramp the
    // colour is 0xBF0040.
    if (e < 4)
        return 0xFF0000 - (int)(128 * (e - 3)) * 0xFFFF;
    return 0x800080 + (int)(128 * (e - 4)) * 0x010201;
}

// The fraction is taken after the transform: on a logarithmic scale from 1 to 100, the value 10
// lies at 0.5.
double scalefraction(const Scale& s, double v)
{
    if (s.max <= s.min)
        return 0.5;
    return (T(s, v) - T(s, s.min)) / (T(s, s.max) - T(s, s.min));
}

// Inverts scalefraction without needing an inverse transform: bisection narrows the interval to a
// thousandth of the range, then up to five Newton steps refine it. The transform should be
// monotonic between min and max.
double scalevalue(const Scale& s, double t)
{
    double t0 = T(s, s.min), t1 = T(s, s.max);
    double target = t0 + t * (t1 - t0);
    double lo = s.min, hi = s.max;
    for (int i = 0; i < 200 && fabs(T(s, hi) - T(s, lo)) > 0.001 * fabs(t1 - t0); i++) {
        double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi)
            break;
        // Compares sides with the lower end, which works for rising and falling transforms alike.
        if ((T(s, mid) - target) * (T(s, lo) - target) > 0)
            lo = mid;
        else
            hi = mid;
    }
    double v = 0.5 * (lo + hi);
    for (int i = 0; i < 5; i++) {
        double d = derivative(s, v);
        // A flat or infinite slope would throw v far off, so the value reached so far is kept.
        if (d == 0 || !std::isfinite(d))
            break;
        v -= (T(s, v) - target) / d;
    }
    return v;
}

// The size of h is the tick distance in pixels and its sign picks the side for ticks and labels; 0
// draws neither.
void drawaxis(const Scale& s, double x0, double y0, double x1, double y1, double h,
              const char* fontspec, int colour)
{
    double dx = x1 - x0, dy = y1 - y0;
    double len = sqrt(dx * dx + dy * dy + 1e-20);
    double nx = dy / len, ny = -dx / len;
    // Of the two normals this takes the one pointing down or left on screen, so a horizontal axis
    // is labelled below and a vertical one on its left.
    if (nx > ny)
        nx = -nx, ny = -ny;
    if (h < 0)
        nx = -nx, ny = -ny;
    drawline(x0, y0, x1, y1, colour);
    if (len < 5)
        return;
    selectfont(fontspec);
    double ticklen = fmax(3, len / 100);
    LabelFormatter format = s.format ? s.format : roundlabel;
    double range = T(s, s.max) - T(s, s.min);
    if (h != 0) {
        double last = -1e20;
        char text[100];
        TextBox previous{0, 0, 0, 0, {}}; // the last label drawn
        // The margin above 1 lets the tick at the far end appear despite accumulated rounding.
        for (double t = 0; t < 1.0001; t += fabs(h) / len) {
            double v = scalevalue(s, t);
            // The change in value over one tick distance at this place: a linear 0 to 10 on 500
            // pixels with h = 50 gives 1.
            double g = range / (len / fabs(h)) / derivative(s, v);
            double w = format(v, text, g);
            // Neighbouring positions can round to the same number, and rounding can leave the
            // range; both are skipped.
            if (w == last || !(w >= s.min && w <= s.max))
                continue;
            double f = scalefraction(s, w);
            double px = x0 + f * dx, py = y0 + f * dy;
            drawline(px, py, px + ticklen * nx, py + ticklen * ny, colour);
            int tw = textwidth(text);
            TextBox box{(int)(px + 0.5 + (1.6 * ticklen + tw / 2) * nx - tw / 2),
                        (int)(py + (1.6 * ticklen + lineh / 2) * ny - lineh / 3), tw, lineh, {}};
            last = w;
            // A label that would touch the one before keeps only its tick.
            TextBox spaced{box.x - 2, box.y - 1, box.w + 4, box.h + 2, {}};
            if (TextBox_overlaps(spaced, previous))
                continue;
            drawtext(box.x, box.y, 0, text, colour);
            previous = box;
        }
    }
    if (s.title) {
        int tw = textwidth(s.title);
        // titlex counts line heights from the axis end. The outer fmax wins, so a title wider than
        // the window starts at 0.
        double tx = fmax(0, fmin(screenw - 1 - tw, x1 + lineh * s.titlex - tw / 2));
        double ty = fmax(0, fmin(screenh - 1 - lineh, y1 + lineh * s.titley - lineh / 2));
        drawtext((int)tx, (int)ty, 0, s.title, colour);
    }
    if (s.arrow) {
        double ux = -dx / len, uy = -dy / len;
        drawline(x1, y1, x1 + ticklen * (ux + nx), y1 + ticklen * (uy + ny), colour);
        drawline(x1, y1, x1 + ticklen * (ux - nx), y1 + ticklen * (uy - ny), colour);
    }
}

void datarange(const double* v, int n, double e, double m, double* lo, double* hi)
{
    if (n <= 0) {
        *lo = 0, *hi = 1;
        return;
    }
    std::vector<double> sorted(v, v + n);
    std::sort(sorted.begin(), sorted.end());
    // e is the share of points to keep: 100 points with e = 0.9 give k = 5, and the range runs
    // from sorted[5] to sorted[94].
    int k = e >= 1 ? 0 : (int)floor(0.5 + 0.5 * n * (1 - e));
    int a = std::clamp(k, 0, n - 1), b = std::clamp(n - k - 1, 0, n - 1);
    // For a small e the two positions can cross, hence the min and max.
    double va = sorted[(size_t)std::min(a, b)], vb = sorted[(size_t)std::max(a, b)];
    if (!(vb > va)) { // one value: a range around it, so positions stay finite
        double d = va != 0 ? 0.1 * fabs(va) : 1e-3;
        va -= d, vb += d;
    }
    *lo = va - m * (vb - va);
    *hi = vb + m * (vb - va);
}

// Labels of a horizontal axis reach 1.6 ticks + 7/6 lines below it (see drawaxis).
float axistitlebelow(double len)
{
    // The result is in line heights, the unit of titley. For len 400 and lineh 12 the tick is 4,
    // giving 9.4 / 12 + 7/6 + 0.5 = 2.45.
    double tick = fmax(3, len / 100), lh = lineh > 0 ? lineh : 1;
    return (float)((1.6 * tick + 3) / lh + 7.0 / 6 + 0.5);
}

int axisbelow(double len)
{
    return (int)ceil((axistitlebelow(len) + 0.5) * (lineh > 0 ? lineh : 1)) + 1;
}

// Measures with the current font, so select the axis font first; spacing must be positive. A wider
// spacing changes the label step and thus the texts, so they are measured again, in at most four
// rounds.
double axisspacing(const Scale& s, double len, double spacing)
{
    LabelFormatter format = s.format ? s.format : roundlabel;
    double range = T(s, s.max) - T(s, s.min);
    char text[100];
    for (int round = 0; round < 4 && len > 0; round++) {
        int widest = 0;
        for (double t = 0; t < 1.0001; t += spacing / len) {
            double v = scalevalue(s, t);
            format(v, text, range / (len / spacing) / derivative(s, v));
            widest = std::max(widest, textwidth(text));
        }
        double need = widest + 2.0 * (charw > 0 ? charw : 4);
        if (need <= spacing)
            break;
        spacing = need;
    }
    return spacing;
}

void scatterplot(const double* xs, const double* ys, const double* colours, const PointFunction* callbacks,
                 int n, Scale& sx, Scale& sy, double a, double b, double c, double d,
                 double e, double m)
{
    // Overwrites the ranges in the caller's scales; with e at 0 or below, they must already be
    // set.
    if (e > 0 && n > 0) {
        datarange(xs, n, e, m, &sx.min, &sx.max);
        datarange(ys, n, e, m, &sy.min, &sy.max);
    }
    bool direct = false;
    double cmin = 0, cmax = 0;
    if (colours && n > 0) {
        cmin = *std::min_element(colours, colours + n);
        cmax = *std::max_element(colours, colours + n);
        // Whole-number ends within 1 to 0xFFFFFF mean that the values are taken as RGB colours;
        // otherwise they run through colourscale.
        direct = cmin > 0 && cmax <= 16777215 && cmin == floor(cmin) && cmax == floor(cmax);
    }
    // Ticks every 50 pixels, or further apart where the labels are wider.
    selectfont(":");
    drawaxis(sx, a, d, b, d, axisspacing(sx, fabs(b - a), 50), ":", 0xFFFFFF);
    drawaxis(sy, a, d, a, c, 50, ":", 0xFFFFFF);
    // Opened after the axes, whose text can't be drawn inside glBegin. The point callbacks run
    // before glEnd, so they may issue only calls that GL allows there.
    glBegin(GL_POINTS);
    for (int i = 0; i < n; i++) {
        // The negated test also drops points with a NaN coordinate.
        if (!(xs[i] >= sx.min && xs[i] <= sx.max && ys[i] >= sy.min && ys[i] <= sy.max))
            continue;
        int colour = 0xFFFFFF;
        if (colours)
            colour = direct ? (int)colours[i] : colourscale(colours[i], cmin, cmax);
        double x = a + (xs[i] - sx.min) / (sx.max - sx.min) * (b - a);
        double y = c + (sy.max - ys[i]) / (sy.max - sy.min) * (d - c);
        PointFunction fn = callbacks && callbacks[i] ? callbacks[i] : plotvertex;
        fn(x, y, colour);
    }
    glEnd();
}
