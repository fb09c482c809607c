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
#include <algorithm>
#include <strings.h>
#include <unordered_set>

// Runs a lattice text as Cish code, turns the text that code emits into cells, and returns a copy
// of the last cell as the beamline. Lattice_load reads the file and calls Lattice_read, which sets
// up a Parser and runs Cish; parsetextstream, its text handler, cuts the output into statements,
// which interpret normalises and hands to Parser_statement. The handlers take no parser argument
// and find the read through currentparser and the flags beside it, so reads cannot overlap. Cells
// made on the way are freed together when the read ends, so whatever outlives it must be copied or
// built apart from them.
bool parsereportflag = false;
// Points into the Parser that Lattice_read owns, so it must be cleared before that object is
// destroyed.
Parser* currentparser = nullptr;
// Once set, parsetextstream takes no more text and the read ends with null. Each Lattice_read
// clears it before running.
bool latticeerror = false;
long latticesteplimit = LATTICE_STEPLIMIT;
// Bounds the total text passed to parsetextstream in one read; 0 or less switches the check off.
long latticetextlimit = LATTICE_TEXTLIMIT;
// Asked on every 1024th statement and from the Cish poll; true ends the read. Null means that no
// stop is possible.
bool (*latticestopcheck)() = nullptr;
// Tells the caller that a null result came from a requested stop and not from an error in the
// lattice.
bool latticestopped = false;
// Mutes warnings for every read. Lattice_load then does not count them as shown, so a later read
// that is not muted can still show them.
bool latticequiet = false;
LatticeReadStats latticereadstats;

namespace {
const char REPORTFILE[] = "PARSEreport.log";
const char STREAMFILE[] = "parser.parsetextstream.log";
bool readquiet = false; // the next Lattice_read shows no warnings
} // namespace

// ---- report ----

namespace {

// A "-parse" log: text gathered in memory and appended (without a sync: a debug
// log is no record) once 64 kB wait and whenever parsereportflush runs; it stops
// with a note after LATTICE_LOGLIMIT bytes.
struct ReportLog {
    const char* path;
    std::string pending;
    int64_t written = 0; // bytes taken so far, the note included
    bool full = false;
};
ReportLog reportlog{REPORTFILE, {}, 0, false};
ReportLog streamlog{STREAMFILE, {}, 0, false};

// The waiting text is dropped even when the file cannot be opened, so a failing log never piles up
// in memory.
void writeout(ReportLog& log)
{
    if (log.pending.empty())
        return;
    if (FILE* f = fopen(log.path, "ab")) {
        fwrite(log.pending.data(), 1, log.pending.size(), f);
        fclose(f);
    }
    log.pending.clear();
}

void logappend(ReportLog& log, const char* data, size_t size)
{
    if (log.full)
        return;
    // The piece that crosses the limit is cut to fit: with 10 bytes left, a 25-byte piece keeps
    // its first 10. written therefore never passes the limit and the subtraction cannot go
    // negative.
    if (log.written + (int64_t)size > LATTICE_LOGLIMIT) {
        size = (size_t)(LATTICE_LOGLIMIT - log.written);
        log.full = true;
    }
    log.pending.append(data, size);
    log.written += (int64_t)size;
    // The note is added once, since full makes every later call return at the top. For the same
    // reason the text must be written out now: no later append would do it.
    if (log.full)
        log.pending += "\n[The log stops here: it holds " + std::to_string(LATTICE_LOGLIMIT) + " bytes]\n";
    if (log.pending.size() >= 1 << 16 || log.full)
        writeout(log);
}

// Drops text not yet written and gives the log its whole limit again. The file on disk is not
// touched; Lattice_read resets that itself.
void logrestart(ReportLog& log)
{
    log.pending.clear();
    log.written = 0;
    log.full = false;
}

} // namespace

void parsereportflush()
{
    writeout(reportlog);
    writeout(streamlog);
}

void parsereport(const char* format, ...)
{
    if (!parsereportflag)
        return;
    va_list ap;
    va_start(ap, format);
    std::string line;
    strappendv(&line, format, ap);
    va_end(ap);
    logappend(reportlog, line.data(), line.size());
}

