// Cish contexts: the built-in grammar, rule analysis, variables, value texts and
// the debug dump of trees.
//
// Sections: grammar table; contexts and rules; pattern compilation; variables;
// values; dump.
#include "lattice/cish.h"

#include "lattice/cish_internal.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- grammar table -------------------------------------------------------------

struct BuiltinRule {
    int prec;
    // An upper-case letter with the lower-case letters and digits behind it is a placeholder for a
    // kind of node; other runs of characters are literals. Blanks separate elements and are noted
    // on the element that follows.
    const char* pattern;
    const char* out;
};

// Odd precedences are scanned right to left.
const BuiltinRule builtin[] = {
    {0, "Comment", ""},
    {2, "for ( X ; X ; X )", "For1"},
    {2, "if ( X )", "If1"},
    {2, "while ( X )", "While1"},
    {4, "If1 S", "S"},
    {4, "else S", "S"},
    {6, "For1 S", "S"},
    {8, "do S While1 ;", "S"},
    {10, "While1 S", "S"},
    {12, "{ S }", "S"},
    {14, "Xl ( X )", "X"},
    {16, "( X )", "X"},
    {18, "Xl . Xl", "Xl"},
    {20, "Xl -> Xl", "Xl"},
    {22, "Xl [ X ]", "Xl"},
    {25, "~ X", "X"},
    {27, "& X", "X"},
    {29, "sizeof( Xl )", "X"},
    {31, "+ X", "X"},
    {35, "Xl --", "X"},
    {37, "-X", "X"},
    {39, "Xl ++", "X"},
    {41, "! X", "X"},
    {42, "X * X", "X"},
    {44, "X % X", "X"},
    {46, "X / X", "X"},
    {48, "X - X", "X"},
    {50, "X + X", "X"},
    {52, "X >> X", "X"},
    {54, "X << X", "X"},
    {56, "X <= X", "X"},
    {58, "X >= X", "X"},
    {60, "X > X", "X"},
    {62, "X < X", "X"},
    {64, "X != X", "X"},
    {66, "X == X", "X"},
    {68, "X & X", "X"},
    {70, "X ^ X", "X"},
    {72, "X | X", "X"},
    {74, "X && X", "X"},
    {76, "X || X", "X"},
    {79, "X ? X : X", "X"},
    {83, "Xl = X", "X"},
    {83, "Xl >>= X", "X"},
    {83, "Xl %= X", "X"},
    {83, "Xl ^= X", "X"},
    {83, "Xl &= X", "X"},
    {83, "Xl |= X", "X"},
    {83, "Xl /= X", "X"},
    {83, "Xl <<= X", "X"},
    {83, "Xl *= X", "X"},
    {83, "Xl -= X", "X"},
    {83, "Xl += X", "X"},
    {102, "X , X", "X"},
    {104, "X ;", "S"},
    {106, ";", "S"},
    {108, "TextText", "Text"},
    {110, "Text;", "S"},
    {110, "{Text}", "S"},
    {112, "TextS", "S"},
    {114, "S S", "S"},
    {114, "SText", "S"},
    {117, "X", "Text"},
};

