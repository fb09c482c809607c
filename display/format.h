// Number formatting, the colour scale and graph helpers: times and SI-prefixed
// quantities, round axis labels, date labels, labelled axes and scatter plots.
// Formatters that return text use a ring of ten 100-character buffers: a result
// stays valid until ten further calls.
#pragma once

// A label formatter: writes the text shown for value (rounded to about step) into
// text (at least 100 characters) and returns the rounded value.
typedef double (*LabelFormatter)(double value, char* text, double step);

// One graph axis, passed by value.
struct Scale {
    double (*transform)(double) = nullptr;   // null = identity (linear axis)
    LabelFormatter format = nullptr;          // null = roundlabel
    double min = 0, max = 1;
    const char* title = nullptr;              // not owned
    unsigned char arrow = 0;                  // draw an arrowhead at the end
    float titlex = 0, titley = 0;             // title offset from the axis end, in line heights
};

const char* formattime(double seconds);
// SI-prefixed lengths and energies; *rounded (if given) receives the value shown.
const char* formatmetres(double value, double step, double* rounded = nullptr);
const char* formatelectronvolts(double value, double step, double* rounded = nullptr);
// The same as label formatters.
double metreslabel(double value, char* text, double step);
double electronvoltslabel(double value, char* text, double step);
double roundlabel(double value, char* text, double step);
// Time in seconds since 1970 (no time-zone shift).
double datelabel(double t, char* text, double step);
int colourscale(double x, double lo, double hi);

double scalefraction(const Scale& s, double v);
double scalevalue(const Scale& s, double t);
// Draws a labelled axis from (x0, y0) to (x1, y1) with a tick every |spacing|
// pixels; the sign of spacing chooses the side of the ticks.
void drawaxis(const Scale& s, double x0, double y0, double x1, double y1, double spacing,
              const char* fontspec, int colour);

// The range of the middle share e (0..1] of the values, widened by the margin m
// (a fraction of the range) on both sides; a single value gets a range of 10 % around
// it (0.001 around zero), no values 0..1.
void datarange(const double* values, int n, double e, double m, double* lo, double* hi);
// The tick spacing (pixels, at least the one given) at which the labels of an axis
// of that length in the current font stand apart by two character widths.
double axisspacing(const Scale& s, double length, double spacing);

// Title offset (in line heights of the current font, for Scale::titley) that puts
// the title of a horizontal axis of that length below its labels, and the pixels
// the labels and that title take below the axis.
float axistitlebelow(double length);
int axisbelow(double length);

typedef void (*PointFunction)(double x, double y, int colour);
// Draws both axes and one point per entry inside the rectangle (left a, right b,
// top c, bottom d). With rangefraction > 0 the scales' ranges are taken from the
// data (written back into sx and sy). colours and callbacks may be null.
void scatterplot(const double* xs, const double* ys, const double* colours, const PointFunction* callbacks,
                 int n, Scale& sx, Scale& sy, double a, double b, double c, double d,
                 double rangefraction, double margin);
