// The statement reader: names, control commands, formats, definitions, parameters,
// brackets, lists, reversal, mirror images, repetition and element statements.
// Every cell a statement makes is owned by the parser and listed by name.
#include "core/messages.h"
#include "core/strings.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "lattice/latticefile_internal.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// Length of the word at the start of s.
size_t wordlength(const std::string& s)
{
    size_t n = 0;
    while (n < s.size() && iswordchar(s[n]))
        n++;
    return n;
}

[[noreturn]] void cannotparse(const std::string& s)
{
    parsereport("Cannot parse '%s'\n", s.c_str());
    // The report lines still held in memory have to be written out now, because the fatal message
    // below ends the process.
    parsereportflush();
    // One message, so that a message box shows the statement with the fatal line.
    std::string msg = "Cannot parse the following expression...\n" + strmessagesafe(shorttext(s, 400)) +
                      "\n[FATAL] " + latticeplace(currentparser);
    printmessage(msg.c_str());
    zelvar_exit(1); // not reached: the fatal message ends the process
}

void toomany(const std::string& s)
{
    toomanycells(s, LATTICE_MAXCHILDREN);
}

// '!' commands. Always null.
Cell* control(const std::string& s)
{
    size_t n = 1;
    while (n < s.size() && iswordchar(s[n]))
        n++;
    std::string word = s.substr(1, n - 1);
    if (strsamei(word.c_str(), "MINVER")) {
        float required = (float)strtod(s.c_str() + n, nullptr);
        // Compared as float on both sides: 4.45 as a double lies slightly above 4.45f, so without
        // the cast 'MINVER 4.45' would be refused by version 4.45. A command without a number
        // reads as 0 and passes.
        if (required > LATTICE_VERSION) {
            printmessagef("Lattice needs Zelvar version %g or higher (you are using %g)",
                          (double)required, (double)LATTICE_VERSION);
            // From here on Parser_statement returns null at once, also for the items of a
            // statement that is still being read.
            latticeerror = true;
        }
        return nullptr;
    }
    latticefatal("Unknown control command !" + word);
}

// '{...}' and anything behind it.
Cell* format(Parser* p, const std::string& s)
{
    // Finds the '}' that matches the opening brace, stepping over nested pairs. When there is
    // none, close ends at s.size() and the whole rest is taken as the format.
    size_t close = 1;
    for (int depth = 1; close < s.size(); close++) {
        if (s[close] == '{')
            depth++;
        else if (s[close] == '}' && --depth == 0)
            break;
    }
    p->format = readformat(s.substr(1, close - 1).c_str());
    // Only a format with a name key is stored; one without a key is just the current format until
    // the next one replaces it.
    if (!p->format.units.empty() && !p->format.units[0].empty())
        p->formats.push_back(p->format);
    parsereport("Parse format {%s}\n", formattext(p->format).c_str());
    // The text behind the braces is read after p->format is set, so it already follows the new
    // format.
    if (close + 1 < s.size())
        return Parser_statement(p, s.substr(close + 1));
    return nullptr;
}

// 'x=[0 1]': an element of type "Parameter" whose Value is the rest.
Cell* parameter(Parser* p, const std::string& s, size_t eq)
{
    // Parser_element takes its layout from p->format, so the current format is put aside and
    // restored afterwards; otherwise the elements that follow would be read as parameters.
    LatticeFormat saved = std::move(p->format);
    p->format = LatticeFormat{{"Parameter", "Value"}, {"", ""}};
    std::string element = s;
    element[eq] = ' ';
    Cell* c = Parser_element(p, element);
    p->format = std::move(saved);
    return c;
}