bool isupperc(char c) { return c >= 'A' && c <= 'Z'; }
bool islowerordigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isspacec(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void copyfield(char* dst, size_t size, const char* src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Walks a pattern: calls onplaceholder(name) and onliteral(text) per element, with
// the white space seen before it. Returns whether the last element was a placeholder.
template <class P, class L> bool walkpattern(const char* s, P onplaceholder, L onliteral)
{
    // "Xl [ X ]" gives placeholder Xl, then literal "[", placeholder X and literal "]", these
    // three with ws set, and returns false. "TextText" gives two placeholders, as an upper-case
    // letter starts a new one.
    bool ws = false, lastph = false;
    size_t i = 0;
    while (s[i]) {
        char c = s[i];
        if (isspacec(c)) {
            ws = true;
            i++;
        } else if (isupperc(c)) {
            size_t b = i++;
            while (islowerordigit(s[i]))
                i++;
            onplaceholder(std::string(s + b, i - b), ws);
            ws = false;
            lastph = true;
        } else {
            size_t b = i;
            while (s[i] && !isspacec(s[i]) && !isupperc(s[i]))
                i++;
            onliteral(std::string(s + b, i - b), ws);
            ws = false;
            lastph = false;
        }
    }
    return lastph;
}

int findfragment(const Cish* cish, const std::string& text)
{
    // The index is the number by which patterns and nodes refer to the literal, so entries must
    // not be removed or reordered.
    for (size_t k = 0; k < cish->fragments.size(); k++)
        if (cish->fragments[k] == text)
            return (int)k;
    return -1;
}

CishOpcode opcodeof(const std::string& op)
{
    static const struct {
        const char* text;
        CishOpcode code;
    } table[] = {
        {"+", OPC_ADD}, {"-", OPC_SUB}, {"*", OPC_MUL}, {"/", OPC_DIV}, {"%", OPC_MOD},
        {"&", OPC_AND}, {"|", OPC_OR}, {"^", OPC_XOR}, {"<<", OPC_SHL}, {">>", OPC_SHR},
        {"<", OPC_LT}, {"<=", OPC_LE}, {">", OPC_GT}, {">=", OPC_GE}, {"==", OPC_EQ},
        {"!=", OPC_NE}, {"&&", OPC_LAND}, {"||", OPC_LOR}, {",", OPC_COMMA}, {"!", OPC_NOT},
        {"~", OPC_COMPL},
    };
    for (const auto& t : table)
        if (op == t.text)
            return t.code;
    return OPC_NONE;
}

// The operator text after a prefix such as "X " (up to the next white space).
std::string operatorafter(const char* pattern, const char* prefix)
{
    size_t n = strlen(prefix);
    if (strncmp(pattern, prefix, n) != 0)
        return "";
    const char* p = pattern + n;
    const char* q = p;
    while (*q && !isspacec(*q))
        q++;
    return std::string(p, q - p);
}

bool startsignorecase(const char* s, const char* prefix)
{
    for (; *prefix; s++, prefix++)
        if (!*s || ((*s | 0x20) != (*prefix | 0x20)))
            return false;
    return true;
}

CishPattern compilepattern(const Cish* cish, const CishOp& op)
{
    CishPattern p;
    walkpattern(
        op.s,
        [&](const std::string& name, bool ws) {
            p.elems.push_back({ws, true, name, -1, {}});
            p.placeholderxl.push_back(name == "Xl");
        },
        [&](const std::string& text, bool ws) { p.elems.push_back({ws, false, "", findfragment(cish, text), {}}); });
    // These are compared as text, blanks included, so a rule spelt with other spacing is not
    // recognised by them. "( X )" has to be tested before the search for '(', which also takes
    // "sizeof( Xl )" and "if ( X )" as CALC_CALL.
    const char* s = op.s;
    if (!strcmp(s, "X ? X : X"))
        p.calc = CALC_TERNARY;
    else if (!strcmp(s, "Xl . Xl"))
        p.calc = CALC_MEMBER;
    else if (!strcmp(s, "Xl -> Xl"))
        p.calc = CALC_ARROW;
    else if (!strcmp(s, "Xl = X"))
        p.calc = CALC_ASSIGN;
    else if (!strcmp(s, "( X )"))
        p.calc = CALC_PAREN;
    else if (strchr(s, '('))
        p.calc = CALC_CALL;
    else if (strchr(s, '['))
        p.calc = CALC_INDEX;
    p.binop = opcodeof(operatorafter(s, "X "));
    std::string a = operatorafter(s, "Xl ");
    // "Xl <<= X" gives "<<=", hence OPC_SHL. The length test leaves out plain "=", which has
    // CALC_ASSIGN.
    if (a.size() >= 2 && a.back() == '=')
        p.assignop = opcodeof(a.substr(0, a.size() - 1));
    // A prefix operator is one literal and then a placeholder named exactly X, as in "-X"; "else
    // S" and "X ;" fail the test.
    if (p.elems.size() == 2 && !p.elems[0].placeholder && p.elems[1].placeholder && p.elems[1].name == "X") {
        std::string lit = cish->fragments[p.elems[0].frag];
        if (lit == "-")
            p.negate = true;
        else if (lit == "+")
            p.plus = true;
        else if (lit == "!")
            p.unop = OPC_NOT;
        else if (lit == "~")
            p.unop = OPC_COMPL;
        else if (lit == "&")
            p.unop = OPC_ADDR;
    }
    p.increment = strstr(s, "++") != nullptr;
    p.decrement = strstr(s, "--") != nullptr;
    p.totext = !strcmp(op.out, "Text");
    // Ignoring case lets both stages of a statement share a code: "if ( X )" and "If1 S" are both
    // EXEC_IF.
    if (startsignorecase(s, "else"))
        p.exec = EXEC_ELSE;
    else if (startsignorecase(s, "for"))
        p.exec = EXEC_FOR;
    else if (startsignorecase(s, "if"))
        p.exec = EXEC_IF;
    else if (startsignorecase(s, "while"))
        p.exec = EXEC_WHILE;
    else if (!strcmp(s, "do S While1 ;"))
        p.exec = EXEC_DO;
    return p;
}

void indexvariable(Cish* cish, CishVariable* v)
{
    // The key views the variable's own name, so the name must not change and the entry must go
    // when the variable does.
    cish->tables->vars[std::string_view(v->name)].push_back(v);
}

} // namespace

// ---- contexts and rules ----------------------------------------------------------

Cish::Cish() : tables(std::make_unique<CishTables>())
{
    // Blocks of the arena carry this pointer, so a context must stay at its address while it has
    // nodes.
    tables->arena.owner = this;
}
Cish::~Cish() = default;

Cish* Cish_new()
{
    auto cish = std::make_unique<Cish>();
    for (const BuiltinRule& r : builtin)
        Cish_addop(cish.get(), Cish_op(r.pattern, r.out, r.prec));
    return cish.release();
}

void Cish_free(Cish* cish)
{
    std::unique_ptr<Cish> owner(cish);
}

void Cish_setmode(Cish* cish, const char* startmarker, const char* endmarker, int flags)
{
    cish->startmarker = std::string(startmarker ? startmarker : "").substr(0, CISH_MARKLEN);
    cish->endmarker = std::string(endmarker ? endmarker : "").substr(0, CISH_MARKLEN);
    cish->modeflags = flags;
}

CishOp Cish_op(const char* pattern, const char* out, int prec)
{
    CishOp op{};
    copyfield(op.s, sizeof op.s, pattern);
    copyfield(op.out, sizeof op.out, out);
    op.prec = prec;
    return op;
}

void Cish_addop(Cish* cish, CishOp op)
{
    // The caller may have filled the struct without Cish_op, so the texts are ended here before
    // they are walked.
    op.s[CISH_OPLEN - 1] = 0;
    op.out[CISH_TLEN - 1] = 0;
    // Counted afresh from the pattern: "( X )" has span 3 and one placeholder, while "X + X" has
    // three elements but span 4, since it ends in a placeholder.
    op.span = 0;
    op.placeholders = 0;
    bool lastph = walkpattern(
        op.s,
        [&](const std::string&, bool) {
            op.span++;
            op.placeholders++;
        },
        [&](const std::string& text, bool) {
            op.span++;
            if (findfragment(cish, text) < 0)
                cish->fragments.push_back(text);
        });
    if (lastph)
        op.span++; // the terminator starts an empty literal
    bool found = false;
    // A pattern known already, by its exact text, takes just the new precedence; its result kind
    // stays.
    for (CishOp& r : cish->rules)
        if (!strcmp(r.s, op.s)) {
            r.prec = op.prec;
            found = true;
        }
    if (!found)
        cish->rules.push_back(op);
    // Sorting can renumber the rules. Nodes hold rule numbers, so a tree built before this call
    // may then point at other rules.
    std::stable_sort(cish->rules.begin(), cish->rules.end(),
                     [](const CishOp& a, const CishOp& b) { return a.prec < b.prec; });
    cish->tables->dirty = true;
}

// ---- pattern compilation -----------------------------------------------------------

void cish_compile(Cish* cish)
{
    CishTables& t = *cish->tables;
    if (!t.dirty && t.patterns.size() == cish->rules.size())
        return;
    t.patterns.clear();
    for (const CishOp& op : cish->rules)
        t.patterns.push_back(compilepattern(cish, op));
    // The KIND_ constants index this list, so these six keep their places. The list is not cleared
    // on a new compilation and further kinds go to the end, so the kind numbers in existing nodes
    // stay good.
    if (t.kinds.empty())
        t.kinds = {"Root", "Text", "Comment", "Opfrag", "Xn", "Xl"};
    for (const CishOp& op : cish->rules)
        if (op.out[0] && cish_kind(&t, op.out) < 0)
            t.kinds.push_back(op.out);
    size_t nk = t.kinds.size(), nr = cish->rules.size();
    t.startbykind.assign(nk, {});
    t.startbyfrag.assign(cish->fragments.size(), {});
    for (size_t r = 0; r < nr; r++) {
        CishPattern& p = t.patterns[r];
        p.outkind = cish_kind(&t, cish->rules[r].out);
        for (CishElem& e : p.elems)
            if (e.placeholder) {
                // A placeholder accepts every kind whose name starts with its own: X takes Xn and
                // Xl as well as X, while Xl does not take Xn.
                e.kindok.resize(nk);
                for (size_t k = 0; k < nk; k++)
                    e.kindok[k] = cish_startswith(t.kinds[k].c_str(), e.name.c_str());
            }
        if (p.elems.empty())
            continue;
        // Enters the rule under each kind or fragment that can begin a match, so that a search
        // needs to try those alone. A pattern that begins with a blank goes into all the lists.
        // Rules are visited in order, so each list stays sorted by precedence.
        const CishElem& first = p.elems[0];
        for (size_t k = 0; k < nk; k++)
            if (first.ws || (first.placeholder && first.kindok[k]))
                t.startbykind[k].push_back((int)r);
        for (size_t f = 0; f < cish->fragments.size(); f++)
            if (first.ws || (first.placeholder && first.kindok[KIND_OPFRAG]) || (!first.placeholder && first.frag == (int)f))
                t.startbyfrag[f].push_back((int)r);
    }
    t.laterspan.assign(nr, 0);
    // The largest span among the rules behind each rule, filled from the back: spans 4, 3, 5 give
    // 5, 5, 0. With fewer than two rules the loop does not run.
    for (size_t r = nr; r-- > 1;)
        t.laterspan[r - 1] = std::max(t.laterspan[r], cish->rules[r].span);
    t.prefixop.assign(nr, 0);
    for (size_t r = 0; r < nr; r++) {
        const std::vector<CishElem>& a = t.patterns[r].elems;
        if (a.size() != 2 || a[0].placeholder || !a[1].placeholder)
            continue;
        // Marks a prefix rule whose literal also stands between two placeholders in another rule:
        // "-X" is marked because of "X - X", "~ X" is not.
        for (size_t b = 0; b < nr && !t.prefixop[r]; b++) {
            const std::vector<CishElem>& m = t.patterns[b].elems;
            t.prefixop[r] = m.size() == 3 && m[0].placeholder && !m[1].placeholder && m[1].frag == a[0].frag &&
                            m[2].placeholder;
        }
    }
    t.closers[0] = t.closers[1] = -1;
    for (size_t f = 0; f < cish->fragments.size(); f++) {
        if (cish->fragments[f] == ")")
            t.closers[0] = (int)f;
        else if (cish->fragments[f] == "]")
            t.closers[1] = (int)f;
    }
    for (auto& list : t.byfirst)
        list.clear();
    for (size_t k = 0; k < cish->fragments.size(); k++)
        if (!cish->fragments[k].empty())
            t.byfirst[(unsigned char)cish->fragments[k][0]].push_back((int)k);
    // Longest first, so a reader that takes the first hit finds ">>=" before ">>" and ">".
    for (auto& list : t.byfirst)
        std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
            return cish->fragments[a].size() > cish->fragments[b].size();
        });
    t.dirty = false;
}

