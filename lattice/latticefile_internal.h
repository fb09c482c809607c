// Lattice reader internals shared by the statement splitter, the statement reader
// and the element statements: the parser state of one read and the formats.
#pragma once
#include "lattice/cish.h"
#include "lattice/genome.h"

#include <string>
#include <unordered_map>
#include <vector>

struct Cell;

// The attribute layout element statements follow. names[0] is the element type,
// the others are attribute names in the order values are written; units[i] is the
// default unit of names[i] ("" for none), units[0] the name key of a stored format.
struct LatticeFormat {
    std::vector<std::string> names;
    std::vector<std::string> units;
};

// Statements nest (lists of brackets of mirrors ...) at most this deep.
enum { LATTICE_MAXDEPTH = 500 };
// Largest number of children one statement may give a composite.
enum { LATTICE_MAXCHILDREN = 1 << 16 };
// Largest number of cells the copies of one read may make (each occurrence counted).
enum { LATTICE_MAXCELLS = 1 << 21 };

// The state of one lattice read.
struct Parser {
    std::vector<Cell*> cells;          // cell list in the order made; null: taken out
    // Positions in the cell list by lower-case name, under every name a cell had
    // there (entries of renamed or removed cells are skipped by the lookup).
    std::unordered_map<std::string, std::vector<size_t>> byname;
    Cell* machine = nullptr;           // result of the last statement that gave a cell
    LatticeFormat format;              // current format; empty: derived from each name
    std::vector<LatticeFormat> formats; // stored formats, each with a name key
    CishPtr cish;                      // the lattice's Cish context
    Genome* genome = nullptr;          // ranges are resolved against it
    std::string pending;               // text of the statement not yet ended
    bool listordef = false;            // a ':' or ',' was seen: only ';' ends it
    bool inbraces = false;             // inside '{...}': '}' ends it
    bool inbrackets = false;           // inside '[...]': nothing ends it
    // Every cell made during the read, also those later taken out of the cell
    // list; freed (each once) with the parser.
    std::vector<Cell*> made;
    Genome scratch;                    // stands in when the caller gives no genome
    int depth = 0;                     // nesting of statement reads
    size_t copied = 0;                 // cells made by the copies of lists so far
    std::string name;                  // the lattice's name, for messages
    const char* source = nullptr;      // the text being read (line ends already "\n")
    size_t sourcelength = 0;
    std::vector<size_t> newlines;      // offsets of the source's line ends, ascending
    int stmtline = 0;                  // line of the statement being gathered (0: none yet)
    int line = 0;                      // line of the statement being read, for messages
    bool instatement = false;          // a statement is being read (its line is the place)
    size_t produced = 0;               // bytes of text the code handed over so far
    bool textover = false;             // more than latticetextlimit bytes were produced
    bool stopped = false;              // a stop was asked during the read
    long statements = 0;               // statements read (the stop check runs every so many)
    long genomestart = 0;              // genome parameters before the read
    bool quiet = false;                // no warnings shown (this version's were shown before)
};

// The parser of the read in progress (null outside Lattice_read).
extern Parser* currentparser;
// Set by a MINVER command that asks for a newer version: the read stops.
extern bool latticeerror;

// What the last read used of its bounds (kept for measurements and tests).
struct LatticeReadStats {
    long steps = 0;        // Cish execution steps
    size_t produced = 0;   // bytes of text handed to the statement reader
    size_t cells = 0;      // cells made
    size_t variables = 0;  // Cish variables
};
extern LatticeReadStats latticereadstats;

// "Lattice 'NAME', line N" for the read in progress (no line when it is unknown),
// the name made safe to show.
std::string latticeplace(const Parser* p);
// A warning of the read in progress: the place (as a plain line of its own, so that
// "These" still silences the same warning on other lines), then the warning.
void latticewarning(const std::string& text);
// A fatal error of the read in progress, naming its place: "[FATAL] " + text + the place.
[[noreturn]] void latticefatal(const std::string& text);
// Line of a position in the source (1 for the first), 0 when it lies outside.
int latticeline(const Parser* p, const char* at);

// One "-parse" report line (printf form), appended to "PARSEreport.log".
void parsereport(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes out what the "-parse" logs still hold in memory (before a fatal message
// ends the program, and at the end of a read).
void parsereportflush();
// The normalised statement: tabs to spaces, white space kept only between two
// characters that need it, trailing ';' removed.
std::string standardform(const char* statement);
// At most max characters of text, "..." marking a cut.
std::string shorttext(const std::string& text, size_t max);

// The statement reader: the cell a standard-form statement gives, or null.
Cell* Parser_statement(Parser* p, const std::string& s);
// An element statement 'NAME value value ...'.
Cell* Parser_element(Parser* p, const std::string& s);
// A new cell owned by the parser.
Cell* Parser_newcell(Parser* p, int kind, const char* name);
// Appends a cell to the cell list.
void Parser_addcell(Parser* p, Cell* c);
// Gives a listed cell a new name.
void Parser_rename(Parser* p, Cell* c, const std::string& name);
// The newest cell of the list with that name (ASCII case ignored), or null.
Cell* Parser_findcell(const Parser* p, const char* name);
// Takes the newest cell of that name other than keep out of the list; true if one was.
bool Parser_dropcell(Parser* p, const char* name, const Cell* keep);

// Cells of the tree with each occurrence counted, or more than cap.
size_t treesize(const Cell* c, size_t cap);
// "[FATAL] Lattice statement '...' makes more than ... cells"; does not return.
[[noreturn]] void toomanycells(const std::string& statement, size_t limit);

// Letters, digits, '-' and '_': the characters of names and control words.
bool iswordchar(char c);
// Reads the text between a format's braces.
LatticeFormat readformat(const char* text);
// 'Solenoid Radius(m) Field(T) Length(m)'.
std::string formattext(const LatticeFormat& f);
// The format an element name implies when no format is current.
LatticeFormat derivedformat(const char* name);
// The genome parameter name of attribute attr of element cell under format f.
std::string genomeparamname(const char* cell, const char* attr, const LatticeFormat& f);