// Items separated by commas at depth 0; composites flatten into the list, and
// repeated cells become distinct copies (all but the last occurrence).
Cell* list(Parser* p, const std::string& s)
{
    parsereport("Parsing comma-separated list '%s'\n{\n", s.c_str());
    Cell* c = Parser_newcell(p, CELL_COMPOSITE, s.c_str());
    size_t start = 0;
    int depth = 0;
    // The loop runs one step past the end with a made-up comma, so the last item is handled like
    // the others. At that step the depth is ignored, so an unclosed bracket still ends its item.
    for (size_t i = 0; i <= s.size(); i++) {
        char ch = i < s.size() ? s[i] : ',';
        if (ch == '(' || ch == '[')
            depth++;
        else if (ch == ')' || ch == ']')
            depth--;
        if (ch != ',' || (depth != 0 && i < s.size()))
            continue;
        // 'A,B,' reaches this with start and i both 4 and only warns. An empty item further in, as
        // in 'A,,B', goes on to the missing element warning below.
        if (i == s.size() && start == s.size() && start > 0) {
            latticewarning("[WARNING] Comma-separated list ends with empty item");
            break;
        }
        Cell* item = Parser_statement(p, s.substr(start, i - start));
        if (!item) {
            size_t from = i > 30 ? i - 30 : 0;
            size_t to = i + 30 < s.size() ? i + 30 : s.size();
            std::string msg = "[WARNING] Missing element in comma separated list\n";
            if (from > 0)
                msg += "...";
            msg += strmessagesafe(s.substr(from, to - from));
            if (to < s.size())
                msg += "...";
            latticewarning(msg);
        } else if (item->kind == CELL_COMPOSITE) {
            if (c->children.size() + item->children.size() > LATTICE_MAXCHILDREN)
                toomany(s);
            c->children.insert(c->children.end(), item->children.begin(), item->children.end());
        } else {
            if (c->children.size() + 1 > LATTICE_MAXCHILDREN)
                toomany(s);
            c->children.push_back(item);
        }
        start = i + 1;
    }
    parsereport("}\n");
    // Counts how often each cell stands in the list. Clearing needs a pass of its own, since a
    // cell that occurs twice would otherwise lose its count. In 'D1,Q1,D1' D1 gets mark 2: the
    // first place receives a copy and lowers the mark to 1, and the last place keeps the original.
    for (Cell* child : c->children)
        child->mark = 0;
    for (Cell* child : c->children)
        child->mark++;
    for (Cell*& child : c->children) {
        if (child->mark <= 1)
            continue;
        child->mark--;
        // The size is added and checked before the copy is made, so a statement that multiplies
        // cells stops before it takes the memory.
        p->copied += treesize(child, LATTICE_MAXCELLS);
        if (p->copied > LATTICE_MAXCELLS)
            toomanycells(s, LATTICE_MAXCELLS);
        Cell* copy = Cell_copy(child);
        copy->mark = 0;
        p->made.push_back(copy);
        // Added directly and not through registercell, which would take a cell of the same name
        // out of the list and warn about it.
        Parser_addcell(p, copy);
        child = copy;
    }
    return c;
}

// Turns round the order of the direct children only: with A as D1,Q1,B1, '-A' gives B1,Q1,D1. The
// new composite points to the same cells and the inner one is left unchanged. A single element is
// returned as it is.
Cell* reversal(Parser* p, const std::string& s)
{
    Cell* inner = Parser_statement(p, s.substr(1));
    if (!inner || inner->kind != CELL_COMPOSITE)
        return inner;
    Cell* c = Parser_newcell(p, CELL_COMPOSITE, s.c_str());
    c->children.assign(inner->children.rbegin(), inner->children.rend());
    return c;
}