int cish_kind(const CishTables* t, const char* kind)
{
    for (size_t k = 0; k < t->kinds.size(); k++)
        if (t->kinds[k] == kind)
            return (int)k;
    return -1;
}

bool cish_startswith(const char* s, const char* prefix)
{
    while (*prefix)
        if (*s++ != *prefix++)
            return false;
    return true;
}

CishValue cish_nodevalue(const CishNode* n)
{
    CishValue v;
    copyfield(v.type, sizeof v.type, n->value.type);
    // A number without a rule keeps its double where the child list would be, as cish_setnumber
    // left it. A count of 0 with a non-null pointer is what tells that a number is there.
    if (n->kind == KIND_XN && n->index < 0 && n->children.count == 0 && n->children.items)
        memcpy(&v.x, n->children.items, sizeof v.x);
    // An Xl leaf is its source text; one made by a rule gets no text here, and Cish_valuetext then
    // prints "?Unspecified LValue?".
    if (n->kind == KIND_XL && n->index < 0)
        v.text.assign(n->start, n->end - n->start);
    return v;
}

// ---- node memory -------------------------------------------------------------------

void cish_setnumber(CishNode* n, double x)
{
    // The slot comes from the node's own arena, so the number lives until release. The count of 0
    // set below keeps walks over the children from reading the double as a pointer.
    void* slot = Cish_nodecontext(n)->tables->arena.slot(sizeof x);
    memcpy(slot, &x, sizeof x);
    n->children.items = static_cast<CishNode**>(slot);
    n->children.count = 0;
}

