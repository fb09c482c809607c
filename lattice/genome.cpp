// Genome: named integer levels with '#' metadata, its text and binary forms.
#include "lattice/genome.h"

#include "core/numbers.h"
#include "core/strings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <strings.h>

namespace {

// Indexed by digit count. 10^9 is the last power of ten that fits an int32.
const int32_t powers[GENOME_MAX_DIGITS + 1] = {1, 10, 100, 1000, 10000, 100000,
                                               1000000, 10000000, 100000000, 1000000000};

// Gives the key form used by the stored names and both indexes, so lookups ignore case.
std::string lowered(const char* name)
{
    std::string s(name);
    for (char& c : s)
        c = lc(c);
    return s;
}

// Metadata passes unchanged; other values are held to 0..max level. With 3 digits, 1200 becomes
// 999 and -5 becomes 0.
int32_t clampordinary(const Genome* g, const char* name, int32_t value)
{
    if (genomeismeta(name))
        return value;
    if (value < 0)
        return 0;
    return std::min(value, Genome_maxlevel(g));
}

// "%d" of a value text: optional white space and sign, then digits; false when no digit.
// Values beyond the int32 range saturate.
bool readint(const char* begin, const char* end, int32_t* out)
{
    const char* p = begin;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9')
        return false;
    int64_t v = 0;
    // Stopping one above INT32_MAX keeps v * 10 far inside int64, yet still lets a negated value
    // reach INT32_MIN exactly. Text after the digits is ignored, so "12ab" reads as 12.
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        v = std::min<int64_t>(v * 10 + (*p - '0'), (int64_t)INT32_MAX + 1);
    if (negative)
        v = -v;
    *out = (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
    return true;
}

// Lowest byte first whatever the host's byte order; getint32 reads the same layout.
void putint32(std::string* out, int32_t v)
{
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; i++)
        out->push_back((char)((u >> (8 * i)) & 0xff));
}

bool getint32(const char* data, size_t size, size_t* pos, int32_t* v)
{
    // Testing size first keeps size - 4 from wrapping round. The position moves only when all four
    // bytes are there.
    if (size < 4 || *pos > size - 4)
        return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; i++)
        u |= (uint32_t)(unsigned char)data[*pos + i] << (8 * i);
    *pos += 4;
    *v = (int32_t)u;
    return true;
}

} // namespace

int32_t genomepower(int k)
{
    return powers[std::clamp(k, 0, (int)GENOME_MAX_DIGITS)];
}

int32_t Genome_maxlevel(const Genome* g)
{
    // With 3 digits this is 999; with 0 digits it is 0, which Genome_getreal has to handle.
    return genomepower(g->digits) - 1;
}

void Genome_init(Genome* g)
{
    *g = Genome();
}

namespace {

// Below this many entries a search is cheaper than an index.
constexpr int32_t GENOME_INDEXFROM = 32;

// Needed after any change that moves or removes entries, because the index holds positions.
// Appending needs no drop: Genome_find indexes the new tail when it is next asked.
void dropindex(Genome* g)
{
    g->index.clear();
    g->indexed = 0;
}

} // namespace

void Genome_free(Genome* g)
{
    g->names.clear();
    dropindex(g);
    g->names.shrink_to_fit();
    g->values.clear();
    g->values.shrink_to_fit();
    g->count = 0;
}

// Appends without clamping or looking for the name, so callers wanting one entry per name go
// through Genome_set. The result is the entry's position, which holds until a removal or a sort.
int Genome_add(Genome* g, const char* name, int32_t value)
{
    // Genome_read marks "no genome" with a count of -1; the first entry added turns that into an
    // ordinary genome.
    if (g->count < 0)
        g->count = 0;
    g->names.push_back(lowered(name));
    g->values.push_back(value);
    return g->count++;
}

// Scans short genomes and otherwise uses an index built on demand. The index is filled even
// through a const pointer, so simultaneous finds on one larger genome need a lock.
int Genome_find(const Genome* g, const char* name)
{
    if (g->count < GENOME_INDEXFROM) {
        for (int i = 0; i < g->count; i++)
            if (strsamei(g->names[i].c_str(), name))
                return i;
        return -1;
    }
    // The index covers positions that are gone, so it is rebuilt from the start.
    if (g->indexed > g->count)
        dropindex(const_cast<Genome*>(g));
    for (; g->indexed < g->count; g->indexed++)
        g->index.emplace(lowered(g->names[(size_t)g->indexed].c_str()), g->indexed);
    auto it = g->index.find(lowered(name));
    if (it == g->index.end())
        return -1;
    // Names are only ever changed here, so the entry is the one indexed; checked anyway.
    if (it->second < g->count && strsamei(g->names[(size_t)it->second].c_str(), name))
        return it->second;
    // The index disagrees with the names: discard it and search again with a fresh one.
    dropindex(const_cast<Genome*>(g));
    return Genome_find(g, name);
}

