// Cish evaluation and execution. Both walk the tree with explicit stacks, so the
// depth of a tree (a long chain of statements, deeply nested parentheses) costs
// heap, not stack.
#include "lattice/cish.h"

#include "lattice/cish_internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A number or a variable name; texts and the empty value fail.
bool isx(const CishValue& v) { return v.type[0] == 'X'; }
bool isxn(const CishValue& v) { return !strcmp(v.type, "Xn"); }
bool isxl(const CishValue& v) { return !strcmp(v.type, "Xl"); }

// Names, texts and the empty value count as false, so a caller holding a name must dereference it
// first. NaN needs its own test because NaN != 0 is true.
bool truth(const CishValue& v)
{
    return isxn(v) && v.x != 0 && !std::isnan(v.x);
}

// Truncation toward zero to 64 bits, low 32 bits kept. Values a 64-bit integer cannot
// hold (and NaN) convert as the processor's conversion does, to 0x8000000000000000,
// whose low 32 bits are 0.
uint32_t touint(double x)
{
    // Written as a negated range so that NaN, which fails both comparisons, also lands here.
    // Exactly -2^63 is turned away too, with the same result, since its low 32 bits are 0.
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0))
        return 0;
    // The signed step is needed because converting a negative double straight to an unsigned type
    // is undefined. Example: -1.5 becomes -1, then 4294967295.
    return (uint32_t)(uint64_t)(int64_t)x;
}

CishValue lvalue(const std::string& name)
{
    CishValue v;
    strcpy(v.type, "Xl");
    v.text = name;
    return v;
}

// Follows a name one level to its variable's value. If the variable has no value the name itself
// comes back, still "Xl", so callers must check for "Xn" before using x. Looking up an unknown
// name creates the variable.
CishValue deref(Cish* cish, CishValue&& v)
{
    if (isxl(v)) {
        CishVariable* var = Cish_var(cish, v.text.c_str());
        if (var->value.type[0])
            return var->value;
    }
    return std::move(v);
}

// a op b on numbers; false when the operator has no numeric result.
bool arith(CishOpcode op, double a, double b, double* r)
{
    uint32_t ua, ub;
    switch (op) {
    case OPC_ADD: *r = a + b; return true;
    case OPC_SUB: *r = a - b; return true;
    case OPC_MUL: *r = a * b; return true;
    case OPC_DIV: *r = a / b; return true;
    case OPC_MOD:
        // Both sides are cut to 32-bit unsigned integers first: 7.9 % 3.2 is 7 % 3 = 1, and -1 %
        // 10 is 4294967295 % 10 = 5.
        ua = touint(a);
        ub = touint(b);
        *r = ub ? (double)(ua % ub) : NAN; // remainder by zero: not a number
        return true;
    case OPC_AND: *r = touint(a) & touint(b); return true;
    case OPC_OR: *r = touint(a) | touint(b); return true;
    case OPC_XOR: *r = touint(a) ^ touint(b); return true;
    // The count is masked to 0..31 because shifting a 32-bit value by 32 or more is undefined; 1
    // << 33 therefore shifts by 1 and gives 2.
    case OPC_SHL: *r = (uint32_t)(touint(a) << (touint(b) & 31)); return true;
    case OPC_SHR: *r = touint(a) >> (touint(b) & 31); return true;
    case OPC_LT: *r = a < b; return true;
    case OPC_LE: *r = a <= b; return true;
    case OPC_GT: *r = a > b; return true;
    case OPC_GE: *r = a >= b; return true;
    case OPC_EQ: *r = a == b; return true;
    case OPC_NE: *r = a != b; return true;
    // There is no short circuit: both operands were evaluated before this runs, so an assignment
    // on the right happens even when the left side is false.
    case OPC_LAND: *r = truth(Cish_number(a)) && truth(Cish_number(b)); return true;
    case OPC_LOR: *r = truth(Cish_number(a)) || truth(Cish_number(b)); return true;
    default: return false;
    }
}

// Names match case-sensitively; an unknown one returns false and leaves *r unwritten.
bool callfunction(const std::string& name, double x, double* r)
{
    // Rounds to the nearest integer with halves going up: 2.5 gives 3, -2.5 gives -2.
    if (name == "int")
        *r = floor(x + 0.5);
    else if (name == "floor")
        *r = floor(x);
    else if (name == "ceil")
        *r = ceil(x);
    else if (name == "sqrt")
        *r = sqrt(x);
    else if (name == "sin")
        *r = sin(x);
    else if (name == "cos")
        *r = cos(x);
    else if (name == "tan")
        *r = tan(x);
    else if (name == "exp")
        *r = exp(x);
    else if (name == "ln")
        *r = log(x);
    else if (name == "Kilpatrick")
        *r = Cish_kilpatrick(x);
    else
        return false;
    return true;
}