Cish* Cish_nodecontext(const CishNode* node)
{
    // Blocks are aligned to their size, a power of two, so clearing the low bits gives the block's
    // start, where slot stored the context. With blocks of 0x10000 bytes, a node at 0x7f12340
    // would give 0x7f10000. A node copied outside the arena must not be passed.
    uintptr_t block = reinterpret_cast<uintptr_t>(node) & ~(uintptr_t)(CISH_ARENABLOCK - 1);
    Cish* cish;
    memcpy(&cish, reinterpret_cast<const void*>(block), sizeof cish);
    return cish;
}

void CishArena::Free::operator()(char* p) const
{
    std::free(p);
}

// Bytes at the start of a block that hold its context.
const size_t ARENAHEADER = 16;

void* CishArena::slot(size_t bytes)
{
    // Rounds up to a multiple of 8, so 20 becomes 24, which keeps later slots aligned for doubles
    // and pointers.
    bytes = (bytes + 7) & ~(size_t)7;
    // The rest of the old block stays unused until release. The request must fit a block behind
    // its header, as the size is not checked again after a new block is taken.
    if (bytes > left) {
        char* block = static_cast<char*>(std::aligned_alloc(CISH_ARENABLOCK, CISH_ARENABLOCK));
        if (!block)
            std::abort(); // out of memory, as a failed allocation of a node always was fatal
        blocks.emplace_back(block);
        memcpy(block, &owner, sizeof owner);
        at = block + ARENAHEADER;
        left = CISH_ARENABLOCK - ARENAHEADER;
    }
    void* p = at;
    at += bytes;
    left -= bytes;
    return p;
}