// The dots count towards max: 25 characters with max 10 become 7 plus "...". With max 3 or less
// only the dots remain.
std::string shorttext(const std::string& text, size_t max)
{
    if (text.size() <= max)
        return text;
    return text.substr(0, max > 3 ? max - 3 : 0) + "...";
}

// ---- messages ----

int latticeline(const Parser* p, const char* at)
{
    // 0 means that the line is unknown, as for a pointer into text generated by code instead of
    // the source. The position just past the last character is accepted.
    if (!p || !p->source || !at || at < p->source || at > p->source + p->sourcelength)
        return 0;
    size_t off = (size_t)(at - p->source);
    return 1 + (int)(std::lower_bound(p->newlines.begin(), p->newlines.end(), off) - p->newlines.begin());
}

std::string latticeplace(const Parser* p)
{
    std::string place = "Lattice '" + strmessagesafe(p ? p->name : "") + "'";
    int line = 0;
    // While a statement is being read, the line where it began is the useful one, because Cish may
    // already be further on. Otherwise the place comes from the text Cish is handling, and an
    // unknown line is left out.
    if (p && p->instatement)
        line = p->line;
    else if (p && p->cish)
        line = latticeline(p, p->cish->textsource);
    if (line > 0)
        place += ", line " + std::to_string(line);
    return place;
}

void latticewarning(const std::string& text)
{
    // Two switches mute a warning: the global one, and the parser's own, set when this version of
    // the file has already shown its warnings.
    if (latticequiet || (currentparser && currentparser->quiet))
        return;
    if (currentparser)
        printmessage((latticeplace(currentparser) + ":").c_str());
    printmessage(text.c_str());
}

