// Component parameter graphs (key L): the numeric attributes of the machine's
// elements along the beamline, with the bunch's position marked.
//
// Graph k is toggled with numpad k. The graphs are the attributes that most
// elements carry (a solenoid channel gives Radius, Field, Length, ...), each value
// held over its element's span: arc position (modes 1 and 2) or element order
// (mode 3, where short elements keep their width).
#include "display/simdisplay.h"

#include "display/font.h"
#include "display/format.h"
#include "display/textlayout.h"
#include "display/window.h"
#include "lattice/cell.h"
#include "tracking/particle.h"
#include "tracking/simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

enum { GRAPHS_MAX = 10 };

// Attributes that place an element rather than describe it.
bool placementattr(const std::string& name)
{
    static const char* const names[] = {"X",     "Y",     "Z",     "Xhere", "Yhere", "Zhere",
                                        "rotXY", "rotYZ", "rotZX", "Xflip", "Yflip", "Zflip"};
    for (const char* n : names)
        if (strcasecmp(n, name.c_str()) == 0)
            return true;
    return false;
}

// The elements of the tree in beam order.
void elementsof(const Cell* c, std::vector<const Cell*>& out)
{
    if (!c)
        return;
    if (c->kind == CELL_ELEMENT) {
        out.push_back(c);
        return;
    }
    for (const Cell* ch : c->children)
        elementsof(ch, out);
}

// Bright colours that stand apart on the dark view, one per graph.
int graphcolour(int k)
{
    static const int colours[GRAPHS_MAX] = {0x33CCFF, 0xFFCC33, 0x66FF66, 0xFF6666, 0xCC99FF,
                                            0xFFFFFF, 0x33FFCC, 0xFF99CC, 0x99CCFF, 0xCCCC66};
    return colours[((k % GRAPHS_MAX) + GRAPHS_MAX) % GRAPHS_MAX];
}

// A value label of at most about eight characters (attributes are in SI units,
// from picojoules to kilometres).
double shortlabel(double v, char* text, double step)
{
    double r = roundlabel(v, text, step);
    if (strlen(text) > 8)
        snprintf(text, 100, "%.3g", r);
    return r;
}

// The bunch's place along the beamline: the arc position (or element order, byorder)
// of the mean active particle, within the top-level cell most of them are in;
// false without active particles.
bool bunchplace(const Simulation* sim, const std::vector<const Cell*>& elements, bool byorder, double* where)
{
    const Cell* machine = sim->machine;
    std::vector<int> count(machine->children.size(), 0);
    double mean[3] = {0, 0, 0};
    size_t n = 0;
    for (const Particle& p : sim->particles.records) {
        if (p.state != PARTICLE_ACTIVE)
            continue;
        mean[0] += p.x, mean[1] += p.y, mean[2] += p.z;
        n++;
        if (p.cellindex >= 0 && (size_t)p.cellindex < count.size())
            count[(size_t)p.cellindex]++;
    }
    if (n == 0)
        return false;
    size_t cell = (size_t)(std::max_element(count.begin(), count.end()) - count.begin());
    if (count.empty() || count[cell] == 0)
        return false;
    const Cell* c = machine->children[cell];
    const Frame& f = c->rt.entry;
    Vec axis = Mat_col(f.m, 2);
    double along = (mean[0] / n - f.pos.x) * axis.x + (mean[1] / n - f.pos.y) * axis.y + (mean[2] / n - f.pos.z) * axis.z;
    double length = std::max(0.0, Cell_length(c));
    along = std::clamp(along, 0.0, length);
    if (!byorder) {
        *where = c->rt.s + along;
        return true;
    }
    // Element order: the first element of that cell, plus the share travelled through it.
    std::vector<const Cell*> inside;
    elementsof(c, inside);
    for (size_t i = 0; i < elements.size(); i++)
        if (!inside.empty() && elements[i] == inside.front()) {
            *where = (double)i + (length > 0 ? along / length : 0) * (double)inside.size();
            return true;
        }
    return false;
}