CishNode* CishArena::node()
{
    if (spare) {
        // A node given back keeps old contents and a fresh one is raw memory, so the caller has to
        // fill in the fields.
        CishNode* n = spare;
        spare = reinterpret_cast<CishNode*>(n->children.items);
        return n;
    }
    return static_cast<CishNode*>(slot(sizeof(CishNode)));
}

CishNode** CishArena::items(size_t count)
{
    if (!count)
        return nullptr;
    size_t bytes = count * sizeof(CishNode*);
    // Longer lists get an allocation of their own, so a list that does not fit leaves less than a
    // quarter of a block unused.
    if (bytes <= (CISH_ARENABLOCK - ARENAHEADER) / 4)
        return static_cast<CishNode**>(slot(bytes));
    large.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    return reinterpret_cast<CishNode**>(large.back().get());
}

void CishArena::drop(CishNode* n)
{
    // The free list runs through the items pointer. The node must be out of every tree by now; its
    // child list or number slot is not reused before release.
    n->children.items = reinterpret_cast<CishNode**>(spare);
    n->children.count = 0;
    spare = n;
}

void CishArena::release()
{
    // Ends all nodes at once, so pointers to them die here; spare has to go too, as it points into
    // the freed blocks.
    blocks.clear();
    large.clear();
    at = nullptr;
    left = 0;
    spare = nullptr;
}

