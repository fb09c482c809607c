// Element statements 'NAME value value ...': formats (given, stored by name key or
// derived from the name), values (ranges through the genome, strings, numbers with
// default units), genome parameter names and the Cish variables of attributes.
#include "core/messages.h"
#include "core/strings.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "lattice/latticefile_internal.h"
#include "lattice/units.h"

#include <cstring>

namespace {

// Builds one element cell from one statement: the leading word names it, a format gives its type
// and the order of its attributes, and the rest of the text is read value by value against that
// format. Parser_element drives this, using a format held by the parser or one that derivedformat
// makes from the name. Each value goes into the cell and is then set as a Cish variable. A range
// is resolved through the genome under a name from genomeparamname, which depends on the format's
// other attributes, so editing a format can rename genome parameters.
bool isspace32(char c)
{
    return ubyte(c) >= 1 && ubyte(c) <= 32;
}
bool isletter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool startswithi(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (lc(text[i]) != lc(prefix[i]))
            return false;
    return true;
}

// Splits a blank-separated list into names and gives each an empty unit, because readers index
// names and units in parallel. Entry 0 is the type.
LatticeFormat formatof(const char* names)
{
    LatticeFormat f;
    char** words = explode(" ", names);
    for (int i = 0; i < explodesegs(words); i++) {
        f.names.push_back(words[i]);
        f.units.push_back("");
    }
    explodefree(words);
    return f;
}

// The variable an attribute value is published as: 'Q1.Length', or 'x' for a Value.
std::string varname(const std::string& cell, const std::string& attr)
{
    if (strsamei(attr.c_str(), "Value"))
        return cell;
    return cell + "." + attr;
}

void report(const Cell* c)
{
    // Attributes are listed from last to first, and those that are neither number nor string are
    // left out.
    std::string line = "Element " + c->name + " is of type " + c->type + ": ";
    char buf[64];
    for (size_t i = c->attrs.size(); i-- > 0;) {
        const CellAttr& a = c->attrs[i];
        if (a.type == ATTR_NUM) {
            snprintf(buf, sizeof buf, "%lg ", a.num);
            line += a.name + "=" + buf;
        } else if (a.type == ATTR_STR) {
            line += a.name + "=\"" + a.str + "\" ";
        }
    }
    parsereport("%s\n", line.c_str());
}

} // namespace

// ---- formats ----

LatticeFormat readformat(const char* text)
{
    // Entry 0 is the type and the others are attributes with an optional default unit. "Quadrupole
    // Length(m) Field / T" gives the names Quadrupole, Length, Field and the units "", "m", "T".
    LatticeFormat f;
    const char* s = text;
    for (;;) {
        while (isspace32(*s))
            s++;
        if (!*s)
            break;
        const char* w = s;
        // A character that is no word character becomes a name of its own, so every pass consumes
        // something and the loop ends.
        if (iswordchar(*s))
            while (iswordchar(*s))
                s++;
        else
            s++;
        std::string word(w, (size_t)(s - w));
        std::string unit;
        const char* back = s;
        while (isspace32(*s))
            s++;
        if (*s == '(' || *s == '/') {
            s++;
            while (isspace32(*s))
                s++;
            const char* u = s;
            // The unit ends only at a blank, a ')' or the end of the text, so "(T/m)" yields the
            // whole "T/m".
            while (*s && !isspace32(*s) && *s != ')')
                s++;
            unit.assign(u, (size_t)(s - u));
            while (isspace32(*s))
                s++;
            if (*s == ')')
                s++;
        } else {
            s = back;
        }
        f.names.push_back(word);
        f.units.push_back(unit);
    }
    return f;
}

// Units come out in parentheses whichever way they were written: "Field/T" becomes "Field(T)".
std::string formattext(const LatticeFormat& f)
{
    std::string out;
    for (size_t i = 0; i < f.names.size(); i++) {
        if (i > 0)
            out += ' ';
        out += f.names[i];
        if (!f.units[i].empty())
            out += "(" + f.units[i] + ")";
    }
    return out;
}