void latticefatal(const std::string& text)
{
    // Written out first so that the logs hold everything that led up to the error.
    parsereportflush();
    std::string msg = text;
    if (currentparser)
        msg += "\n(" + latticeplace(currentparser) + ")";
    fatal(msg.c_str());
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

// A blank survives only between a character that can end a value and one that can start the next,
// so "Q1 :  a , b ;" becomes "Q1:a,b" while "Q1  0.5 -2" keeps its separators as "Q1 0.5 -2". In a
// run of blanks only the last can survive, since a blank is not in keepsbefore.
std::string standardform(const char* statement)
{
    std::string out;
    for (const char* s = statement; *s; s++) {
        // Tabs become spaces; a newline that survives between two values stays a newline.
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
    p->line = p->stmtline;
    // Zero lets parsetextstream record the line of the next statement's first visible character.
    p->stmtline = 0;
    // Asking only on every 1024th statement keeps the check cheap. The statement at which the stop
    // is noticed is not read.
    if (++p->statements % 1024 == 0 && latticestopcheck && latticestopcheck()) {
        p->stopped = true;
        return;
    }
    std::string s = standardform(statement.c_str());
    parsereport("'%s'\n", statement.c_str());
    if (s != statement)
        parsereport("Standard form: '%s'\n", s.c_str());
    p->instatement = true;
    Cell* c = Parser_statement(p, s);
    p->instatement = false;
    // Each statement that yields a cell replaces the machine, so the last one in the lattice
    // becomes the beamline.
    if (c)
        p->machine = c;
}

} // namespace

// Cish's text handler. Text arrives in pieces that need not match statements: a statement may span
// several, its start waiting in p->pending. A nonzero result asks Cish to end the run.
int parsetextstream(const char* text)
{
    if (parsereportflag) {
        std::string line = "\x95";
        line += text ? text : "@NULL!";
        logappend(streamlog, line.data(), line.size());
    }
    if (latticeerror)
        return 1;
    Parser* p = currentparser;
    if (!p)
        fatal("No parser set in parsetextstream");
    if (!text)
        return 0;
    size_t length = strlen(text);
    // Counted before the check, so the piece that crosses the limit is refused whole.
    p->produced += length;
    if (latticetextlimit > 0 && p->produced > (size_t)latticetextlimit) {
        p->textover = true;
        return 1;
    }
    // The line of each character, as far as the piece is the source text itself.
    int line = latticeline(p, p->cish->textsource);
    // Only text taken literally from the source moves the line on at its newlines; for other text
    // the line stays where the piece came from.
    bool literal = p->cish->textliteral;
    const char* start = text;
    bool justended = false;
    for (const char* s = text; *s; s++) {
        char c = *s;
        if (p->stmtline == 0 && ubyte(c) > 32)
            p->stmtline = line;
        // Taken before this character changes the flags. A newline ends a statement only outside
        // lists, ranges and formats: "B1: Q1,\n Q2;" is one statement, because ':' opens a list
        // that runs on to the ';'.
        bool flags = p->listordef || p->inbraces || p->inbrackets;
        bool ends = ((c == '\n' || c == ';') && !flags) || (c == ';' && p->listordef) ||
                    (c == '}' && p->inbraces);
        // A mark right after an ending does not end another statement, so ";\n" closes one and not
        // two. The skipped newline becomes the start of the next statement, where standardform
        // drops it.
        if (ends && !justended) {
            p->listordef = false;
            p->inbraces = false;
            std::string statement = std::move(p->pending);
            // A moved-from string has no defined content, so it is emptied explicitly before new
            // text is added.
            p->pending.clear();
            statement.append(start, (size_t)(s + 1 - start));
            start = s + 1;
            interpret(p, statement);
            if (latticeerror || p->stopped)
                return 1;
            justended = true;
        } else {
            justended = false;
        }
        if (c == '\n' && literal && line > 0)
            line++;
        // Inside a range or a format, ':' and ',' are ordinary characters and open no list.
        if ((c == ':' || c == ',') && !p->inbraces && !p->inbrackets)
            p->listordef = true;
        else if (c == '[')
            p->inbrackets = true;
        else if (c == ']')
            p->inbrackets = false;
        else if (c == '{')
            p->inbraces = true;
    }
    // The unfinished rest waits for the next piece, or for finishpending when the run is over.
    p->pending += start;
    return 0;
}

// ---- reading a lattice ----

Cell* Parser_newcell(Parser* p, int kind, const char* name)
{
    if (p->made.size() >= (size_t)LATTICE_MAXMADE)
        latticefatal("Lattice '" + strmessagesafe(p->name) + "' makes more than " + std::to_string(LATTICE_MAXMADE) +
                     " cells: is a loop never ending?");
    Cell* c = Cell_new(kind, name);
    c->line = p->line;
    // made is the owning list from which freecells starts. The cell cannot be found by name until
    // Parser_addcell enters it.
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
// Each name's positions are kept ascending, so the newest is found from the back.
size_t findpos(const Parser* p, const char* name, const Cell* keep)
{
    auto it = p->byname.find(lowercase(name));
    if (it == p->byname.end())
        return SIZE_MAX;
    // byname can hold outdated positions, since dropping a cell empties its slot and renaming
    // leaves the old key's entry behind. Each candidate is therefore checked against the cell
    // itself.
    for (size_t k = it->second.size(); k-- > 0;) {
        size_t pos = it->second[k];
        const Cell* c = p->cells[pos];
        if (c && c != keep && strsamei(c->name.c_str(), name))
            return pos;
    }
    return SIZE_MAX;
}

} // namespace

void Parser_addcell(Parser* p, Cell* c)
{
    std::string key = lowercase(c->name.c_str());
    std::vector<size_t>& at = p->byname[key];
    // Entries of cells taken out or renamed since are dropped now and then, so that
    // a name made again and again (in a loop of code) keeps its list short.
    if (at.size() >= 8 && (at.size() & (at.size() - 1)) == 0)
        std::erase_if(at, [&](size_t pos) {
            const Cell* old = p->cells[pos];
            return !old || lowercase(old->name.c_str()) != key;
        });
    // The position is the list's size before the cell goes in, so this must precede the push
    // below. Positions only grow, which keeps the name's list ascending.
    at.push_back(p->cells.size());
    p->cells.push_back(c);
}

void Parser_rename(Parser* p, Cell* c, const std::string& name)
{
    // The entry under the old name stays and is passed over by findpos, because the cell's name no
    // longer matches it.
    c->name = name;
    for (size_t pos = p->cells.size(); pos-- > 0;) {
        if (p->cells[pos] == c) {
            std::vector<size_t>& at = p->byname[lowercase(name.c_str())];
            auto where = std::lower_bound(at.begin(), at.end(), pos);
            // An older cell can be given a name that newer cells already have, so its position is
            // inserted in order instead of appended. It is already there when the cell gets back
            // an earlier name or changes only in case.
            if (where == at.end() || *where != pos)
                at.insert(where, pos);
            return;
        }
    }
}

// The newest cell with the name wins; null when there is none.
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
    // The slot is emptied and not erased, because byname stores positions that would all shift.
    // The cell stays in made and is freed at the end of the read; an older cell with the same name
    // can now be found again.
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
        // A cell can be reached from made and through several parents; taking it once prevents a
        // double free.
        if (!seen.insert(c).second)
            continue;
        all.push_back(c);
        for (Cell* child : c->children)
            todo.push_back(child);
    }
    // Freed only after the walk is complete, since the walk reads the children of cells it has yet
    // to visit.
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
    // Trailing blanks are no statement: if nothing else is left, there is no warning and nothing
    // is read.
    while (!rest.empty() && ubyte(rest.back()) <= 32)
        rest.pop_back();
    if (rest.empty())
        return;
    std::string msg = "[WARNING] The following parsing element was unfinished and could be ignored.\n";
    size_t firstline = msg.size();
    msg += rest;
    // Starts behind the heading so that its newline stays; line breaks and tabs within the
    // statement become blanks and it prints on one line.
    for (size_t i = firstline; i < msg.size(); i++)
        if (ubyte(msg[i]) < 32)
            msg[i] = ' ';
    if (msg.size() > 150)
        msg = msg.substr(0, 146) + "...";
    // Set by hand because interpret has not run for this statement yet, and the warning should
    // name the line where it began.
    p->line = p->stmtline;
    p->instatement = true;
    latticewarning(msg);
    p->instatement = false;
    // An open range or format would keep ";\n" from ending the statement.
    p->inbraces = false;
    p->inbrackets = false;
    // The ';' ends a plain statement as well as an open list, so listordef needs no reset here.
    parsetextstream(";\n");
}