// ---- variables ---------------------------------------------------------------------

CishVariable* Cish_var(Cish* cish, const char* name)
{
    auto& vars = cish->tables->vars;
    auto it = vars.find(std::string_view(name));
    if (it != vars.end() && !it->second.empty()) {
        // The deepest variable hides the others; at equal depth the later one wins.
        CishVariable* best = nullptr;
        for (CishVariable* v : it->second)
            if (!best || v->depth >= best->depth)
                best = v;
        return best;
    }
    // Past the limit the run stops; the variable is still made, so the caller has one.
    if (cish->varlimit > 0 && cish->variables.size() >= cish->varlimit)
        cish->stop |= 1;
    // Held by pointer, so the address returned stays good while the list grows, until
    // Cish_exitscope removes the variable.
    auto v = std::make_unique<CishVariable>();
    v->name = name;
    v->depth = cish->depth;
    CishVariable* p = v.get();
    cish->variables.push_back(std::move(v));
    indexvariable(cish, p);
    return p;
}

void Cish_setvar(Cish* cish, const char* name, const CishValue& value)
{
    CishVariable* v = Cish_var(cish, name);
    v->value = value;
    v->depth = 0;
}

void Cish_enterscope(Cish* cish)
{
    cish->depth++;
}

void Cish_exitscope(Cish* cish)
{
    // Lowered first, so going from depth 2 to 1 removes the variables at 2 and keeps those at 0
    // and 1.
    cish->depth--;
    auto& vars = cish->variables;
    int depth = cish->depth;
    vars.erase(std::remove_if(vars.begin(), vars.end(),
                              [depth](const std::unique_ptr<CishVariable>& v) { return v->depth > depth; }),
               vars.end());
    // The table points into the variables just erased, so it is rebuilt before the next lookup.
    cish->tables->vars.clear();
    for (auto& v : vars)
        indexvariable(cish, v.get());
}

// ---- values --------------------------------------------------------------------------

CishValue Cish_number(double x)
{
    CishValue v;
    strcpy(v.type, "Xn");
    v.x = x;
    return v;
}

CishValue Cish_text(const char* text)
{
    CishValue v;
    strcpy(v.type, "Text");
    v.text = text ? text : "";
    return v;
}

std::string Cish_valuetext(const CishValue& value)
{
    if (!strcmp(value.type, "Xn")) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.15g", value.x);
        return buf;
    }
    if (!strcmp(value.type, "Xl"))
        return value.text.empty() ? "?Unspecified LValue?" : value.text;
    if (!strcmp(value.type, "Text"))
        return "Text '" + value.text + "'";
    return "?Unknown?";
}

// ---- dump ------------------------------------------------------------------------------