// The value of one node from the values of its children (already evaluated).
CishValue combine(Cish* cish, const CishNode* node, CishValue* v, size_t n)
{
    if (n == 0) {
        const char* kind = node->value.type;
        if (!strcmp(kind, "Xl")) {
            // Source text is not terminated at the node's end, so the name is cut out by length.
            // The lookup that follows creates a missing variable at the current depth, even if the
            // name is only mentioned.
            std::string name(node->start, node->end - node->start);
            Cish_var(cish, name.c_str());
            return lvalue(name);
        }
        if (kind[0] == 'X')
            return cish_nodevalue(node);
        if (!strcmp(kind, "Text"))
            return Cish_text(std::string(node->start, node->end - node->start).c_str());
        return CishValue();
    }
    const CishPattern* p = nullptr;
    // An "Opfrag" index counts fragments, not rules, and would pick an unrelated pattern here.
    if (node->index >= 0 && (size_t)node->index < cish->tables->patterns.size() && strcmp(node->value.type, "Opfrag"))
        p = &cish->tables->patterns[node->index];
    // Placeholders marked in placeholderxl keep the name, because the operator needs the variable
    // itself; the other children are replaced by their variable's value where it has one.
    for (size_t k = 0; k < n; k++)
        if (!(p && k < p->placeholderxl.size() && p->placeholderxl[k]))
            v[k] = deref(cish, std::move(v[k]));
    if (!p)
        return CishValue();
    if (n == 3) {
        // Both branches have already been evaluated, side effects included; only the choice of the
        // result happens here.
        if (p->calc == CALC_TERNARY && isxn(v[0]) && isxn(v[1]) && isxn(v[2]))
            return v[0].x != 0 ? v[1] : v[2];
        return CishValue();
    }
    if (n == 2) {
        if (!isx(v[0]) || !isx(v[1]))
            return CishValue();
        bool l0 = isxl(v[0]), l1 = isxl(v[1]);
        // The right side can still be a name because its variable has no value. An assignment from
        // such a variable ends without a value and leaves the target unchanged.
        if (l0 && l1) {
            if (p->calc == CALC_MEMBER) {
                std::string name = v[0].text + "." + v[1].text;
                Cish_var(cish, name.c_str());
                return lvalue(name);
            }
            return CishValue();
        }
        if (l0) {
            if (p->calc == CALC_ASSIGN) {
                CishVariable* var = Cish_var(cish, v[0].text.c_str());
                var->value = v[1];
                return v[1];
            }
            if (p->calc == CALC_CALL) {
                double r;
                if (!isxn(v[1]))
                    return CishValue();
                if (callfunction(v[0].text, v[1].x, &r))
                    return Cish_number(r);
                if (cish->warninghandler) {
                    std::string msg = "[WARNING] Unknown function '" + v[0].text + "' in lattice code";
                    cish->warninghandler(msg.c_str());
                }
                return CishValue();
            }
            if (p->calc == CALC_INDEX) {
                std::string name = v[0].text;
                // The underscore keeps a digit in the name apart from the index: a[12] is a12,
                // while a1[2] is a1_2.
                if (!name.empty() && name.back() >= '0' && name.back() <= '9')
                    name += '_';
                name += Cish_valuetext(v[1]);
                Cish_var(cish, name.c_str());
                return lvalue(name);
            }
            double r;
            if (isxn(v[1]) && p->assignop != OPC_NONE) {
                CishVariable* var = Cish_var(cish, v[0].text.c_str());
                // A variable that holds no number counts as 0, so adding 5 to an unset one stores
                // 5 and makes it a number.
                double old = isxn(var->value) ? var->value.x : 0;
                if (!arith(p->assignop, old, v[1].x, &r))
                    return CishValue();
                var->value = Cish_number(r);
                return var->value;
            }
            return CishValue();
        }
        if (isxn(v[0]) && isxn(v[1])) {
            double r;
            if (arith(p->binop, v[0].x, v[1].x, &r))
                return Cish_number(r);
        }
        return CishValue();
    }
    // An expression left standing in the text without a value (an unknown
    // function, sizeof) is written as the empty value's own text.
    if (n == 1 && p->totext && !v[0].type[0])
        return Cish_text(Cish_valuetext(v[0]).c_str());
    if (n == 1 && isx(v[0])) {
        if (p->calc == CALC_PAREN)
            return v[0];
        if (p->totext)
            return Cish_text(Cish_valuetext(v[0]).c_str());
        if (isxl(v[0])) {
            if (!p->increment && !p->decrement)
                return CishValue();
            // The result is the new number: a variable holding 4 yields 5 after an increment, and
            // the old value is never returned.
            CishVariable* var = Cish_var(cish, v[0].text.c_str());
            // The number changes but the type stays: an unset variable stays unset.
            var->value.x += p->increment ? 1 : -1;
            return Cish_number(var->value.x);
        }
        if (isxn(v[0])) {
            double x = v[0].x;
            if (p->plus)
                return Cish_number(x);
            if (p->negate)
                return Cish_number(-x);
            if (p->unop == OPC_NOT)
                return Cish_number(x == 0 ? 1 : 0);
            // Complements 32 bits and stays non-negative: ~5 gives 4294967290.
            if (p->unop == OPC_COMPL)
                return Cish_number((uint32_t)~touint(x));
        }
    }
    return CishValue();
}