// Keeps the order of the children and negates bending angles. An element with an "angle"
// attribute, or a drift, is its own mirror image when the angle reads 0; other elements get a new
// cell with the same type and attributes.
Cell* mirror(Parser* p, const std::string& s)
{
    Cell* inner = Parser_statement(p, s.substr(1));
    if (!inner)
        return nullptr;
    if (inner->kind == CELL_ELEMENT) {
        bool straight = Cell_has(inner, "angle") || strsamei(inner->type.c_str(), "drift");
        if (straight && Cell_getnum(inner, "angle") == 0)
            return inner;
        Cell* c = Parser_newcell(p, CELL_ELEMENT, s.c_str());
        c->type = inner->type;
        c->attrs = inner->attrs;
        Cell_negate(c, "angle");
        return c;
    }
    Cell* c = Parser_newcell(p, CELL_COMPOSITE, s.c_str());
    // The children list may grow while its names are read: take a copy of it.
    std::vector<Cell*> children = inner->children;
    for (const Cell* child : children) {
        const std::string& n = child->name;
        // Children are mirrored through their names: 'Q1' is read as '~Q1', and '~Q1' as 'Q1', so
        // mirroring twice leads back to the original name. As Parser_statement looks names up
        // first, a mirror image already listed is used again.
        Cell* m = Parser_statement(p, !n.empty() && n[0] == '~' ? n.substr(1) : "~" + n);
        if (m)
            c->children.push_back(m);
    }
    return c;
}

// The inner statement is read even for a count of 0, so its cells are still made and listed, but
// the result is an empty composite. Text that is no number also counts as 0.
Cell* repetition(Parser* p, const std::string& s, size_t star)
{
    long count = strtol(s.substr(0, star).c_str(), nullptr, 10);
    if (count < 0)
        count = 0;
    Cell* inner = Parser_statement(p, s.substr(star + 1));
    if (!inner)
        return nullptr;
    Cell* c = Parser_newcell(p, CELL_COMPOSITE, s.c_str());
    size_t m = inner->kind == CELL_COMPOSITE ? inner->children.size() : 1;
    // Dividing the limit avoids an overflow of count * m. With 3 children 65536 / 3 is 21845, so
    // 21845 repeats pass with 65535 children and 21846 stop the read.
    if (count > 0 && m > 0 && (size_t)count > LATTICE_MAXCHILDREN / m)
        toomany(s);
    // The same cell pointers are repeated here; they become distinct copies when a comma-separated
    // list takes them in. The test of m keeps a large count from looping over an empty composite.
    for (long k = 0; m > 0 && k < count; k++) {
        if (inner->kind == CELL_COMPOSITE)
            c->children.insert(c->children.end(), inner->children.begin(), inner->children.end());
        else
            c->children.push_back(inner);
    }
    return c;
}

// Puts a new cell into the cell list; a cell of the same name leaves it.
void registercell(Parser* p, Cell* c)
{
    // The cell that leaves the list stays in p->made, so composites that already point to it
    // remain valid until the parser is freed.
    if (Parser_dropcell(p, c->name.c_str(), c))
        latticewarning("[WARNING] Element '" + c->name + "' overwritten");
    Parser_addcell(p, c);
}

// The forms of a statement that are told apart by scanning it.
Cell* compound(Parser* p, const std::string& s)
{
    int depth = 0, commas = 0;
    bool semicolon = false, inside = s.size() > 1;
    size_t star = std::string::npos;
    for (size_t i = 0; i < s.size(); i++) {
        // Stays true only if the first bracket closes at the last character: '(A,B)' passes, while
        // in '(A),(B)' the depth is 0 again at the comma.
        if (i > 0 && depth <= 0)
            inside = false;
        char ch = s[i];
        if (ch == '(' || ch == '[')
            depth++;
        else if (ch == ')' || ch == ']')
            depth--;
        else if (depth == 0 && ch == ',')
            commas++;
        else if (depth == 0 && ch == ';')
            semicolon = true;
        else if (depth == 0 && ch == '*')
            star = i;
    }
    (void)semicolon; // a ';' without commas would give a list of itself alone
    if (inside)
        return Parser_statement(p, s.substr(1, s.size() - 2));
    // The order of these tests sets how tightly the signs bind. Commas come first, so '-A,B' is a
    // list of '-A' and 'B'; '-2*A' reverses the repetition, and '2*-A' repeats the reversal.
    if (commas > 0)
        return list(p, s);
    if (s[0] == '-' && s.size() > 1)
        return reversal(p, s);
    if (s[0] == '~' && s.size() > 1)
        return mirror(p, s);
    if (star != std::string::npos)
        return repetition(p, s, star);
    // Has to come after the '-' test: '-' is a word character, so '-A' would otherwise be read as
    // an element of that name.
    size_t w = wordlength(s);
    if (w > 0 && (w == s.size() || s[w] == ' '))
        return Parser_element(p, s);
    cannotparse(s);
}

} // namespace