namespace {

// One node's line of the dump at that level.
void dumpline(std::string& out, const CishNode* n, int level)
{
    // Past the limit the depth is given as a number, so the lines of a very deep tree do not keep
    // growing with it.
    if (level > CISH_DUMPINDENT) {
        out.append(2 * CISH_DUMPINDENT, ' ');
        out += "[" + std::to_string(level) + "] ";
    } else
        out.append(2 * (size_t)level, ' ');
    out += n->value.type;
    out += ':';
    const Cish* cish = Cish_nodecontext(n);
    // The index counts fragments for an Opfrag node and rules for the others; a negative one adds
    // nothing to the line.
    if (n->index >= 0) {
        if (!strcmp(n->value.type, "Opfrag")) {
            if ((size_t)n->index < cish->fragments.size())
                out += cish->fragments[n->index];
        } else if ((size_t)n->index < cish->rules.size())
            out += cish->rules[n->index].s;
        out += ' ';
    }
    if (n->value.type[0] == 'X')
        out += "Value=" + Cish_valuetext(cish_nodevalue(n)) + " ";
    size_t len = (size_t)(n->end - n->start);
    // Beyond 50 bytes the first 37 and the last 11 are shown, 51 characters with the dots.
    std::string text = len > 50 ? std::string(n->start, 37) + "..." + std::string(n->end - 11, 11)
                                : std::string(n->start, len);
    for (char& c : text)
        if (c == '\n')
            c = (char)172;
    out += "'" + text + "'";
    if (n->children.empty())
        out += '\n';
    else
        out += " arity " + std::to_string(n->children.size()) + "\n";
}

// Dumps the tree depth first, handing the text to flush whenever it has grown;
// a flush that returns false ends the dump.
template <class F> bool dumptree(const CishNode* node, std::string& out, F flush)
{
    // With a stack of its own the walk of a deep tree cannot exhaust the call stack. Children go
    // on last to first, so that the first is taken off first.
    std::vector<std::pair<const CishNode*, int>> stack{{node, 0}};
    while (!stack.empty()) {
        auto [n, level] = stack.back();
        stack.pop_back();
        dumpline(out, n, level);
        for (size_t k = n->children.size(); k-- > 0;)
            stack.push_back({n->children[k], level + 1});
        if (out.size() >= 1 << 16 && !flush(out))
            return false;
    }
    return true;
}

} // namespace

std::string Cish_dump(const CishNode* node)
{
    std::string out;
    dumptree(node, out, [](std::string&) { return true; });
    return out;
}

void Cish_dumplog(const Cish* cish, const char* name, const CishNode* const* nodes, size_t count)
{
    std::string path = cish->logfolder.empty() ? std::string(name) : cish->logfolder + "/" + name;
    // Written beside the target and renamed at the end, so a failed write leaves the old log in
    // place.
    std::string temp = path + ".tmp";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f)
        return;
    bool ok = true;
    size_t written = 0;
    // Up to CISH_LOGLIMIT bytes, then a note in place of the rest.
    auto flush = [&](std::string& out) {
        bool whole = written + out.size() <= CISH_LOGLIMIT;
        if (!whole) {
            // The subtraction cannot wrap: the false returned below ends the dump, so flush is not
            // called again after a cut. With a limit of 100, 90 written and 20 waiting, 10 bytes
            // go out and then the note.
            out.resize(CISH_LOGLIMIT - written);
            out += "\n[The log stops here: it holds " + std::to_string(CISH_LOGLIMIT) + " bytes of the dump]\n";
        }
        ok = ok && fwrite(out.data(), 1, out.size(), f) == out.size();
        written += out.size();
        out.clear();
        return whole;
    };
    std::string out;
    bool more = true;
    for (size_t i = 0; i < count && more; i++)
        more = dumptree(nodes[i], out, flush);
    // Writes what is left below the 64 KiB step; after a cut the note is out already and nothing
    // may follow it.
    if (more)
        flush(out);
    // fclose stands first so that the file is closed after a failed write too, and its result
    // reports buffered data that could not be written.
    ok = fclose(f) == 0 && ok;
    if (!ok || !platform_renamefile(temp.c_str(), path.c_str()))
        platform_removefile(temp.c_str());
}