// Axis of the graphs' common horizontal coordinate.
Scale spanscale(const std::vector<ParamGraph>& graphs, bool byorder)
{
    Scale s;
    s.min = 1e300, s.max = -1e300;
    for (const ParamGraph& g : graphs)
        for (size_t i = 0; i < g.from.size(); i++)
            s.min = std::min(s.min, g.from[i]), s.max = std::max(s.max, g.to[i]);
    if (!(s.max > s.min))
        s.min = 0, s.max = 1;
    s.format = byorder ? roundlabel : metreslabel;
    s.title = byorder ? "Element" : "Arc position";
    return s;
}

struct Box {
    double a, b, c, d; // left, right, top, bottom
    double x(const Scale& s, double v) const { return a + (v - s.min) / (s.max - s.min) * (b - a); }
    double y(double lo, double hi, double v) const { return d - (v - lo) / (hi - lo) * (d - c); }
};

// One graph's steps inside the box, each value held over its span.
void drawsteps(const ParamGraph& g, const Box& box, const Scale& sx, double lo, double hi, int colour)
{
    for (size_t i = 0; i < g.value.size(); i++) {
        double x0 = box.x(sx, g.from[i]), x1 = box.x(sx, g.to[i]), y = box.y(lo, hi, g.value[i]);
        if (x1 - x0 < 1) { // an element without length: a short mark
            drawline(x0, y - 2, x0, y + 2, colour);
            continue;
        }
        drawline(x0, y, x1, y, colour);
        if (i + 1 < g.value.size() && std::fabs(g.from[i + 1] - g.to[i]) < 1e-9)
            drawline(x1, y, x1, box.y(lo, hi, g.value[i + 1]), colour);
    }
}

void drawbunch(const Box& box, const Scale& sx, double where)
{
    if (where < sx.min || where > sx.max)
        return;
    double x = box.x(sx, where);
    drawline(x, box.c, x, box.d, 0x666666);
}

} // namespace

std::vector<ParamGraph> paramgraphs(const Cell* machine, bool byorder)
{
    std::vector<const Cell*> elements;
    elementsof(machine, elements);
    // Attribute names by how many elements carry them, then by first appearance.
    std::vector<std::pair<std::string, int>> names;
    for (const Cell* e : elements)
        for (const CellAttr& a : e->attrs) {
            if (a.type != ATTR_NUM || placementattr(a.name) || !std::isfinite(a.num))
                continue;
            auto it = std::find_if(names.begin(), names.end(),
                                   [&](const auto& n) { return strcasecmp(n.first.c_str(), a.name.c_str()) == 0; });
            if (it == names.end())
                names.push_back({a.name, 1});
            else
                it->second++;
        }
    std::vector<std::pair<std::string, int>> chosen = names;
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (chosen.size() > GRAPHS_MAX)
        chosen.resize(GRAPHS_MAX);
    std::vector<ParamGraph> graphs;
    for (const auto& n : names) // numbered in order of first appearance
        if (std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) { return c.first == n.first; }))
            graphs.push_back(ParamGraph{n.first, {}, {}, {}, 0, 0});
    for (ParamGraph& g : graphs) {
        g.lo = 1e300, g.hi = -1e300;
        for (size_t i = 0; i < elements.size(); i++) {
            const Cell* e = elements[i];
            if (Cell_attrtype(e, g.name.c_str()) != ATTR_NUM)
                continue;
            double v = Cell_getnum(e, g.name.c_str());
            if (!std::isfinite(v))
                continue;
            double from = byorder ? (double)i : e->rt.s;
            double to = byorder ? (double)i + 1 : e->rt.s + std::max(0.0, Cell_length(e));
            g.from.push_back(from);
            g.to.push_back(to);
            g.value.push_back(v);
            g.lo = std::min(g.lo, v), g.hi = std::max(g.hi, v);
        }
        if (!(g.hi > g.lo)) { // one value: a range around it
            double d = g.value.empty() ? 1 : (g.lo != 0 ? 0.1 * std::fabs(g.lo) : 1);
            if (g.value.empty())
                g.lo = 0;
            g.lo -= d, g.hi = g.lo + 2 * d;
        }
    }
    return graphs;
}

