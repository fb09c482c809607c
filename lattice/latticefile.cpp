// Lattice files: loading, the read of a whole lattice, statement splitting, the
// standard form of a statement and the "-parse" report.
// Sections: report; standard form; statement splitting; reading a lattice.
#include "lattice/latticefile.h"

#include "core/messages.h"
#include "core/strings.h"
#include "lattice/cell.h"
#include "lattice/latticefile_internal.h"
#include "platform/files.h"

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <unordered_set>

bool parsereportflag = false;
Parser* currentparser = nullptr;
bool latticeerror = false;
long latticesteplimit = 0;

namespace {
const char REPORTFILE[] = "PARSEreport.log";
const char STREAMFILE[] = "parser.parsetextstream.log";
} // namespace

// ---- report ----

void parsereport(const char* format, ...)
{
    if (!parsereportflag)
        return;
    va_list ap;
    va_start(ap, format);
    std::string line;
    strappendv(&line, format, ap);
    va_end(ap);
    if (!line.empty())
        platform_appendfile(REPORTFILE, line.data(), line.size());
}

std::string shorttext(const std::string& text, size_t max)
{
    if (text.size() <= max)
        return text;
    return text.substr(0, max > 3 ? max - 3 : 0) + "...";
}

// ---- standard form ----

namespace {

bool isalnumascii(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// White space survives after these ...
bool keepsafter(char c)
{
    return isalnumascii(c) || c == '"' || c == '\'' || c == ']';
}
// ... and before these.
bool keepsbefore(char c)
{
    return isalnumascii(c) || c == '"' || c == '\'' || c == '[' || c == '.' || c == '-' || c == '+';
}
bool isblank32(char c)
{
    return ubyte(c) >= 1 && ubyte(c) <= 32;
}

} // namespace

std::string standardform(const char* statement)
{
    std::string out;
    for (const char* s = statement; *s; s++) {
        char c = *s == '\t' ? ' ' : *s;
        if (isblank32(c)) {
            char next = s[1] == '\t' ? ' ' : s[1];
            if (out.empty() || !keepsafter(out.back()) || !keepsbefore(next))
                continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ';')
        out.pop_back();
    return out;
}

// ---- statement splitting ----

namespace {

// One whole statement: normalise, read, and keep a cell as the machine.
void interpret(Parser* p, const std::string& statement)
{
    std::string s = standardform(statement.c_str());
    parsereport("'%s'\n", statement.c_str());
    if (s != statement)
        parsereport("Standard form: '%s'\n", s.c_str());
    Cell* c = Parser_statement(p, s);
    if (c)
        p->machine = c;
}

} // namespace

int parsetextstream(const char* text)
{
    if (parsereportflag) {
        std::string line = "\x95";
        line += text ? text : "@NULL!";
        platform_appendfile(STREAMFILE, line.data(), line.size());
    }
    if (latticeerror)
        return 1;
    Parser* p = currentparser;
    if (!p) {
        printmessage("[FATAL] No parser set in parsetextstream");
        return 1;
    }
    if (!text)
        return 0;
    const char* start = text;
    bool justended = false;
    for (const char* s = text; *s; s++) {
        char c = *s;
        bool flags = p->listordef || p->inbraces || p->inbrackets;
        bool ends = ((c == '\n' || c == ';') && !flags) || (c == ';' && p->listordef) ||
                    (c == '}' && p->inbraces);
        if (ends && !justended) {
            p->listordef = false;
            p->inbraces = false;
            std::string statement = std::move(p->pending);
            p->pending.clear();
            statement.append(start, (size_t)(s + 1 - start));
            start = s + 1;
            interpret(p, statement);
            if (latticeerror)
                return 1;
            justended = true;
        } else {
            justended = false;
        }
        if ((c == ':' || c == ',') && !p->inbraces && !p->inbrackets)
            p->listordef = true;
        else if (c == '[')
            p->inbrackets = true;
        else if (c == ']')
            p->inbrackets = false;
        else if (c == '{')
            p->inbraces = true;
    }
    p->pending += start;
    return 0;
}

// ---- reading a lattice ----

Cell* Parser_newcell(Parser* p, int kind, const char* name)
{
    Cell* c = Cell_new(kind, name);
    p->made.push_back(c);
    return c;
}

namespace {

std::string lowercase(const char* name)
{
    std::string key = name;
    for (char& ch : key)
        ch = lc(ch);
    return key;
}

// Position in the cell list of the newest cell now named name (other than keep).
size_t findpos(const Parser* p, const char* name, const Cell* keep)
{
    auto it = p->byname.find(lowercase(name));
    size_t best = SIZE_MAX;
    if (it == p->byname.end())
        return best;
    for (size_t pos : it->second) {
        const Cell* c = p->cells[pos];
        if (c && c != keep && (best == SIZE_MAX || pos > best) && strsamei(c->name.c_str(), name))
            best = pos;
    }
    return best;
}

} // namespace

void Parser_addcell(Parser* p, Cell* c)
{
    p->byname[lowercase(c->name.c_str())].push_back(p->cells.size());
    p->cells.push_back(c);
}

void Parser_rename(Parser* p, Cell* c, const std::string& name)
{
    c->name = name;
    for (size_t pos = p->cells.size(); pos-- > 0;) {
        if (p->cells[pos] == c) {
            p->byname[lowercase(name.c_str())].push_back(pos);
            return;
        }
    }
}

Cell* Parser_findcell(const Parser* p, const char* name)
{
    size_t pos = findpos(p, name, nullptr);
    return pos == SIZE_MAX ? nullptr : p->cells[pos];
}

bool Parser_dropcell(Parser* p, const char* name, const Cell* keep)
{
    size_t pos = findpos(p, name, keep);
    if (pos == SIZE_MAX)
        return false;
    p->cells[pos] = nullptr;
    return true;
}

namespace {

// Frees every cell made during the read once. Cells may have gained children
// that the parser did not make (copies of composites), so whole trees are walked.
void freecells(Parser* p)
{
    std::unordered_set<Cell*> seen;
    std::vector<Cell*> todo = p->made;
    std::vector<Cell*> all;
    while (!todo.empty()) {
        Cell* c = todo.back();
        todo.pop_back();
        if (!seen.insert(c).second)
            continue;
        all.push_back(c);
        for (Cell* child : c->children)
            todo.push_back(child);
    }
    for (Cell* c : all)
        Cell_free(c, true);
    p->made.clear();
    p->cells.clear();
    p->byname.clear();
}

// The unfinished last statement: warn, then end it so that it is read after all.
void finishpending(Parser* p)
{
    std::string rest = p->pending;
    while (!rest.empty() && ubyte(rest.back()) <= 32)
        rest.pop_back();
    if (rest.empty())
        return;
    std::string msg = "[WARNING] The following parsing element was unfinished and could be ignored.\n";
    size_t firstline = msg.size();
    msg += rest;
    for (size_t i = firstline; i < msg.size(); i++)
        if (ubyte(msg[i]) < 32)
            msg[i] = ' ';
    if (msg.size() > 150)
        msg = msg.substr(0, 146) + "...";
    printmessage(msg.c_str());
    // An open range or format would keep ";\n" from ending the statement.
    p->inbraces = false;
    p->inbrackets = false;
    parsetextstream(";\n");
}

Cell* parameterscell(const Parser* p)
{
    Cell* pc = Cell_new(CELL_ELEMENT, "ParametersCell");
    pc->type = "Parameters";
    for (size_t i = p->cells.size(); i-- > 0;) {
        const Cell* c = p->cells[i];
        if (!c || c->kind != CELL_ELEMENT || !strsamei(c->type.c_str(), "Parameter"))
            continue;
        CellAttr a = Cell_getattr(c, "Value");
        if (a.type == ATTR_NONE)
            continue;
        a.name = c->name;
        pc->attrs.push_back(a);
    }
    return pc;
}

} // namespace

Cell* Lattice_read(const char* text, Genome* genome, const char* name, bool announce,
                   Cell** parameters)
{
    if (!name)
        name = "";
    if (parsereportflag) {
        platform_removefile(STREAMFILE);
        platform_replacefile(REPORTFILE, "", 0);
    }
    if (announce)
        printmessagef("Interpreting lattice file '%s'...", name);

    std::unique_ptr<Parser> owner = std::make_unique<Parser>();
    Parser* p = owner.get();
    Genome_init(&p->scratch);
    p->genome = genome ? genome : &p->scratch;
    p->cish.reset(Cish_new());
    Cish_setmode(p->cish.get(), "#", "#", 3);
    p->cish->texthandler = parsetextstream;
    p->cish->debug = parsereportflag;
    p->cish->steplimit = latticesteplimit;
    latticeerror = false;
    currentparser = p;

    Cish_run(p->cish.get(), text ? text : "");

    if (latticeerror) {
        freecells(p);
        currentparser = nullptr;
        return nullptr;
    }
    finishpending(p);
    if (latticeerror) {
        freecells(p);
        currentparser = nullptr;
        return nullptr;
    }
    if (!p->machine) {
        printmessage("[FATAL] parser.machine is still NULL due to lattice file error.\n"
                     "This was probably caused by not specifying the entire lattice cell at the end of the file.");
        freecells(p);
        currentparser = nullptr;
        return nullptr;
    }
    if (p->machine->kind == CELL_ELEMENT) {
        Cell* wrap = Parser_newcell(p, CELL_COMPOSITE, name);
        wrap->children.push_back(p->machine);
        Parser_addcell(p, wrap);
        p->machine = wrap;
    } else {
        p->machine->name = name;
    }
    if (parsereportflag) {
        std::string names;
        int count = 0;
        for (const Cell* c : p->cells) {
            if (c) {
                names += c->name + " ";
                count++;
            }
        }
        std::string line = std::to_string(count) + " cells created including intermediates: " + names;
        line += "\n\nBeamline: ";
        for (const Cell* c : p->machine->children)
            line += c->name + " ";
        platform_appendfile(REPORTFILE, line.data(), line.size());
    }

    if (treesize(p->machine, LATTICE_MAXCELLS) > LATTICE_MAXCELLS)
        toomanycells(p->machine->name, LATTICE_MAXCELLS);
    Cell* result = Cell_copy(p->machine);
    if (parameters)
        *parameters = parameterscell(p);

    freecells(p);
    currentparser = nullptr;
    owner.reset();

    if (announce) {
        std::string done = std::string("Interpreting lattice file '") + name + "'... Done";
        printstatus(done.c_str());
        printmessagef("Beamline consists of %d units, genome of %d parameters", Cell_count(result),
                      genome ? (int)genome->count : 0);
    }
    return result;
}

Cell* Lattice_load(const char* name, Genome* genome, bool announce, Cell** parameters)
{
    std::string path = std::string("lattices/") + (name ? name : "") + ".txt";
    std::string text;
    if (!platform_readwhole(path.c_str(), text)) {
        printmessagef("[FATAL] Machine lattice file %s not found", path.c_str());
        return nullptr;
    }
    // Text mode: "\r\n" becomes "\n"; a NUL byte ends a line like a newline.
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        clean += text[i] ? text[i] : '\n';
    }
    return Lattice_read(clean.c_str(), genome, name, announce, parameters);
}