int Genome_set(Genome* g, const char* name, int32_t value)
{
    value = clampordinary(g, name, value);
    int i = Genome_find(g, name);
    if (i < 0)
        return Genome_add(g, name, value);
    g->values[i] = value;
    return i;
}

int32_t Genome_clamp(const Genome* g, const char* name, int32_t value)
{
    return clampordinary(g, name, value);
}

// Notes where each name stands now, for many sets in a row. The result keeps the pointer g, so the
// genome must outlive it, and entries must not be removed, sorted or added by other means while it
// is in use.
GenomeIndex GenomeIndex_make(Genome* g)
{
    GenomeIndex index{g, {}};
    for (int i = 0; i < g->count; i++)
        index.at.emplace(lowered(g->names[(size_t)i].c_str()), i);
    return index;
}

int GenomeIndex_set(GenomeIndex* index, const char* name, int32_t value)
{
    Genome* g = index->g;
    value = clampordinary(g, name, value);
    std::string key = lowered(name);
    auto it = index->at.find(key);
    if (it != index->at.end()) {
        g->values[(size_t)it->second] = value;
        return it->second;
    }
    int i = Genome_add(g, name, value);
    // Recording the new position lets a later set of the same name overwrite this entry instead of
    // adding a second one.
    index->at.emplace(std::move(key), i);
    return i;
}

// Fills the gap with the last entry, so order is not kept: removing b from a, b, c, d leaves a, d,
// c. Returns 0, or -1 when the name is absent.
int Genome_remove(Genome* g, const char* name)
{
    for (int i = g->count - 1; i >= 0; i--) {
        if (!strsamei(g->names[i].c_str(), name))
            continue;
        int last = g->count - 1;
        if (i != last) {
            g->names[i] = std::move(g->names[last]);
            g->values[i] = g->values[last];
        }
        g->names.pop_back();
        g->values.pop_back();
        g->count--;
        // The moved entry has a new position, so indexed positions no longer hold.
        dropindex(g);
        return 0;
    }
    return -1;
}

// Returns -1 when absent, but metadata may itself hold -1; Genome_has tells the two apart.
int32_t Genome_get(const Genome* g, const char* name)
{
    int i = Genome_find(g, name);
    return i < 0 ? -1 : g->values[i];
}

bool Genome_has(const Genome* g, const char* name)
{
    return Genome_find(g, name) >= 0;
}

// Maps level 0 to lo and the top level to hi. An absent name is given a random level, which is
// stored so that later calls give the same number.
double Genome_getreal(Genome* g, const char* name, double lo, double hi)
{
    int i = Genome_find(g, name);
    int32_t v;
    if (i >= 0)
        v = g->values[i];
    else {
        v = rnd(genomepower(g->digits));
        Genome_set(g, name, v);
    }
    int32_t top = Genome_maxlevel(g);
    // A top level of 0 would divide by zero below.
    if (top <= 0)
        return lo;
    return lo + (double)v / top * (hi - lo);
}

// Rounds to the nearest level, the reverse of Genome_getreal. With 3 digits and a range of 0 to
// 10, 2.5 gives 249.75, stored as 250 and read back as about 2.5025. The clamp comes before the
// cast because converting an out-of-range double to int32 is undefined; Genome_set then brings
// ordinary names into range.
void Genome_setreal(Genome* g, const char* name, double x, double lo, double hi)
{
    int32_t top = Genome_maxlevel(g);
    double v = std::floor((x - lo) / (hi - lo) * top + 0.5);
    // An empty range or a non-finite x has no nearest level: take the range's end.
    int32_t level = std::isnan(v) ? 0 : (int32_t)std::clamp(v, -1.0, (double)top + 1);
    Genome_set(g, name, level);
}

