// Result attributes, the scatter's projection, nearest point and menus.
#include "viewer/attributes.h"

#include "core/strings.h"
#include "lattice/genome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::vector<std::string> genomenames(const char* genometext, bool includemeta)
{
    // Only the names are kept; genomevalues parses the text again to pair values with them.
    Genome g = Genome_parse(genometext, includemeta);
    return g.names;
}

std::vector<int> genomevalues(const char* genometext, const std::vector<std::string>& names)
{
    // Metadata is always parsed here, so '#' names in the list can be found too.
    Genome g = Genome_parse(genometext, true);
    std::vector<int> v;
    v.reserve(names.size());
    for (size_t k = 0; k < names.size(); k++) {
        // Genomes of one lattice mostly share the order: try the same position first.
        if (k < g.names.size() && strsamei(g.names[k].c_str(), names[k].c_str()))
            v.push_back(g.values[k]);
        else
            v.push_back(Genome_get(&g, names[k].c_str()));
    }
    return v;
}

// The first shown result alone fixes the parameter list, so a parameter that only later results
// have gets no attribute. An empty list returns early, because the minimum and maximum below need
// at least one score.
Attributes attributes_make(const std::vector<const Result*>& shown)
{
    Attributes t;
    t.n = (int)shown.size();
    if (shown.empty())
        return t;
    t.params = genomenames(shown[0]->genome.c_str(), true);
    for (const Result* r : shown) {
        t.scores.push_back(r->score);
        t.values.push_back(genomevalues(r->genome.c_str(), t.params));
    }
    // The floor keeps one very low score from stretching the scale: scores -20, 0 and 5 give lo -5
    // and hi 5, so 0 normalises to 0.5.
    t.lo = std::max(-5.0, *std::min_element(t.scores.begin(), t.scores.end()));
    t.hi = *std::max_element(t.scores.begin(), t.scores.end());
    return t;
}

double Attributes_value(const Attributes* t, int i, int a)
{
    // Counts from 0 here, while Attributes_text shows i + 1.
    if (a == ATTR_RESULTNO)
        return i;
    if (a == ATTR_MUONS)
        return t->scores[(size_t)i];
    if (a >= 0 && a < (int)t->params.size())
        return t->values[(size_t)i][(size_t)a];
    return 0;
}

double Attributes_normalised(const Attributes* t, int i, int a)
{
    // Subtracting 0.999 instead of 1 keeps the divisor above zero for a single result; with 11
    // results the last one gets 10 / 10.001, just under 1.
    if (a == ATTR_RESULTNO)
        return i / (t->n - 0.999);
    // The tiny term avoids 0 / 0 when all scores are equal.
    if (a == ATTR_MUONS)
        return (t->scores[(size_t)i] - t->lo) / (t->hi - t->lo + 1e-9);
    if (a >= 0 && a < (int)t->params.size())
        return t->values[(size_t)i][(size_t)a] / (t->params[(size_t)a][0] == '#' ? 16.0 : 999.0);
    // ATTR_ZERO ends here, which flattens its axis to one coordinate.
    return 0;
}

std::string Attributes_text(const Attributes* t, int i, int a)
{
    char buf[300];
    if (a == ATTR_MUONS)
        snprintf(buf, sizeof buf, "%.3f%% muons", t->scores[(size_t)i]);
    else if (a == ATTR_RESULTNO)
        snprintf(buf, sizeof buf, "Result #%d", i + 1);
    else if (a >= 0 && a < (int)t->params.size() && t->values[(size_t)i][(size_t)a] >= 0)
        snprintf(buf, sizeof buf, "%s=%03d", t->params[(size_t)a].c_str(), t->values[(size_t)i][(size_t)a]);
    else
        buf[0] = 0;
    return buf;
}

std::string Attributes_name(const Attributes* t, int a)
{
    if (a == ATTR_ZERO)
        return "Zero";
    if (a == ATTR_RESULTNO)
        return "Result #";
    if (a == ATTR_MUONS)
        return "Muons %";
    return a >= 0 && a < (int)t->params.size() ? t->params[(size_t)a] : "";
}