// The tests run in order and the first match wins. A leading O or D decides before all others, so
// "DQF1" is a drift; "HBF1" is a SectorBend, and an R anywhere in such a name makes it a
// RectangularBend.
LatticeFormat derivedformat(const char* name)
{
    std::string n;
    for (const char* s = name; *s; s++)
        n += uc(*s);
    auto has = [&](const char* part) { return n.find(part) != std::string::npos; };
    const char* magnet = " Length Field Angle Boundary Fringe";
    std::string f;
    if (!n.empty() && (n[0] == 'O' || n[0] == 'D'))
        f = "Drift Length";
    else if (has("QF") || has("QD"))
        f = std::string("Quadrupole") + magnet;
    else if (has("HBF") || has("HBD") || has("VBF") || has("VBD"))
        f = std::string(has("R") ? "RectangularBend" : "SectorBend") + magnet;
    else if (has("SEXT") || has("SKSE"))
        f = std::string("Sextupole") + magnet;
    else if (has("OCT") || has("SOCT") || has("SKO"))
        f = std::string("Octupole") + magnet;
    else if (has("MP") || has("SMP"))
        f = std::string("Multipole") + magnet;
    else if (has("FIT"))
        f = "FitPoint";
    else if (has("SOL"))
        f = "Solenoid Radius Field Length";
    else
        f = std::string("Unknown") + magnet;
    return formatof(f.c_str());
}

// ---- genome parameter names ----

std::string genomeparamname(const char* cell, const char* attr, const LatticeFormat& f)
{
    // Appends to the cell name the shortest start of the attribute that no other attribute of the
    // format shares. With Length, Field, Angle, Boundary and Fringe, Length of Q1 gives "Q1L";
    // Field gives "Q1Fi", since "F" also starts Fringe.
    if (strsamei(attr, "Value"))
        return cell;
    size_t found = f.names.size();
    size_t longest = 0;
    for (size_t i = 1; i < f.names.size(); i++) {
        if (found == f.names.size() && strsamei(f.names[i].c_str(), attr))
            found = i;
        longest = std::max(longest, f.names[i].size());
    }
    std::string a = attr;
    if (found == f.names.size())
        return cell + a;
    // No abbreviation reaches the attribute's full length; the full name comes from the last
    // return, also when another entry has the same name and no start can be unique.
    size_t limit = std::min(longest, a.size());
    for (size_t len = 1; len < limit; len++) {
        bool unique = true;
        for (size_t i = 1; i < f.names.size() && unique; i++) {
            if (i == found)
                continue;
            const std::string& other = f.names[i];
            // A shorter name is compared over its own length, so K blocks each abbreviation of K12
            // and the full "K12" is used.
            size_t n = std::min(len, other.size());
            if (other.compare(0, n, a, 0, n) == 0)
                unique = false;
        }
        if (unique)
            return cell + a.substr(0, len);
    }
    return cell + a;
}

// ---- element statements ----

