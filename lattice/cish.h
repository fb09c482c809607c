// Cish: the small expression language embedded in lattice files.
//
// A text is read in two modes (plain text and code, switched by markers), code is
// cut into tokens, and a table of precedence-ordered rewrite rules (the grammar,
// data not code) reduces the token list to a tree. Executing the tree assigns
// variables, runs loops and hands every piece of text, including the values of
// expressions left standing in the text, to the context's text handler.
//
// Ownership: a Cish context owns its variables, rules and fragments; a tree from
// Cish_parse belongs to the caller (Cish_freetree) and points into the parsed text
// and into the context's node memory: both must outlive it. Nothing here recurses with the depth of the tree, so
// deeply nested input cannot exhaust the stack.
#pragma once
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

enum {
    CISH_TLEN = 10,    // node kind texts (CishOp.out), terminator included
    CISH_OPLEN = 50,   // rule patterns (CishOp.s), terminator included
    CISH_VTLEN = 16,   // value type texts, terminator included
    CISH_MARKLEN = 50, // start and end markers, characters
    CISH_POLLSTEPS = 1 << 16, // execution steps between two calls of the poll handler
};

// One grammar rule.
struct CishOp {
    char out[CISH_TLEN]; // kind of the node made; empty: the matched nodes are deleted
    char s[CISH_OPLEN];  // pattern: placeholders (X, Xl, S, Text...) and literals
    int prec;            // lower applies first; odd: scanned right to left
    int span;            // elements of the pattern (+1 when it ends in a placeholder)
    int placeholders;    // placeholders in the pattern
};

// A value: the type text decides the payload.
//   ""     no value          "?Unknown?"
//   "Xn"   number x          "%.15lg"
//   "Xl"   variable name     the name, "?Unspecified LValue?" when text is empty
//   "Text" string text       "Text '...'"
// Node kinds share the type field, so a node's kind is its value's type.
struct CishValue {
    char type[CISH_VTLEN] = {0};
    double x = 0;
    std::string text;
};

struct CishVariable {
    CishValue value;
    std::string name; // compared case-sensitively
    int depth;        // scope depth it belongs to; 0 survives every scope exit
};

// Receives each piece of text produced by execution; non-zero stops everything.
typedef int (*CishTextHandler)(const char* text);

struct CishTables; // compiled patterns, fragment index and variable index (cish_internal.h)
struct Cish;

struct CishNode;

// The children of a node: a fixed array made with the node, in its tree's memory.
// Packed so that the node's rule index fills the rest of its eight bytes.
struct __attribute__((packed, aligned(4))) CishChildren {
    CishNode** items = nullptr;
    uint32_t count = 0;
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    CishNode* operator[](size_t k) const { return items[k]; }
    CishNode* const* begin() const { return items; }
    CishNode* const* end() const { return items + count; }
};

// A token or tree node. Nodes live in their context's node memory (which also
// tells the context, Cish_nodecontext): a tree is given back whole by Cish_freetree
// on its root, and the context must outlive its trees. A number token keeps its
// number in the slot its empty child array points to; a variable token's name is
// its source text.
struct CishNode {
    const char* start;              // source text of the node
    const char* end;                //   (end exclusive)
    CishChildren children;
    int index = -1;                 // rule index ("Opfrag": fragment index), -1 for none
    struct {
        const char* type;           // the node's kind text, the type of its value
    } value;
    int16_t kind = -1;              // parser's number for the kind (CishTables::kinds)
    int8_t white = -1;              // cache: Text node of white space only (-1 unknown)
    bool root = false;              // a root from Cish_parse: freeing it gives its tree back
};