void drawparamgraphs(const Simulation* sim, int mode, uint32_t shown, int left, int top, int right, int bottom,
                     TextLayout* layout)
{
    if (!sim || !sim->machine || mode < 1 || mode > 3)
        return;
    bool byorder = mode == 3;
    std::vector<ParamGraph> all = paramgraphs(sim->machine, byorder);
    std::vector<int> ks; // the shown graphs' numbers
    for (int k = 0; k < (int)all.size(); k++)
        if (shown & (1u << k))
            ks.push_back(k);
    selectfont("small");
    int L = lineh, labelw = textwidth("-8.88e-88") + 2 * charw;
    double width = right - left - 5 * labelw / 3;
    Box whole{(double)left + labelw, (double)right - 2 * labelw / 3, (double)top, (double)bottom - axisbelow(width)};
    if (ks.empty() || whole.b - whole.a < 4 * labelw || whole.d - whole.c < 3 * L) {
        TextLayout_place(layout, left + labelw, top, ks.empty() && !all.empty() ? "Parameter graphs: numpad 0-9 to show"
                                                                                 : "Parameter graphs: no room",
                         0x999999, L);
        return;
    }
    std::vector<const Cell*> elements;
    elementsof(sim->machine, elements);
    double where = 0;
    bool bunch = bunchplace(sim, elements, byorder, &where);
    Scale sx = spanscale(all, byorder);
    selectfont("small");
    sx.titley = axistitlebelow(whole.b - whole.a);
    int xspacing = (int)axisspacing(sx, whole.b - whole.a, 50);
    if (mode == 2) {
        // Every shown graph over the others, each on its own range; a key of ranges.
        Box box{whole.a, whole.b, whole.c + L, whole.d};
        for (int k : ks)
            drawsteps(all[(size_t)k], box, sx, all[(size_t)k].lo, all[(size_t)k].hi, graphcolour(k));
        if (bunch)
            drawbunch(box, sx, where);
        drawaxis(sx, box.a, box.d, box.b, box.d, xspacing, "small", 0xA0A0A0);
        Scale unit;
        drawaxis(unit, box.a, box.d, box.a, box.c, 0, "small", 0xA0A0A0);
        int y = (int)whole.c;
        selectfont("small");
        for (int k : ks) {
            const ParamGraph& g = all[(size_t)k];
            char text[200];
            snprintf(text, sizeof text, "%d: %s %.4g .. %.4g", k, g.name.c_str(), g.lo, g.hi);
            y = TextLayout_place(layout, (int)box.b - textwidth(text), y, text, graphcolour(k), L).y + L;
        }
        TextLayout_reserve(layout, left, top, right - left, bottom - top);
        return;
    }
    // One strip per shown graph, as many as have room for a title and two labels.
    int strips = std::min((int)ks.size(), std::max(1, (int)((whole.d - whole.c) / (4 * L))));
    double h = (whole.d - whole.c) / strips;
    for (int i = 0; i < strips; i++) {
        const ParamGraph& g = all[(size_t)ks[(size_t)i]];
        int colour = graphcolour(ks[(size_t)i]);
        Box box{whole.a, whole.b, whole.c + i * h + L, whole.c + (i + 1) * h - L / 2};
        char title[200];
        snprintf(title, sizeof title, "%d: %s", ks[(size_t)i], g.name.c_str());
        selectfont("small");
        TextLayout_place(layout, (int)box.a, (int)(box.c - L), title, colour, 0);
        Scale sy;
        sy.min = g.lo, sy.max = g.hi;
        sy.format = shortlabel;
        drawsteps(g, box, sx, g.lo, g.hi, colour);
        if (bunch)
            drawbunch(box, sx, where);
        drawaxis(sy, box.a, box.d, box.a, box.c, std::max((box.d - box.c) / 3, 1.5 * L), "small", 0xA0A0A0);
        drawline(box.a, box.d, box.b, box.d, 0x606060);
    }
    Box last{whole.a, whole.b, whole.c, whole.c + strips * h - L / 2};
    drawaxis(sx, last.a, last.d, last.b, last.d, xspacing, "small", 0xA0A0A0);
    TextLayout_reserve(layout, left, top, right - left, bottom - top);
}