Genome Genome_parse(const char* text, bool includemeta)
{
    Genome g;
    const char* entry = text;   // first character of the current entry
    const char* equals = nullptr; // its first '=', if seen
    for (const char* p = text; *p; p++) {
        if (*p == '=' && !equals)
            equals = p;
        // Only a ';' after an '=' ends an entry, so a last entry without its ';' is not taken.
        if (*p != ';' || !equals)
            continue;
        // The entry [entry, p) ends here; malformed ones (no name, no number) are skipped.
        std::string name(entry, equals);
        int32_t value;
        bool wanted = !name.empty() && (includemeta || !genomeismeta(name.c_str()));
        if (wanted && readint(equals + 1, p, &value))
            Genome_add(&g, name.c_str(), clampordinary(&g, name.c_str(), value));
        entry = p + 1;
        equals = nullptr;
    }
    return g;
}

std::string Genome_text(const Genome* g)
{
    std::string s;
    for (int i = 0; i < g->count; i++) {
        s += g->names[i];
        s += '=';
        int32_t v = g->values[i];
        if (genomeismeta(g->names[i].c_str()))
            s += std::to_string(v);
        else {
            if (v < 0)
                v = 0;
            // Pads with zeros to the genome's digit count: 7 with 3 digits is written "007".
            for (int k = g->digits - 1; k >= 0; k--)
                s += (char)('0' + v / genomepower(k) % 10);
        }
        s += ';';
    }
    return s;
}

// Ignores order and letter case and does not compare digit counts. It relies on names being
// distinct: with equal counts, finding each entry of a in b then covers b too.
bool Genome_equal(const Genome* a, const Genome* b)
{
    if (a->count != b->count)
        return false;
    for (int i = 0; i < a->count; i++) {
        bool found = false;
        for (int j = 0; j < b->count && !found; j++)
            found = a->values[i] == b->values[j] && strsamei(a->names[i].c_str(), b->names[j].c_str());
        if (!found)
            return false;
    }
    return true;
}

void Genome_dropmeta(Genome* g)
{
    for (int i = 0; i < g->count;) {
        if (genomeismeta(g->names[i].c_str())) {
            std::string name = g->names[i];
            // The last entry may now stand at i, so i is not advanced and that entry is tested
            // next.
            Genome_remove(g, name.c_str());
        } else
            i++;
    }
}

Genome Genome_copy(const Genome* g)
{
    return *g;
}

void Genome_sortbyname(Genome* g)
{
    // Also keeps a negative count from being used as a vector size.
    if (g->count <= 1)
        return;
    // Sorting positions rather than names lets names and values be rearranged by the same order.
    std::vector<int> order(g->count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [g](int a, int b) {
        return strcasecmp(g->names[a].c_str(), g->names[b].c_str()) < 0;
    });
    std::vector<std::string> names(g->count);
    std::vector<int32_t> values(g->count);
    for (int i = 0; i < g->count; i++) {
        names[i] = std::move(g->names[order[i]]);
        values[i] = g->values[order[i]];
    }
    g->names = std::move(names);
    g->values = std::move(values);
    dropindex(g);
}

// Layout: count, digits, then for each entry the name, a zero byte and the value. One entry "ab"
// takes 8 + 3 + 4 = 15 bytes. A negative count writes the two header numbers only.
void Genome_write(const Genome* g, std::string* out)
{
    int32_t n = std::max(g->count, (int32_t)0);
    putint32(out, g->count);
    putint32(out, g->digits);
    for (int i = 0; i < n; i++) {
        out->append(g->names[i]);
        out->push_back('\0');
        putint32(out, g->values[i]);
    }
}

// Advances *pos only on success; a failed read leaves g freshly initialised.
bool Genome_read(Genome* g, const char* data, size_t size, size_t* pos)
{
    Genome_init(g);
    int32_t count, digits;
    size_t p = *pos;
    if (!getint32(data, size, &p, &count) || !getint32(data, size, &p, &digits))
        return false;
    if (digits < 1 || digits > GENOME_MAX_DIGITS)
        return false;
    // Must precede the entries, since Genome_set clamps by the digit count.
    g->digits = digits;
    if (count < 0) { // a record that holds no genome
        g->count = -1;
        *pos = p;
        return true;
    }
    for (int32_t i = 0; i < count; i++) {
        const char* name = data + p;
        // The test of p keeps size - p from wrapping; a name without its zero byte inside the data
        // fails the read.
        const void* nul = p < size ? memchr(name, 0, size - p) : nullptr;
        int32_t value;
        if (!nul) {
            Genome_init(g);
            return false;
        }
        p = (const char*)nul - data + 1;
        if (!getint32(data, size, &p, &value)) {
            Genome_init(g);
            return false;
        }
        // Repeated names merge into one entry holding the last value, so the final count can be
        // below the recorded one.
        Genome_set(g, name, value);
    }
    *pos = p;
    return true;
}