// The poll of the read's Cish context: a stop asked ends the run.
int pollstop()
{
    if (currentparser && latticestopcheck && latticestopcheck()) {
        currentparser->stopped = true;
        return 1;
    }
    return 0;
}

void cishwarning(const char* text)
{
    latticewarning(text);
}

// The read's text with every line end as "\n": "\r\n" and a lone "\r" too.
std::string unixlines(const char* text)
{
    // Each line end gives exactly one newline, so line numbers stay right: "a\r\nb\rc" becomes
    // "a\nb\nc".
    std::string out;
    for (const char* s = text; *s; s++) {
        if (*s == '\r') {
            out += '\n';
            if (s[1] == '\n')
                s++;
        } else
            out += *s;
    }
    return out;
}

// Ends a read: frees the parser's cells and clears the current parser.
Cell* endread(Parser* p)
{
    // Only the cells are freed here; the Parser lives until Lattice_read returns. The null result
    // lets a caller end the read and return in one step.
    parsereportflush();
    freecells(p);
    currentparser = nullptr;
    return nullptr;
}

Cell* parameterscell(const Parser* p)
{
    // Made with Cell_new directly and not entered in made, so freecells leaves it alone and it
    // passes to the caller.
    Cell* pc = Cell_new(CELL_ELEMENT, "ParametersCell");
    pc->type = "Parameters";
    for (size_t i = p->cells.size(); i-- > 0;) {
        const Cell* c = p->cells[i];
        if (!c || c->kind != CELL_ELEMENT || !strsamei(c->type.c_str(), "Parameter"))
            continue;
        CellAttr a = Cell_getattr(c, "Value");
        if (a.type == ATTR_NONE)
            continue;
        // The attribute takes the parameter's own name in place of "Value". The walk goes
        // backwards, so of several cells with one name the newest comes first.
        a.name = c->name;
        pc->attrs.push_back(a);
    }
    return pc;
}

} // namespace