Cell* Parser_element(Parser* p, const std::string& s)
{
    size_t w = 0;
    while (w < s.size() && iswordchar(s[w]))
        w++;
    std::string name = s.substr(0, w);
    Cell* c = Parser_newcell(p, CELL_ELEMENT, name.c_str());

    // The newest stored format is tried first. units[0] holds its name key, matched as a prefix
    // without regard to case; an empty key matches every name.
    for (size_t i = p->formats.size(); i-- > 0;) {
        if (startswithi(name, p->formats[i].units[0])) {
            p->format = p->formats[i];
            break;
        }
    }
    // With no key match, the format already in p->format stays in force; a format is derived only
    // when that one is empty.
    bool derived = p->format.names.empty();
    if (derived)
        p->format = derivedformat(name.c_str());
    const LatticeFormat& f = p->format;
    c->type = f.names[0];

    const char* text = s.c_str() + w;
    // Reading ends when the format or the text runs out: attributes without a value are not set,
    // and surplus values are ignored.
    for (size_t k = 1; k < f.names.size(); k++) {
        while (isspace32(*text))
            text++;
        if (!*text)
            break;
        const std::string& attr = f.names[k];
        const char* unit = f.units[k].empty() ? nullptr : f.units[k].c_str();
        char ch = *text;
        if (ch == '[') {
            // A unit glued to the closing ']' stands for both bounds ('[0.1 2]T'),
            // in place of the default unit; a bound's own unit still wins.
            const char* histart = quantityend(text + 1);
            if (*histart)
                histart++;
            const char* hiend = quantityend(histart);
            const char* after = *hiend ? hiend + 1 : hiend;
            std::string glued;
            if (*hiend == ']') {
                const char* q = after;
                while (isunitchar(*q))
                    q++;
                glued.assign(after, (size_t)(q - after));
            }
            const char* boundunit = glued.empty() ? unit : glued.c_str();
            double lo = readquantity(text + 1, nullptr, boundunit);
            double hi = readquantity(histart, nullptr, boundunit);
            text = after + glued.size();
            if (*hiend == ']' && *text && !isspace32(*text)) {
                const char* q = text;
                while (*q && !isspace32(*q))
                    q++;
                latticewarning("[WARNING] '" + strmessagesafe(std::string(text, (size_t)(q - text))) +
                               "' stands right after the range of " + name + " " + attr +
                               " and is no unit: a blank belongs between them");
            }
            // Distinct parameters count: a range read again and again names one.
            if (p->genome->count > p->genomestart + LATTICE_MAXRANGES)
                latticefatal("Lattice '" + strmessagesafe(p->name) + "' asks for more than " +
                             std::to_string(LATTICE_MAXRANGES) + " genome parameters");
            // The range itself is not stored, only a level under this name. At three digits, level
            // 500 in [0.1 2] gives 0.1 + 500 / 999 * 1.9, about 1.051. A repeated name reuses the
            // stored level, so elements of the same name and format vary together.
            std::string pname = genomeparamname(name.c_str(), attr.c_str(), f);
            Cell_setnum(c, attr.c_str(), Genome_getreal(p->genome, pname.c_str(), lo, hi));
        } else if (ch == '"' || ch == '\'') {
            // Either quote mark may delimit the string, and only the same mark closes it. Without
            // one, the string runs to the end of the statement.
            const char* start = ++text;
            while (*text && *text != ch)
                text++;
            Cell_setstr(c, attr.c_str(), std::string(start, (size_t)(text - start)).c_str());
            if (*text)
                text++;
        } else if (isletter(ch)) {
            const char* start = text;
            while (*text && !isspace32(*text))
                text++;
            Cell_setstr(c, attr.c_str(), std::string(start, (size_t)(text - start)).c_str());
        } else {
            // end starts at text, so a read that consumes nothing is noticed below and one
            // character is skipped. The attribute is still set and its place in the format used
            // up.
            const char* end = text;
            double v = readquantity(text, &end, unit);
            // Something that is neither number nor unit is stepped over.
            text = end > text ? end : text + 1;
            Cell_setnum(c, attr.c_str(), v);
        }
        // Set inside the loop, before the sign and twist changes below, which act on the cell
        // only.
        Cish_setvar(p->cish.get(), varname(name, attr).c_str(), Cish_number(Cell_getnum(c, attr.c_str())));
    }

    // Only a derived format brings these name rules; under a given or stored format the values
    // stay as written.
    if (derived) {
        std::string n;
        for (char ch : name)
            n += uc(ch);
        if (n.find("QD") != std::string::npos || n.find("HBD") != std::string::npos ||
            n.find("VBD") != std::string::npos)
            Cell_negate(c, "Field");
        if (n.find("VBF") != std::string::npos || n.find("VBD") != std::string::npos)
            Cell_setnum(c, "Twist", PI / 2);
        // Cleared so that the next element derives a format from its own name instead of
        // inheriting this one. f refers to p->format and must not be read after this.
        p->format = LatticeFormat{};
    }
    if (parsereportflag)
        report(c);
    return c;
}
