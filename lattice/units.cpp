// Unit table, metric prefixes, unit texts and the number-with-unit reader.
#include "lattice/units.h"

#include "core/messages.h"
#include "core/strings.h"
#include "lattice/latticefile_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lookups return 0 for "no such row", so no row may hold the value 0. The list must fill all
// UNIT_TABLE_ROWS entries, since a missing row would be left with a null name.
const UnitRow TABLE[UNIT_TABLE_ROWS] = {
    {"c", CLIGHT},
    {"eV", ELECTRONVOLT},
    {"m", 1},
    {"kg", 1},
    {"s", 1},
    {"V", 1},
    {"C", 1},
    {"T", 1},
    {"Hz", 1},
    {"g", 0.001},
    {"Gauss", 0.0001},
    {"m_e", ELECTRON_MASS},
    {"m_p", PROTON_MASS},
    {"in", 0.0254},
    {"ft", 0.3048},
    {"\xB0", DEGREE},
    {"rad", 1},
    {"%", 0.01},
    {"\x89", 0.001},
};

// Case-insensitive scan from the last candidate to the first, stopping at the
// second match; ties broken by an exact comparison, again from the last.
template <class Equal, class Exact>
int matchlast(int n, Equal equali, Exact exact)
{
    int found = -1, matches = 0;
    for (int i = n - 1; i >= 0 && matches < 2; i--)
        if (equali(i)) {
            found = i;
            matches++;
        }
    // A single match is accepted whatever its case. On a tie the candidate in found is dropped, as
    // only an exact match may decide.
    if (matches < 2)
        return found;
    for (int i = n - 1; i >= 0; i--)
        if (exact(i))
            return i;
    return -1;
}

} // namespace

const char UNIT_PREFIXES[] = "a..f..p..n..u..mcd.Dhk..M..G..T..P..E";

const UnitRow* unittable()
{
    return TABLE;
}

double unitlookup(const char* name)
{
    if (!name)
        return 0;
    // Lattice files written on Linux carry the UTF-8 forms of the two signs.
    if (strcmp(name, "\xC2\xB0") == 0)
        name = "\xB0";
    else if (strcmp(name, "\xE2\x80\xB0") == 0)
        name = "\x89";
    // "c" matches both the "c" and "C" rows when case is ignored, so the exact comparison decides
    // and returns CLIGHT.
    int i = matchlast(
        UNIT_TABLE_ROWS, [&](int k) { return strsamei(TABLE[k].name, name); },
        [&](int k) { return strcmp(TABLE[k].name, name) == 0; });
    return i < 0 ? 0 : TABLE[i].value;
}

double unitprefix(char c)
{
    // Dots fill the unused slots of UNIT_PREFIXES, so without this test a dot would match one of
    // them and return its power.
    if (c == '.')
        return 0;
    // The terminating NUL is not a slot. 'M' matches slots 24 and 15, and the exact pass picks 24,
    // which is 1e6.
    const int n = (int)sizeof UNIT_PREFIXES - 1;
    int i = matchlast(
        n, [&](int k) { return lc(UNIT_PREFIXES[k]) == lc(c); }, [&](int k) { return UNIT_PREFIXES[k] == c; });
    static const double POWERS[] = {1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,
                                    1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1,     1e1,
                                    1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,
                                    1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18};
    static_assert(sizeof POWERS / sizeof POWERS[0] == sizeof UNIT_PREFIXES - 1, "one power per prefix slot");
    return i < 0 ? 0 : POWERS[i];
}

double unit(const char* text)
{
    if (!text)
        text = "";
    if (const char* slash = strchr(text, '/')) {
        std::string left(text, (size_t)(slash - text));
        return unit(left.c_str()) / unit(slash + 1);
    }
    // The whole text is tried before any prefix is split off, so "ft" is the foot and not
    // femto-tesla.
    double v = unitlookup(text);
    if (v != 0)
        return v;
    // This must come before the prefix step, which would otherwise read past the end of an empty
    // string.
    if (!*text) {
        latticewarning("[WARNING] Called unit(\"\") with empty string, returning zero!");
        return 0;
    }
    // "mm" is no table name, so it becomes prefix 'm' times "m", or 0.001.
    v = unitlookup(text + 1);
    if (v != 0)
        return unitprefix(text[0]) * v;
    latticewarning(std::string("[WARNING] Unknown unit '") + text + "', assuming unity");
    return 1;
}

bool isunitchar(char c)
{
    // NUL has to be refused because the scanning loops rely on it to stop at the end of the text.
    // '/' is accepted, so "m/s" is one run.
    switch (c) {
    case '\0':
    case ' ':
    case '"':
    case '#':
    case '\'':
    case ',':
    case '-':
    case '.':
    case ']':
        return false;
    default:
        return !(c >= '0' && c <= '9');
    }
}

namespace {

bool isdigitc(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the longest decimal floating-point prefix of s (0 when none).
size_t numberlength(const char* s)
{
    // Skipped white space counts toward the returned length, so callers can add it directly to the
    // start of the text.
    size_t i = 0;
    while (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))
        i++;
    if (s[i] == '+' || s[i] == '-')
        i++;
    size_t digits = 0;
    while (isdigitc(s[i])) {
        i++;
        digits++;
    }
    if (s[i] == '.') {
        size_t j = i + 1;
        size_t frac = 0;
        while (isdigitc(s[j])) {
            j++;
            frac++;
        }
        // "5." and ".5" are both numbers, but a point with no digit on either side is left unread.
        if (digits + frac > 0) {
            i = j;
            digits += frac;
        }
    }
    if (digits == 0)
        return 0;
    // The exponent is taken only if a digit follows, so "5eV" is 5 with unit "eV" while "5e3V" is
    // 5000 volts.
    if (s[i] == 'e' || s[i] == 'E') {
        size_t j = i + 1;
        if (s[j] == '+' || s[j] == '-')
            j++;
        if (isdigitc(s[j])) {
            while (isdigitc(s[j]))
                j++;
            i = j;
        }
    }
    return i;
}

} // namespace

const char* quantityend(const char* text)
{
    // This scan must stay in step with the one in readquantity. Unlike there, text must not be
    // null.
    const char* q = text + numberlength(text);
    while (isunitchar(*q))
        q++;
    return q;
}

double readquantity(const char* text, const char** end, const char* defaultunit)
{
    if (!text)
        text = "";
    size_t n = numberlength(text);
    double value = 0;
    if (n > 0) {
        // Only decimal forms reach strtod, so hexadecimal, "inf" and "nan" never convert.
        std::string number(text, n);
        value = strtod(number.c_str(), nullptr);
    }
    const char* p = text + n;
    const char* q = p;
    while (isunitchar(*q))
        q++;
    // A run directly behind the number overrides defaultunit. In "3 mm" the space ends the scan at
    // once, so the default applies and *end is left at the space.
    if (q > p) {
        std::string run(p, (size_t)(q - p));
        // The unit is looked up even when no number was read, so an unknown word still warns
        // although the result stays 0.
        value *= unit(run.c_str());
    } else if (defaultunit) {
        value *= unit(defaultunit);
    }
    if (end)
        *end = q;
    return value;
}