// Returns a beamline independent of the parser, or null after a stop or an error. *parameters is
// written only on success, and a null genome makes ranges use a scratch one that is gone
// afterwards.
Cell* Lattice_read(const char* text, Genome* genome, const char* name, bool announce,
                   Cell** parameters)
{
    if (!name)
        name = "";
    if (parsereportflag) {
        platform_removefile(STREAMFILE);
        platform_replacefile(REPORTFILE, "", 0);
        logrestart(reportlog);
        logrestart(streamlog);
    }
    if (announce)
        printmessagef("Interpreting lattice file '%s'...", name);

    std::unique_ptr<Parser> owner = std::make_unique<Parser>();
    Parser* p = owner.get();
    Genome_init(&p->scratch);
    p->genome = genome ? genome : &p->scratch;
    p->name = name;
    // The count before the read is the base of the limit on new ranges, so parameters already in
    // the genome do not use it up. A count of -1, no genome, is taken as 0.
    p->genomestart = std::max(0, (int)p->genome->count);
    // Must stay alive and unchanged during the run: p->source points into it, and latticeline
    // finds lines by comparing addresses with it.
    std::string source = unixlines(text ? text : "");
    p->source = source.c_str();
    p->sourcelength = source.size();
    // Offsets are collected in ascending order, which latticeline's binary search needs.
    for (size_t i = 0; i < source.size(); i++)
        if (source[i] == '\n')
            p->newlines.push_back(i);
    p->cish.reset(Cish_new());
    Cish_setmode(p->cish.get(), "#", "#", 3);
    p->cish->texthandler = parsetextstream;
    p->cish->pollhandler = pollstop;
    p->cish->warninghandler = cishwarning;
    p->quiet = readquiet;
    p->cish->debug = parsereportflag;
    p->cish->steplimit = latticesteplimit;
    p->cish->varlimit = LATTICE_MAXVARIABLES;
    p->cish->tokenlimit = LATTICE_MAXTOKENS;
    latticeerror = false;
    latticestopped = false;
    currentparser = p;

    Cish_run(p->cish.get(), source.c_str(), source.size());
    // Taken now because freecells empties made on every way out.
    latticereadstats = {p->cish->steps, p->produced, p->made.size(), p->cish->variables.size()};

    std::string safe = strmessagesafe(name);
    // A bound that ran over: the message names the lattice and the line of the code
    // that was running.
    std::string where = "\n(Lattice '" + safe + "'";
    // Prefers the place where the token limit was hit, else the place where the run stopped.
    if (int line = latticeline(p, p->cish->tokensat ? p->cish->tokensat : p->cish->stoppedat))
        where += ", line " + std::to_string(line);
    where += ")";
    // A requested stop comes before the limits, so it gives a quiet null result and no message
    // about a loop.
    if (p->stopped) {
        latticestopped = true;
        return endread(p);
    }
    if (p->cish->tokensat) {
        endread(p);
        printmessagef("[FATAL] Lattice '%s' holds more than %ld tokens of code: more than a lattice may%s",
                      safe.c_str(), (long)LATTICE_MAXTOKENS, where.c_str());
        return nullptr;
    }
    if (latticesteplimit > 0 && p->cish->steps > latticesteplimit) {
        endread(p);
        fatalf("Lattice '%s' ran more than %ld steps of code: is a loop never ending?%s", safe.c_str(), latticesteplimit,
               where.c_str());
    }
    if (p->cish->variables.size() > (size_t)LATTICE_MAXVARIABLES) {
        endread(p);
        fatalf("Lattice '%s' made more than %ld variables of code: is a loop never ending?%s", safe.c_str(),
               (long)LATTICE_MAXVARIABLES, where.c_str());
    }
    if (p->textover) {
        endread(p);
        fatalf("Lattice '%s' produced more than %ld bytes of text: is a loop never ending?%s", safe.c_str(),
               latticetextlimit, where.c_str());
    }
    if (latticeerror)
        return endread(p);
    finishpending(p);
    // finishpending may have read one more statement, so error and stop are checked again.
    if (latticeerror || p->stopped) {
        latticestopped = p->stopped;
        return endread(p);
    }
    if (!p->machine) {
        endread(p);
        fatalf("parser.machine is still NULL due to lattice file error.\n"
               "This was probably caused by not specifying the entire lattice cell at the end of the file.\n"
               "(Lattice '%s')",
               safe.c_str());
    }
    // The caller gets a composite in either case: a lone element is wrapped in one that bears the
    // lattice's name, and a composite simply takes that name. The plain assignment leaves byname
    // as it was, which is enough because no lookup by name follows.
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
        logappend(reportlog, line.data(), line.size());
    }

    // Checked before the copy is made. The limit on made cells does not cover this, since
    // composites also hold copies that the parser did not make.
    if (treesize(p->machine, LATTICE_MAXCELLS) > LATTICE_MAXCELLS)
        toomanycells(p->machine->name, LATTICE_MAXCELLS);
    // Copied while the parser's cells still exist; the same holds for the parameters cell below.
    Cell* result = Cell_copy(p->machine);
    if (parameters)
        *parameters = parameterscell(p);

    freecells(p);
    // Cleared before the parser is destroyed, so no handler or message can reach it through a
    // dangling pointer.
    currentparser = nullptr;
    owner.reset();
    parsereportflush();

    if (announce) {
        std::string done = std::string("Interpreting lattice file '") + name + "'... Done";
        printstatus(done.c_str());
        printmessagef("Beamline consists of %d units, genome of %d parameters", Cell_count(result),
                      genome ? (int)genome->count : 0);
    }
    return result;
}