// Each call replaces the log, so it holds only the latest odd node.
void writeoddtree(const CishNode* node)
{
    Cish_dumplog(Cish_nodecontext(node), "oddtree.log", &node, 1);
}

// Counts one execution step; false once the context is stopped.
bool step(Cish* cish)
{
    if (cish->stop)
        return false;
    // The step that exceeds the limit is counted too, which leaves steps above steplimit as the
    // sign of a cut-off run. With a limit of 3, the fourth call stops the context.
    ++cish->steps;
    if (cish->steplimit > 0 && cish->steps > cish->steplimit)
        cish->stop |= 1;
    else if (cish->pollhandler && cish->steps % CISH_POLLSTEPS == 0)
        cish->stop |= cish->pollhandler();
    return !cish->stop;
}

// A condition: evaluated, dereferenced, then tested for truth.
bool condition(const CishNode* node)
{
    // On a stopped context Cish_eval returns no value, so the condition is false and a loop ends.
    // The dereference is needed because a bare variable evaluates to its name.
    return truth(deref(Cish_nodecontext(node), Cish_eval(node)));
}

// Names the variable that carries an if's result to its else, such as "+if2" at depth 2. Including
// the depth keeps an if run in a deeper scope from overwriting the outer result.
std::string ifmemory(const Cish* cish)
{
    char name[32];
    snprintf(name, sizeof name, "+if%d", cish->depth);
    return name;
}

} // namespace

double Cish_kilpatrick(double f)
{
    const double a = 1.64e-6, b = 8.5e6;
    double e = 1000 * sqrt(f);
    // Too small a start would break the iteration: at e = 1e4, exp(-850) underflows to 0, the
    // slope becomes 0 and the division fails.
    if (e < 1e6)
        e = 1e6;
    double remembered = NAN;
    // Newton's method; the step cap ends the search for inputs without a root (f <= 0, NaN).
    for (int k = 1; k <= 10000; k++) {
        double ex = exp(-b / e);
        double g = a * e * e * ex - f;
        // The derivative of a e^2 exp(-b/e), with the e^2 of the inner derivative cancelled.
        double gd = a * ex * (2 * e + b);
        double en = e - g / gd;
        // Where the curve is flat a Newton step can overshoot widely, so growth is limited to
        // doubling.
        if (en > 2 * e)
            en = 2 * e;
        if (en == e || en == remembered)
            return en;
        // True when k is a power of two. Rounding can make the iterates circle among neighbouring
        // doubles without settling; comparing against a value saved at ever wider intervals
        // catches such a cycle.
        if ((k & (k - 1)) == 0)
            remembered = en;
        e = en;
    }
    return e;
}

// Evaluates children before their parent. vals holds finished results, and a node's own children
// occupy it from base to the end. The stop flag is tested only on entry, so an expression once
// begun is finished.
CishValue Cish_eval(const CishNode* node)
{
    Cish* cish = Cish_nodecontext(node);
    if (cish->stop)
        return CishValue();
    struct Frame {
        const CishNode* node;
        size_t next;  // next child to evaluate
        size_t base;  // first of this node's child values in vals
    };
    std::vector<Frame> stack{{node, 0, 0}};
    std::vector<CishValue> vals;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.node->children.size()) {
            // The child is fetched and next advanced before the push, which may move the stack and
            // leave f dangling.
            const CishNode* child = f.node->children[f.next++];
            stack.push_back({child, 0, vals.size()});
            continue;
        }
        // Copied out because f dies with the pop, while base is still needed to replace the
        // children's values with this node's single result.
        size_t base = f.base;
        CishValue r = combine(cish, f.node, vals.data() + base, vals.size() - base);
        stack.pop_back();
        vals.resize(base);
        vals.push_back(std::move(r));
    }
    return std::move(vals.back());
}

