// Genome levels for overridden attributes. The lattice is read three more times
// with probe genomes (every level 0; every level at its top; entry i at level i + 1),
// which tells, for every numeric attribute, whether a range of the genome sets it,
// the range's ends and which entry it is. Probe genomes are complete, so the reads
// draw no random numbers.
#include "client/paramoverride.h"

#include "core/messages.h"
#include "core/strings.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct CellOwner {
    void operator()(Cell* c) const { Cell_free(c, false); }
};
using OwnedCell = std::unique_ptr<Cell, CellOwner>;

// Depth first, the first cell of that name (ASCII case ignored), as the builder finds it.
const Cell* firstnamed(const Cell* cell, const char* name)
{
    if (!cell)
        return nullptr;
    if (strsamei(cell->name.c_str(), name))
        return cell;
    for (const Cell* c : cell->children)
        if (const Cell* f = firstnamed(c, name))
            return f;
    return nullptr;
}

// The lattice read with every ordinary entry of g at the level that level(i) gives.
OwnedCell probe(const char* lattice, const Genome& g, int32_t (*level)(int i, int32_t top))
{
    Genome p = Genome_copy(&g);
    Genome_dropmeta(&p);
    int32_t top = Genome_maxlevel(&p);
    for (int i = 0; i < p.count; i++)
        p.values[(size_t)i] = level(i, top);
    return OwnedCell(Lattice_load(lattice, &p, false, nullptr));
}

bool isat(const char* p, const char* word)
{
    for (; *word; p++, word++)
        if (lc(*p) != *word)
            return false;
    return true;
}

} // namespace

std::vector<ParamSetting> cellparamsettings(const char* cmdline)
{
    std::vector<ParamSetting> out;
    if (!cmdline)
        return out;
    for (const char* p = cmdline; *p; p++) {
        if (!isat(p, "-param:"))
            continue;
        const char* from = p + 7;
        const char* to = from;
        while (*to && !isspace((unsigned char)*to))
            to++;
        std::string text(from, (size_t)(to - from));
        size_t eq = text.find('='), dot = text.find('.');
        if (eq == std::string::npos || dot == std::string::npos || dot > eq)
            continue;
        std::string value = text.substr(eq + 1);
        if (!value.empty() && (value[0] == '\'' || value[0] == '"'))
            continue;
        ParamSetting setting{text, text.substr(0, dot), text.substr(dot + 1, eq - dot - 1), strtod(value.c_str(), nullptr)};
        // The builder applies the settings in order: the last one of an attribute is what was built.
        std::erase_if(out, [&](const ParamSetting& o) {
            return strsamei(o.cell.c_str(), setting.cell.c_str()) && strsamei(o.attr.c_str(), setting.attr.c_str());
        });
        out.push_back(setting);
    }
    return out;
}

int paramlevel(double x, double lo, double hi, int32_t maxlevel)
{
    if (!(hi != lo) || !std::isfinite(x) || maxlevel < 1)
        return -1;
    double v = (x - lo) / (hi - lo) * maxlevel;
    if (!(v >= -0.5 && v <= maxlevel + 0.5))
        return -1;
    long level = std::lround(v);
    return (int)std::clamp(level, 0L, (long)maxlevel);
}

bool fitparamoverrides(const char* lattice, Genome* g, const char* cmdline)
{
    std::vector<ParamSetting> settings = cellparamsettings(cmdline);
    if (settings.empty() || g->count <= 0)
        return true;
    OwnedCell low = probe(lattice, *g, [](int, int32_t) { return (int32_t)0; });
    OwnedCell high = probe(lattice, *g, [](int, int32_t top) { return top; });
    OwnedCell which = probe(lattice, *g, [](int i, int32_t top) { return std::min(top, (int32_t)i + 1); });
    if (!low || !high || !which)
        return true;
    // Entries of the probe genomes in order: the ordinary entries of g.
    std::vector<int> ordinary;
    for (int i = 0; i < g->count; i++)
        if (!genomeismeta(g->names[(size_t)i].c_str()))
            ordinary.push_back(i);
    int32_t top = Genome_maxlevel(g);
    bool record = true;
    for (const ParamSetting& s : settings) {
        const Cell* a = firstnamed(low.get(), s.cell.c_str());
        const Cell* b = firstnamed(high.get(), s.cell.c_str());
        const Cell* c = firstnamed(which.get(), s.cell.c_str());
        if (!a || !b || !c || Cell_attrtype(a, s.attr.c_str()) != ATTR_NUM)
            continue;
        double lo = Cell_getnum(a, s.attr.c_str()), hi = Cell_getnum(b, s.attr.c_str());
        if (lo == hi)
            continue; // the genome does not set it
        double index = (Cell_getnum(c, s.attr.c_str()) - lo) / (hi - lo) * top - 1;
        long entry = std::lround(index);
        bool single = std::fabs(index - (double)entry) < 1e-6 && entry >= 0 && entry < (long)ordinary.size() &&
                      (long)ordinary.size() < top;
        int level = single ? paramlevel(s.value, lo, hi, top) : -1;
        if (level < 0) {
            if (single)
                printmessagef("[WARNING] -param:%s lies outside the range %g to %g of genome parameter %s: "
                              "this run will not be recorded",
                              s.text.c_str(), lo, hi, g->names[(size_t)ordinary[(size_t)entry]].c_str());
            else
                printmessagef("[WARNING] -param:%s overrides an attribute that the genome sets other than through "
                              "one range: this run will not be recorded",
                              s.text.c_str());
            record = false;
            continue;
        }
        const std::string& name = g->names[(size_t)ordinary[(size_t)entry]];
        g->values[(size_t)ordinary[(size_t)entry]] = level;
        printmessagef("-param:%s overrides genome parameter %s: the result is recorded with its level %d",
                      s.text.c_str(), name.c_str(), level);
    }
    return record;
}