// One interpreter context.
struct Cish {
    std::vector<std::unique_ptr<CishVariable>> variables;
    int depth = 0;               // current scope depth
    std::string startmarker;     // leaves the initial reading mode
    std::string endmarker;       // returns to it
    int modeflags = 0;           // bit 0: start in text mode; bit 1: a newline returns to the initial mode
    CishTextHandler texthandler = nullptr;
    int stop = 0;                // OR of the handler's results; non-zero: eval and exec do nothing
    std::vector<CishOp> rules;   // sorted by ascending prec
    std::vector<std::string> fragments; // every distinct literal of any pattern
    bool debug = false;          // "-parse": write cishtokenout.log, cishtreeout.log
    std::string logfolder;       // folder of the debug logs (and oddtree.log); empty: working folder
    // Execution steps allowed before the context stops itself (0: no limit); the
    // lattice reader always sets one. steps counts them; more than steplimit means
    // the run was cut off.
    long steplimit = 0;
    long steps = 0;
    // Variables allowed before the context stops itself (0: no limit).
    size_t varlimit = 0;
    // Tokens of code one parse may make before the context stops itself (0: no
    // limit); tokensat is then where in the text the limit was reached.
    size_t tokenlimit = 0;
    const char* tokensat = nullptr;
    // Called every CISH_POLLSTEPS steps while code runs; non-zero stops the run
    // (a quit asked while a lattice is read). May be null.
    int (*pollhandler)() = nullptr;
    // Receives the warnings of evaluation (an unknown function); null: none shown.
    void (*warninghandler)(const char* text) = nullptr;
    // While a text or expression node runs (and its text handler): where in the
    // parsed text it stands, and whether its text is that source text itself (else
    // an expression's value). Null between nodes.
    const char* textsource = nullptr;
    bool textliteral = false;
    // Where in the parsed text the run was when it stopped (the start of the node it
    // was about to run): the place a message about a bound that ran over names.
    const char* stoppedat = nullptr;
    std::unique_ptr<CishTables> tables;
    Cish();
    ~Cish();
};

// A context with the built-in grammar, no variables, empty markers and flags 0.
Cish* Cish_new();
void Cish_free(Cish* cish);
struct CishDeleter {
    void operator()(Cish* c) const { Cish_free(c); }
};
using CishPtr = std::unique_ptr<Cish, CishDeleter>;

void Cish_setmode(Cish* cish, const char* startmarker, const char* endmarker, int flags);
// Adds a rule (or, for a pattern already present, replaces its precedence); computes
// span and placeholders and registers the pattern's literals as fragments.
void Cish_addop(Cish* cish, CishOp op);
// Convenience: a CishOp from its parts (texts cut to their fields).
CishOp Cish_op(const char* pattern, const char* out, int prec);

// Tokenizes and reduces text; the root has kind "Root". Parsing never fails.
CishNode* Cish_parse(Cish* cish, const char* text);
CishNode* Cish_parse(Cish* cish, const char* text, size_t length);
void Cish_freetree(CishNode* node);
// The context a node was parsed by.
Cish* Cish_nodecontext(const CishNode* node);
struct CishTreeDeleter {
    void operator()(CishNode* n) const { Cish_freetree(n); }
};
using CishTree = std::unique_ptr<CishNode, CishTreeDeleter>;

// The variable of that name with the greatest depth (the later one on a tie), or a
// new one without value at the current depth. The pointer stays valid until the
// variable is removed by a scope exit or the context is freed.
CishVariable* Cish_var(Cish* cish, const char* name);
// Cish_var, copies the value in and moves the variable to depth 0.
void Cish_setvar(Cish* cish, const char* name, const CishValue& value);
// Scope entry and exit: exit removes every variable deeper than the new depth.
void Cish_enterscope(Cish* cish);
void Cish_exitscope(Cish* cish);

CishValue Cish_number(double x);
CishValue Cish_text(const char* text);
std::string Cish_valuetext(const CishValue& value);

CishValue Cish_eval(const CishNode* node);
void Cish_exec(const CishNode* node);
// Parse, execute and free.
void Cish_run(Cish* cish, const char* text);
void Cish_run(Cish* cish, const char* text, size_t length);

// The field E (V/m) at which 1.64e-6 E^2 exp(-8.5e6/E) equals f (Hz).
double Cish_kilpatrick(double f);

// Levels of the debug dump that are indented; deeper nodes carry their depth.
enum { CISH_DUMPINDENT = 64 };
// The tree in the debug-dump format, one node a line, children indented by two
// more spaces up to CISH_DUMPINDENT levels; a deeper line starts with its level
// in brackets ("[70] "), so the dump grows with the node count, never with the
// square of the depth.
std::string Cish_dump(const CishNode* node);
// Bytes of one debug log; a note takes the place of the rest of the dump.
constexpr size_t CISH_LOGLIMIT = 16u << 20;
// Replaces the debug log of that name (in the context's log folder) with the dump
// of the nodes, written as it is made (never held whole in memory), up to
// CISH_LOGLIMIT bytes.
void Cish_dumplog(const Cish* cish, const char* name, const CishNode* const* nodes, size_t count);