// Runs statements from an explicit stack; a loop's frame stays there, with its progress in state,
// while its body runs above it.
void Cish_exec(const CishNode* node)
{
    Cish* cish = Cish_nodecontext(node);
    struct Frame {
        const CishNode* node;
        int state;
        uint32_t child; // as the child count
    };
    std::vector<Frame> stack{{node, 0, 0}};
    const auto& patterns = cish->tables->patterns;
    while (!stack.empty()) {
        // Every pass costs a step, so even a loop with an empty body reaches the limit. The first
        // stopping place is kept if the stopped context is run again.
        if (!step(cish)) {
            if (!cish->stoppedat)
                cish->stoppedat = stack.back().node->start;
            break;
        }
        Frame& f = stack.back();
        const CishNode* n = f.node;
        const char* kind = n->value.type;
        size_t nc = n->children.size();
        if (!strcmp(kind, "Text") && nc <= 1) {
            stack.pop_back();
            // Without a handler the node is dropped unevaluated, along with any side effects of
            // its expression.
            if (!cish->texthandler)
                continue;
            // Set before the evaluation, so that a warning raised during it can also be located.
            cish->textsource = n->start;
            cish->textliteral = n->children.empty();
            CishValue v = Cish_eval(n);
            if (!strcmp(v.type, "Text"))
                cish->stop |= cish->texthandler(v.text.c_str());
            else {
                writeoddtree(n);
                cish->stop |= cish->texthandler("No text found in Text node [see oddtree.log].");
            }
            cish->textsource = nullptr;
            continue;
        }
        if (!strcmp(kind, "X")) {
            stack.pop_back();
            cish->textsource = n->start;
            Cish_eval(n);
            cish->textsource = nullptr;
            continue;
        }
        CishExecKind ek = EXEC_SEQ;
        if (n->index >= 0 && (size_t)n->index < patterns.size() && strcmp(kind, "Opfrag"))
            ek = patterns[n->index].exec;
        // A node with too few children runs as a plain sequence, which keeps the fixed child
        // indexes below within bounds.
        if ((ek == EXEC_ELSE && nc < 1) || (ek == EXEC_FOR && nc < 4) || (ek == EXEC_IF && nc < 2) ||
            (ek == EXEC_WHILE && nc < 2) || (ek == EXEC_DO && nc < 2))
            ek = EXEC_SEQ;
        switch (ek) {
        case EXEC_SEQ:
            // A sequence of two children takes three passes: one push for each child, then the
            // pop.
            if (f.child < nc)
                stack.push_back({n->children[f.child++], 0, 0});
            else
                stack.pop_back();
            break;
        case EXEC_ELSE: {
            CishVariable* mem = Cish_var(cish, ifmemory(cish).c_str());
            stack.pop_back();
            // A memory never set is not true, so an else with no earlier if at this depth runs its
            // branch.
            if (!truth(mem->value))
                stack.push_back({n->children[0], 0, 0});
            break;
        }
        case EXEC_IF: {
            bool t = condition(n->children[0]);
            Cish_var(cish, ifmemory(cish).c_str())->value = Cish_number(t ? 1 : 0);
            stack.pop_back();
            if (t)
                stack.push_back({n->children[1], 0, 0});
            break;
        }
        case EXEC_FOR: // init; then condition, body, step, condition ...
            if (f.state == 0) {
                Cish_eval(n->children[0]);
                f.state = 1;
            } else if (f.state == 1) {
                if (condition(n->children[1])) {
                    // The state must change before the push, which can invalidate f. For i = 0; i
                    // < 2; i++ this frame takes six passes: init, test, step, test, step, failing
                    // test.
                    f.state = 2;
                    stack.push_back({n->children[3], 0, 0});
                } else
                    stack.pop_back();
            } else {
                Cish_eval(n->children[2]);
                f.state = 1;
            }
            break;
        case EXEC_WHILE:
            if (condition(n->children[0]))
                stack.push_back({n->children[1], 0, 0});
            else
                stack.pop_back();
            break;
        case EXEC_DO: // body, then condition, body ...
            // State 0 marks the first pass, which runs the body without testing the condition.
            if (f.state == 0) {
                f.state = 1;
                stack.push_back({n->children[0], 0, 0});
            } else if (condition(n->children[1]))
                stack.push_back({n->children[0], 0, 0});
            else
                stack.pop_back();
            break;
        }
    }
}

void Cish_run(Cish* cish, const char* text)
{
    Cish_run(cish, text, strlen(text));
}

void Cish_run(Cish* cish, const char* text, size_t length)
{
    // The tree points into text, so text must stay valid until execution ends; the tree is freed
    // on return.
    CishTree tree(Cish_parse(cish, text, length));
    Cish_exec(tree.get());
}