void toomanycells(const std::string& statement, size_t limit)
{
    latticefatal("Lattice statement '" + strmessagesafe(shorttext(statement, 80)) + "' makes more than " +
                 std::to_string(limit) + " cells");
}

// Counts c itself and every occurrence below it: if A has two leaves its size is 3, and a
// composite holding A three times gives 10. No cell may be its own descendant, or the walk would
// not end.
size_t treesize(const Cell* c, size_t cap)
{
    // Cells may stand many times in a tree: sizes are kept per cell, children first.
    std::unordered_map<const Cell*, size_t> size;
    std::vector<std::pair<const Cell*, size_t>> stack{{c, 0}};
    while (!stack.empty()) {
        auto& [cell, next] = stack.back();
        if (next < cell->children.size()) {
            // next is advanced before the push, which may move the stack and leave cell and next
            // dangling; the loop then starts again with fresh references.
            const Cell* child = cell->children[next++];
            if (!size.count(child))
                stack.push_back({child, 0});
            continue;
        }
        size_t n = 1;
        // Capping at each addition keeps the sum from overflowing, while cap + 1 still tells the
        // caller that the limit is passed.
        for (const Cell* child : cell->children)
            n = std::min(n + size[child], cap + 1);
        size[cell] = n;
        stack.pop_back();
    }
    return size[c];
}

bool iswordchar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

Cell* Parser_statement(Parser* p, const std::string& s)
{
    if (s.empty() || latticeerror)
        return nullptr;
    // The lookup comes before any parsing. Composites are listed under their statement text, so
    // reading '2*A' a second time gives the cell made the first time.
    if (Cell* named = Parser_findcell(p, s.c_str()))
        return named;
    if (s[0] == '!')
        return control(s);
    if (p->depth >= LATTICE_MAXDEPTH)
        cannotparse(s);
    // The destructor lowers the depth again on each way out of this function.
    struct Nest {
        Parser* p;
        explicit Nest(Parser* q) : p(q) { p->depth++; }
        ~Nest() { p->depth--; }
    } nest(p);
    if (s[0] == '{')
        return format(p, s);
    size_t w = wordlength(s);
    if (w > 0 && w < s.size() && s[w] == ':') {
        // The rest is read first and its cell then takes the name. If the rest only names a listed
        // cell, that very cell is renamed, not copied. An empty rest, as in 'A:', gives an empty
        // composite.
        Cell* c = Parser_statement(p, s.substr(w + 1));
        if (!c) {
            c = Parser_newcell(p, CELL_COMPOSITE, nullptr);
            Parser_addcell(p, c);
        }
        Parser_rename(p, c, s.substr(0, w));
        parsereport("Finshed composite element '%s'\n", c->name.c_str());
        return c;
    }
    // Cells from this position on were made while this statement was read. '-Q1' with a listed
    // element Q1 returns Q1 itself, which lies before it and so is not registered a second time.
    size_t before = p->made.size();
    Cell* c = w > 0 && w < s.size() && s[w] == '=' ? parameter(p, s, w) : compound(p, s);
    // Only a cell made by this statement itself is registered, not one it found.
    for (size_t i = p->made.size(); c && i-- > before;) {
        if (p->made[i] == c) {
            registercell(p, c);
            break;
        }
    }
    return c;
}