namespace {

// A version of a lattice file as Lattice_load saw it, and what it found in it.
struct LatticeVersion {
    std::string path;
    double when = 0;
    int64_t size = -1;
    bool read = false;                   // a read of it ended with a beamline
    bool warned = false;                 // such a read showed its warnings
    std::vector<std::string> fileattrs; // its top-level "file..." values
};
// Adding an entry can move the others, so a pointer from versionof holds only until a new path is
// loaded.
std::vector<LatticeVersion> versions; // one entry per path, the version last loaded

LatticeVersion* versionof(const std::string& path)
{
    for (LatticeVersion& v : versions)
        if (v.path == path)
            return &v;
    return nullptr;
}

} // namespace

void Lattice_collectfileattrs(const Cell* beamline, std::vector<std::string>* values)
{
    // Looks at the beamline's direct children only, and takes string attributes whose name starts
    // with "file" in any case.
    for (const Cell* child : beamline->children)
        for (const CellAttr& a : child->attrs)
            if (a.type == ATTR_STR && strncasecmp(a.name.c_str(), "file", 4) == 0)
                values->push_back(a.str);
}

bool Lattice_fileattrs(const char* name, std::vector<std::string>* values)
{
    std::string path = std::string("lattices/") + (name ? name : "") + ".txt";
    // Answers from memory without reading the lattice. It returns false, with *values untouched,
    // when no successful read is known or the file's time or size has changed.
    const LatticeVersion* v = versionof(path);
    double when = 0;
    if (!v || !v->read || !platform_filetime(path.c_str(), &when) || when != v->when ||
        platform_filesize(path.c_str()) != v->size)
        return false;
    *values = v->fileattrs;
    return true;
}

Cell* Lattice_load(const char* name, Genome* genome, bool announce, Cell** parameters)
{
    std::string path = std::string("lattices/") + (name ? name : "") + ".txt";
    std::string text;
    int64_t size = platform_filesize(path.c_str());
    double when = 0;
    bool known = platform_filetime(path.c_str(), &when);
    // Checked before reading, so an oversized file is never loaded into memory.
    if (size > LATTICE_FILELIMIT)
        fatalf("Lattice file %s holds %lld bytes, more than a lattice may (%ld)", strmessagesafe(path).c_str(),
               (long long)size, (long)LATTICE_FILELIMIT);
    if (!platform_readwhole(path.c_str(), text))
        fatalf("Machine lattice file %s not found", strmessagesafe(path).c_str());
    // Text mode: a NUL byte ends a line like a newline (Lattice_read takes the
    // other line ends).
    for (char& c : text)
        if (!c)
            c = '\n';
    LatticeVersion* v = versionof(path);
    // A version counts as the same only if both time and size match; without a known time, nothing
    // carries over from an earlier load.
    bool same = known && v && v->when == when && v->size == size;
    if (!same) {
        if (!v)
            v = &versions.emplace_back();
        *v = LatticeVersion{path, when, known ? size : -1, false, false, {}};
    }
    readquiet = v->warned; // its warnings were shown when this version was read before
    Cell* beamline = Lattice_read(text.c_str(), genome, name, announce, parameters);
    // Reset at once, so that a later direct call of Lattice_read shows its warnings.
    readquiet = false;
    if (beamline && known) {
        v->warned = v->warned || !latticequiet;
        // Collected on the first successful read of a version only, since the values are appended
        // and a second pass would double the list.
        if (!v->read)
            Lattice_collectfileattrs(beamline, &v->fileattrs);
        v->read = true;
    }
    return beamline;
}
