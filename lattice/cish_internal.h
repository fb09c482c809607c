// Cish internals shared by the grammar, parser and evaluator: compiled patterns,
// the fragment index by first character and the variable index by name.
#pragma once
#include "lattice/cish.h"

#include <deque>
#include <string_view>
#include <unordered_map>

// What a rule computes when its node is evaluated or executed; decided once from
// the pattern so that evaluation compares no texts.
enum CishCalc : uint8_t {
    CALC_NONE,
    CALC_TERNARY, // X ? X : X
    CALC_MEMBER,  // Xl . Xl
    CALC_ARROW,   // Xl -> Xl
    CALC_ASSIGN,  // Xl = X
    CALC_CALL,    // pattern with '('  (only with an lvalue and a value)
    CALC_INDEX,   // pattern with '['
    CALC_PAREN,   // ( X )
};

enum CishOpcode : uint8_t {
    OPC_NONE, OPC_ADD, OPC_SUB, OPC_MUL, OPC_DIV, OPC_MOD, OPC_AND, OPC_OR, OPC_XOR,
    OPC_SHL, OPC_SHR, OPC_LT, OPC_LE, OPC_GT, OPC_GE, OPC_EQ, OPC_NE, OPC_LAND, OPC_LOR,
    OPC_COMMA, OPC_NOT, OPC_COMPL, OPC_ADDR, OPC_SIZEOF,
};

enum CishExecKind : uint8_t { EXEC_SEQ, EXEC_ELSE, EXEC_FOR, EXEC_IF, EXEC_WHILE, EXEC_DO };

struct CishElem {
    bool ws;          // white space before it in the pattern
    bool placeholder; // else a literal
    std::string name; // placeholder name
    int frag;         // literal: fragment index
    std::vector<uint8_t> kindok; // placeholder: per kind number, whether it matches
};

// Kind numbers fixed for the token kinds; rule outputs follow.
enum { KIND_ROOT, KIND_TEXT, KIND_COMMENT, KIND_OPFRAG, KIND_XN, KIND_XL };

struct CishPattern {
    std::vector<CishElem> elems;
    std::vector<bool> placeholderxl; // per placeholder: it is exactly "Xl" (children stay lvalues)
    CishCalc calc = CALC_NONE;
    CishOpcode binop = OPC_NONE;     // operator after "X " (two values)
    CishOpcode assignop = OPC_NONE;  // operator after "Xl " without its '=' (compound assignment)
    CishOpcode unop = OPC_NONE;      // prefix operator before "X"
    bool negate = false;             // "-X"
    bool plus = false;               // "+ X"
    bool increment = false;          // pattern has "++"
    bool decrement = false;          // pattern has "--"
    bool totext = false;             // out is "Text"
    CishExecKind exec = EXEC_SEQ;
    int outkind = -1;                // kind number of out
};

// The memory of a context's trees: nodes and child arrays cut from large blocks,
// without a header each. Blocks are aligned to their size and start with the
// context, so a node's address gives its context. Nodes a parse drops are kept for
// reuse; the blocks go back when the last tree is freed.
constexpr size_t CISH_ARENABLOCK = 256u << 10;
class CishArena {
public:
    CishNode* node();                         // uninitialised
    CishNode** items(size_t count);           // uninitialised
    void* slot(size_t bytes);                 // uninitialised, 8-byte aligned
    void drop(CishNode* n);                   // n (not its children) for reuse
    size_t trees = 0;                         // roots made and not yet freed
    Cish* owner = nullptr;
    void release();

private:
    struct Free {
        void operator()(char* p) const;
    };
    std::vector<std::unique_ptr<char, Free>> blocks;  // aligned, nodes and small arrays
    std::vector<std::unique_ptr<char[]>> large;       // child arrays larger than a block
    char* at = nullptr;
    size_t left = 0;
    CishNode* spare = nullptr; // dropped nodes, chained through children.items
};

struct CishTables {
    bool dirty = true;                      // rules or fragments changed since compile
    std::vector<CishPattern> patterns;      // parallel to Cish::rules
    std::vector<int> byfirst[256];          // fragment indices by first byte, longest first
    // Node kinds by number; only ever grows, so nodes keep their kind texts.
    std::deque<std::string> kinds;
    // Rules (ascending) whose first element can match a node: by kind, and for
    // "Opfrag" nodes by fragment.
    std::vector<std::vector<int>> startbykind, startbyfrag;
    std::vector<int> laterspan;             // per rule: largest span of the rules after it
    // Per rule: a prefix operator ("+ X", "-X", "& X") whose operator is also the
    // middle of a binary rule ("X + X"). Such a rule is held back while the node
    // before it is a closing bracket: the bracket ends an operand that is not
    // reduced yet, so '(-2.5) + 1' adds instead of taking '+ 1' as a sign.
    std::vector<char> prefixop;
    int closers[2] = {-1, -1};              // fragment indices of ")" and "]"
    // Variable indices by name (views into the variables' own names).
    std::unordered_map<std::string_view, std::vector<CishVariable*>> vars;
    CishArena arena;
};

// Compiles the patterns and the fragment index when rules changed.
void cish_compile(Cish* cish);
int cish_kind(const CishTables* t, const char* kind); // -1 when unknown
bool cish_startswith(const char* s, const char* prefix);
// A node's value as a whole value: its kind as type, a number token's number and a
// variable token's name.
CishValue cish_nodevalue(const CishNode* n);
// A number token's number, kept in a slot of node memory.
void cish_setnumber(CishNode* n, double x);
