// Result attributes for the scatter screen and the parameter map: Zero, Result #,
// Muons % and each parameter of the first shown result, their normalised values,
// labels, menu names and axis ranges; the scatter's projection, nearest-point search
// and attribute menus. Nothing here draws.
#pragma once
#include "display/format.h"
#include "results/result.h"

#include <string>
#include <vector>

enum { ATTR_ZERO = -3, ATTR_RESULTNO = -2, ATTR_MUONS = -1 };

struct Attributes {
    std::vector<std::string> params;       // parameter names, in the first result's order
    std::vector<std::vector<int>> values;  // values[i][k]: result i's parameter k, -1 when missing
    std::vector<double> scores;
    double lo = 0, hi = 0;                 // smallest score (at least -5) and largest
    int n = 0;
};

// The names of a genome text in order; metadata ('#') entries only with includemeta.
std::vector<std::string> genomenames(const char* genometext, bool includemeta);
// Values of the names in a genome text, -1 for a missing name.
std::vector<int> genomevalues(const char* genometext, const std::vector<std::string>& names);

Attributes attributes_make(const std::vector<const Result*>& shown);
// Raw value of attribute a (ATTR_* or a parameter index) of result i.
double Attributes_value(const Attributes* t, int i, int a);
// Value in [0, 1] (a missing parameter gives a negative value).
double Attributes_normalised(const Attributes* t, int i, int a);
// Label of result i's attribute a: "%.3f%% muons", "Result #%d", "%s=%03d", or empty.
std::string Attributes_text(const Attributes* t, int i, int a);
// Menu name: "Zero", "Result #", "Muons %" or the parameter name.
std::string Attributes_name(const Attributes* t, int a);
// Axis scale of attribute a: 0..16 for a '#' parameter, 0..999 for another, lo..hi
// for Muons %, 1..n for Result #.
Scale Attributes_scale(const Attributes* t, int a);
// Number of attributes in the menus (Zero, Result #, Muons % and the parameters).
inline int Attributes_count(const Attributes* t) { return 3 + (int)t->params.size(); }

// ---- scatter geometry ----
// Screen position of a normalised point (a, b, c) at yaw w and pitch A in a W x H window.
void scatter_project(double a, double b, double c, double w, double A, int W, int H, double* x, double* y);
// Index of the point nearest (mx, my) within a squared distance of 1000, or -1.
int scatter_nearest(const std::vector<double>& xs, const std::vector<double>& ys, double mx, double my);
// Initial point size for n results.
int scatter_pointsize(int n);

struct MenuEntry {
    int attr;          // ATTR_* or a parameter index
    std::string text;  // shown text: the name less what it shares with the previous name
    int x, y, w;       // top-left and width in pixels; the height is the line height
};
// The entries of one attribute menu column starting at x0, y0, flowing left to right
// with 4-pixel gaps and wrapping within the column's width.
std::vector<MenuEntry> scatter_menu(const Attributes* t, int x0, int y0, int lineheight,
                                    int (*width)(const char*), int columnwidth = 60);
// Width of a menu column: 60 pixels, or the widest entry or title where that is
// wider, and a gap of SCATTER_MENUGAP to the next column. The entries wrap within
// the width less the gap.
enum { SCATTER_MENUGAP = 8 };
int scatter_menuwidth(const Attributes* t, int (*width)(const char*));
// Entry under the point, or -1.
int scatter_menuhit(const std::vector<MenuEntry>& menu, int lineheight, int x, int y);