Scale Attributes_scale(const Attributes* t, int a)
{
    Scale s;
    if (a == ATTR_MUONS)
        s.min = t->lo, s.max = t->hi;
    else if (a == ATTR_RESULTNO)
        s.min = 1, s.max = t->n;
    else if (a >= 0 && a < (int)t->params.size())
        s.min = 0, s.max = t->params[(size_t)a][0] == '#' ? 16 : 999;
    return s;
}

void scatter_project(double a, double b, double c, double w, double A, int W, int H, double* x, double* y)
{
    // Both directions scale by the window's width, so the shape keeps its proportions. With W
    // 1000, H 600 and both angles 0, the point (1, 0.5, 1) lands at x = 400 + 225 = 625 and y =
    // 300 - 225 = 75.
    double s = 0.45 * W;
    *x = 0.4 * W + s * (cos(w) * (a - 0.5) + sin(w) * (b - 0.5));
    *y = H / 2.0 + s * (sin(w) * sin(A) * (a - 0.5) - cos(w) * sin(A) * (b - 0.5) - cos(A) * (c - 0.5));
}

int scatter_nearest(const std::vector<double>& xs, const std::vector<double>& ys, double mx, double my)
{
    int best = -1;
    // The limit is squared, about 31.6 pixels; on a tie the lower index wins.
    double bestd = 1000;
    for (size_t i = 0; i < xs.size(); i++) {
        double d = (xs[i] - mx) * (xs[i] - mx) + (ys[i] - my) * (ys[i] - my);
        if (d < bestd)
            bestd = d, best = (int)i;
    }
    return best;
}

int scatter_pointsize(int n)
{
    if (n >= 501)
        return 0;
    return n > 100 ? 1 : 2;
}

int scatter_menuwidth(const Attributes* t, int (*width)(const char*))
{
    int widest = 0;
    // The huge column width keeps entries from wrapping, and only their widths are read.
    for (const MenuEntry& e : scatter_menu(t, 0, 0, 1, width, 1 << 20))
        widest = std::max(widest, e.w);
    for (const char* title : {"X-axis", "Y-axis", "Z-axis", "Colours"})
        widest = std::max(widest, width(title));
    return std::max(60, widest) + SCATTER_MENUGAP;
}

std::vector<MenuEntry> scatter_menu(const Attributes* t, int x0, int y0, int lineheight, int (*width)(const char*),
                                    int columnwidth)
{
    std::vector<MenuEntry> menu;
    std::string previous;
    int x = x0, y = y0;
    // The cast matters: compared with an unsigned size, the negative ATTR_ZERO would end the loop
    // at once.
    for (int a = ATTR_ZERO; a < (int)t->params.size(); a++) {
        std::string name = Attributes_name(t, a);
        size_t common = 0;
        // Strips the prefix shared with the previous full name, not its shortened text: "ab1" then
        // "ab2" shows "2".
        while (common < name.size() && common < previous.size() && name[common] == previous[common])
            common++;
        previous = name;
        MenuEntry e{a, name.substr(common), 0, 0, 0};
        e.w = width(e.text.c_str());
        // An entry that starts a line never wraps, even when wider than the column. In a column of
        // 60, widths 30, 20 and 10 put the third at x 58, so it moves down.
        if (x > x0 && x + e.w > x0 + columnwidth)
            x = x0, y += lineheight;
        e.x = x, e.y = y;
        x += e.w + 4;
        menu.push_back(std::move(e));
    }
    return menu;
}

int scatter_menuhit(const std::vector<MenuEntry>& menu, int lineheight, int x, int y)
{
    for (size_t i = 0; i < menu.size(); i++) {
        const MenuEntry& e = menu[i];
        // A repeated name leaves an empty text, so at least one pixel stays clickable.
        if (x >= e.x && x < e.x + std::max(e.w, 1) && y >= e.y && y < e.y + lineheight)
            return (int)i;
    }
    return -1;
}
