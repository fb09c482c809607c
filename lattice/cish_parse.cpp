// Cish parsing: reading modes and tokens, then the reduction of the token list by
// the grammar rules.
//
// The top-level list is a doubly linked list over labels: a label is the index of
// the token that first held the position, and since a reduction puts its new node
// at the position of its first node, labels stay in list order for ever. The retry
// table is one bitset of labels per rule; a pass "scans the positions in order and
// tries the flagged ones" is the same as taking the lowest rule with a flag and,
// within it, its first (or, right to left, its last) flagged label, because every
// label a scan passes has its flag cleared and only a reduction, which restarts the
// pass, sets flags. Work is therefore proportional to the flags set: the initial
// ones plus a few per reduction near the change.
#include "lattice/cish.h"

#include "lattice/cish_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const int NIL = -1;

bool isdigitc(char c) { return c >= '0' && c <= '9'; }
bool isalphac(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isspacec(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A node with room for that many children (filled by the caller).
CishNode* newnode(Cish* cish, const char* start, const char* end, int kind, size_t children = 0)
{
    CishArena& arena = cish->tables->arena;
    CishNode* n = std::construct_at(arena.node());
    n->start = start;
    n->end = end;
    n->kind = (int16_t)kind;
    n->value.type = cish->tables->kinds[kind].c_str();
    n->children.items = arena.items(children);
    n->children.count = (uint32_t)children;
    return n;
}

// Gives a node and its subtree back for reuse.
void dropnodes(CishNode* node)
{
    CishArena& arena = Cish_nodecontext(node)->tables->arena;
    std::vector<CishNode*> stack{node};
    while (!stack.empty()) {
        CishNode* n = stack.back();
        stack.pop_back();
        for (CishNode* c : n->children)
            stack.push_back(c);
        arena.drop(n);
    }
}

bool iswhite(CishNode* n)
{
    if (n->white < 0) {
        bool w = n->kind == KIND_TEXT;
        for (const char* p = n->start; w && p < n->end; p++)
            w = isspacec(*p);
        n->white = w;
    }
    return n->white;
}

// A set of labels with quick first and last members: one bit per label, one
// summary bit per word of 64 labels, and bounds that only ever loosen until searched.
class FlagSet {
public:
    void init(size_t n)
    {
        lo.assign((n + 63) / 64, 0);
        hi.assign((lo.size() + 63) / 64, 0);
        count = 0;
        low = 0;
        high = n;
    }
    void set(size_t i)
    {
        uint64_t& w = lo[i >> 6];
        uint64_t b = 1ull << (i & 63);
        if (w & b)
            return;
        w |= b;
        hi[i >> 12] |= 1ull << ((i >> 6) & 63);
        count++;
        low = std::min(low, i);
        high = std::max(high, i);
    }
    void clear(size_t i)
    {
        uint64_t& w = lo[i >> 6];
        uint64_t b = 1ull << (i & 63);
        if (!(w & b))
            return;
        w &= ~b;
        if (!w)
            hi[i >> 12] &= ~(1ull << ((i >> 6) & 63));
        count--;
    }
    bool empty() const { return count == 0; }
    size_t first()
    {
        for (size_t h = low >> 12; h < hi.size(); h++)
            if (hi[h]) {
                size_t wi = h * 64 + __builtin_ctzll(hi[h]);
                low = wi * 64 + __builtin_ctzll(lo[wi]);
                return low;
            }
        return 0; // not reached while count > 0
    }
    size_t last()
    {
        for (size_t h = std::min(high >> 12, hi.size() - 1) + 1; h-- > 0;)
            if (hi[h]) {
                size_t wi = h * 64 + 63 - __builtin_clzll(hi[h]);
                high = wi * 64 + 63 - __builtin_clzll(lo[wi]);
                return high;
            }
        return 0;
    }

private:
    std::vector<uint64_t> lo, hi;
    size_t count = 0, low = 0, high = 0;
};

// The poll handler asked between units of parsing work: a stop it asks for sets the
// stop flag, and the parse ends early (the tree it gives does nothing when run).
bool polled(Cish* cish)
{
    if (cish->pollhandler && !cish->stop)
        cish->stop |= cish->pollhandler();
    return cish->stop != 0;
}

struct Parser {
    Cish* cish;
    CishTables* t;
    std::vector<CishNode*> nodes; // by label
    std::vector<int> prev, next;
    int head = NIL, tail = NIL;
    std::vector<FlagSet> flags;   // per rule
    std::vector<int> marks;       // labels that matched placeholders (scratch)
    int maxspan = 0;

    bool white(int label) { return iswhite(nodes[label]); }

    bool afterbracket(int i)
    {
        int p = prev[i];
        while (p != NIL && white(p))
            p = prev[p];
        return p != NIL && nodes[p]->kind == KIND_OPFRAG &&
               (nodes[p]->index == t->closers[0] || nodes[p]->index == t->closers[1]);
    }

    const std::vector<int>& startable(const CishNode* n) const
    {
        return n->kind == KIND_OPFRAG ? t->startbyfrag[n->index] : t->startbykind[n->kind];
    }

    // Whether the second element of rule r can match after label k. A flag that
    // fails this test could only give a failed try: any later change of the node
    // after k is a reduction at or after it, which flags k again.
    bool secondfits(int r, int k)
    {
        const CishPattern& p = t->patterns[r];
        if (p.elems.size() < 2)
            return true;
        const CishElem& e = p.elems[1];
        int cur = next[k];
        if (e.ws)
            while (cur != NIL && white(cur))
                cur = next[cur];
        if (cur == NIL)
            return false;
        const CishNode* n = nodes[cur];
        return e.placeholder ? e.kindok[n->kind] != 0 : n->kind == KIND_OPFRAG && n->index == e.frag;
    }

    // End label of a match of rule r at label i, or NIL; with record, the labels
    // that matched placeholders are left in marks.
    int match(int r, int i, bool record)
    {
        const CishPattern& p = t->patterns[r];
        if (p.elems.empty())
            return NIL;
        if (record)
            marks.clear();
        int cur = i, last = NIL;
        for (const CishElem& e : p.elems) {
            if (e.ws)
                while (cur != NIL && white(cur))
                    cur = next[cur];
            if (cur == NIL)
                return NIL;
            const CishNode* n = nodes[cur];
            if (e.placeholder) {
                if (!e.kindok[n->kind])
                    return NIL;
                if (record)
                    marks.push_back(cur);
            } else if (n->kind != KIND_OPFRAG || n->index != e.frag)
                return NIL;
            last = cur;
            cur = next[cur];
        }
        return last;
    }

    // A looser rule that would take more (or as much, starting earlier) keeps this
    // match from being applied now.
    bool blocked(int r, int i, int e)
    {
        if (t->prefixop[r] && afterbracket(i))
            return true;
        int window = t->laterspan[r];
        int scanned = 0;
        for (int j = i; j != NIL && scanned < window; j = prev[j]) {
            const std::vector<int>& list = startable(nodes[j]);
            for (auto it = std::upper_bound(list.begin(), list.end(), r); it != list.end(); ++it) {
                if (scanned >= cish->rules[*it].span)
                    continue;
                int e2 = match(*it, j, false);
                if (e2 != NIL && (e2 > e || (j < i && e2 >= e)))
                    return true;
            }
            if (!white(j))
                scanned++;
        }
        return false;
    }

    void unlink(int k)
    {
        int p = prev[k], q = next[k];
        if (p != NIL)
            next[p] = q;
        else
            head = q;
        if (q != NIL)
            prev[q] = p;
        else
            tail = p;
        nodes[k] = nullptr; // its flags stay and are dropped when taken
    }

    void apply(int r, int i, int e)
    {
        const CishOp& op = cish->rules[r];
        int after = next[e];
        int walkfrom;
        if (op.out[0]) {
            // Placeholders matched by a node whose kind ends in a digit ("For1")
            // hand on that node's children instead of the node.
            auto flattens = [](const CishNode* old) {
                size_t len = strlen(old->value.type);
                return len && isdigitc(old->value.type[len - 1]);
            };
            size_t count = 0;
            for (int k : marks)
                count += flattens(nodes[k]) ? nodes[k]->children.size() : 1;
            CishNode* n = newnode(cish, nodes[i]->start, nodes[e]->end, t->patterns[r].outkind, count);
            n->index = r;
            size_t m = 0, c = 0;
            for (int k = i;; k = next[k]) {
                CishNode* old = nodes[k];
                if (m < marks.size() && marks[m] == k) {
                    m++;
                    if (flattens(old)) {
                        for (CishNode* child : old->children)
                            n->children.items[c++] = child;
                        t->arena.drop(old);
                    } else
                        n->children.items[c++] = old;
                } else
                    dropnodes(old);
                if (k == e)
                    break;
            }
            while (next[i] != after)
                unlink(next[i]);
            nodes[i] = n;
            walkfrom = i;
        } else {
            for (int k = i;;) {
                int nk = next[k];
                dropnodes(nodes[k]);
                unlink(k);
                if (k == e)
                    break;
                k = nk;
            }
            walkfrom = after != NIL ? after : tail;
        }
        // Flag, for every rule, the span + 1 nearest non-white nodes at and before the change.
        int back[64];
        int count = 0;
        int limit = std::min(maxspan + 1, 64);
        for (int k = walkfrom; k != NIL && count < limit; k = prev[k])
            if (!white(k))
                back[count++] = k;
        for (int q = 0; q < count; q++)
            for (int r2 : startable(nodes[back[q]]))
                if (q <= cish->rules[r2].span && secondfits(r2, back[q]))
                    flags[r2].set(back[q]);
        // A prefix operator right after the new node was held back while a bracket
        // stood before it: try it again now that the operand before it changed.
        if (op.out[0]) {
            int k = next[i];
            while (k != NIL && white(k))
                k = next[k];
            if (k != NIL)
                for (int r2 : startable(nodes[k]))
                    if (t->prefixop[r2] && secondfits(r2, k))
                        flags[r2].set(k);
        }
    }

    void reduce()
    {
        int n = (int)nodes.size();
        prev.resize(n);
        next.resize(n);
        for (int k = 0; k < n; k++) {
            prev[k] = k - 1;
            next[k] = k + 1 < n ? k + 1 : NIL;
        }
        head = n ? 0 : NIL;
        tail = n ? n - 1 : NIL;
        int nrules = (int)cish->rules.size();
        flags.resize(nrules);
        maxspan = 0;
        for (int r = 0; r < nrules; r++) {
            maxspan = std::max(maxspan, cish->rules[r].span);
            flags[r].init(n);
        }
        for (int k = 0; k < n; k++)
            for (int r : startable(nodes[k]))
                if (secondfits(r, k))
                    flags[r].set(k);
        int r = 0;
        unsigned work = 0;
        while (r < nrules) {
            if (++work % CISH_POLLSTEPS == 0 && polled(cish))
                return;
            FlagSet& f = flags[r];
            if (f.empty()) {
                r++;
                continue;
            }
            int i = (int)((cish->rules[r].prec & 1) ? f.last() : f.first());
            f.clear(i);
            if (!nodes[i])
                continue;
            int e = match(r, i, false);
            if (e == NIL || blocked(r, i, e))
                continue;
            match(r, i, true);
            apply(r, i, e);
            r = 0;
        }
    }
};

// End of a number starting at pos, or pos when the text there is no number.
size_t scannumber(const char* s, size_t pos, size_t len)
{
    enum { INTEGER, FRACTION, EXPSIGN, EXPDIGITS } state = INTEGER;
    size_t p = pos;
    if (s[p] == '.')
        state = FRACTION;
    p++;
    for (; p < len; p++) {
        char c = s[p];
        if (state == INTEGER) {
            if (isdigitc(c))
                continue;
            if (c == '.')
                state = FRACTION;
            else if (c == 'e' || c == 'E')
                state = EXPSIGN;
            else
                break;
        } else if (state == FRACTION) {
            if (isdigitc(c))
                continue;
            if (c == 'e' || c == 'E')
                state = EXPSIGN;
            else if (c == '.')
                return pos;
            else
                break;
        } else if (state == EXPSIGN) {
            if (isdigitc(c) || c == '+' || c == '-')
                state = EXPDIGITS;
            else
                return pos;
        } else if (!isdigitc(c))
            break;
    }
    if (p - pos == 1 && s[pos] == '.')
        return pos;
    return p;
}

void tokenize(Cish* cish, const char* text, size_t len, std::vector<CishNode*>& toks)
{
    CishTables& t = *cish->tables;
    bool initialtext = cish->modeflags & 1;
    bool newlinereturns = cish->modeflags & 2;
    bool initial = true;
    auto addtext = [&](size_t pos) {
        if (!toks.empty() && toks.back()->kind == KIND_TEXT && toks.back()->end == text + pos)
            toks.back()->end++;
        else
            toks.push_back(newnode(cish, text + pos, text + pos + 1, KIND_TEXT));
    };
    // Every token takes a byte at least: room for them at once, so the list is not
    // copied while it grows (up to the token bound, or a first million without one).
    size_t bound = cish->tokenlimit > 0 ? cish->tokenlimit + 2 : (size_t)1 << 20;
    toks.reserve(std::min(len + 1, bound));
    size_t pos = 0;
    unsigned work = 0;
    while (pos < len) {
        if (++work % CISH_POLLSTEPS == 0 && polled(cish))
            return;
        if (cish->tokenlimit > 0 && toks.size() > cish->tokenlimit) {
            cish->tokensat = text + pos;
            cish->stop |= 1;
            return;
        }
        char c = text[pos];
        if (c == '\n' && newlinereturns)
            initial = true;
        const std::string& marker = initial ? cish->startmarker : cish->endmarker;
        if (!marker.empty() && len - pos >= marker.size() && !memcmp(text + pos, marker.data(), marker.size())) {
            initial = !initial;
            pos += marker.size();
            continue;
        }
        bool code = initial != initialtext;
        if (!code) {
            addtext(pos++);
            continue;
        }
        if (isdigitc(c) || c == '.') {
            size_t e = scannumber(text, pos, len);
            if (e > pos) {
                CishNode* n = newnode(cish, text + pos, text + e, KIND_XN);
                cish_setnumber(n, strtod(std::string(text + pos, e - pos).c_str(), nullptr));
                toks.push_back(n);
                pos = e;
                continue;
            }
        }
        if (c == '/' && pos + 1 < len && (text[pos + 1] == '/' || text[pos + 1] == '*')) {
            size_t e;
            if (text[pos + 1] == '/') {
                const void* nl = memchr(text + pos + 2, '\n', len - pos - 2);
                e = nl ? (size_t)((const char*)nl - text) : len;
            } else {
                e = len;
                for (size_t q = pos + 2; q + 1 < len; q++)
                    if (text[q] == '*' && text[q + 1] == '/') {
                        e = q + 2;
                        break;
                    }
            }
            toks.push_back(newnode(cish, text + pos, text + e, KIND_COMMENT));
            pos = e;
            continue;
        }
        int frag = -1;
        for (int k : t.byfirst[(unsigned char)c]) {
            const std::string& f = cish->fragments[k];
            if (len - pos >= f.size() && !memcmp(text + pos, f.data(), f.size())) {
                frag = k;
                break;
            }
        }
        if (frag >= 0) {
            CishNode* n = newnode(cish, text + pos, text + pos + cish->fragments[frag].size(), KIND_OPFRAG);
            n->index = frag;
            toks.push_back(n);
            pos += cish->fragments[frag].size();
            continue;
        }
        if (isalphac(c) || c == '_') {
            size_t e = pos + 1;
            while (e < len && (isalphac(text[e]) || isdigitc(text[e]) || text[e] == '_'))
                e++;
            CishNode* n = newnode(cish, text + pos, text + e, KIND_XL);
            Cish_var(cish, std::string(text + pos, e - pos).c_str());
            toks.push_back(n);
            pos = e;
            continue;
        }
        addtext(pos++);
    }
}

} // namespace

CishNode* Cish_parse(Cish* cish, const char* text)
{
    return Cish_parse(cish, text, strlen(text));
}

CishNode* Cish_parse(Cish* cish, const char* text, size_t length)
{
    cish_compile(cish);
    CishArena& arena = cish->tables->arena;
    arena.trees++;
    Parser ps;
    ps.cish = cish;
    ps.t = cish->tables.get();
    tokenize(cish, text, length, ps.nodes);
    if (cish->debug && !cish->stop)
        Cish_dumplog(cish, "cishtokenout.log", ps.nodes.data(), ps.nodes.size());
    if (!cish->stop)
        ps.reduce();
    size_t count = 0;
    if (cish->stop) {
        // Stopped: nothing of the text is run, so its nodes go at once.
        if (ps.head == NIL && ps.prev.empty())
            for (CishNode* n : ps.nodes)
                dropnodes(n);
        else
            for (int k = ps.head; k != NIL; k = ps.next[k])
                dropnodes(ps.nodes[k]);
    } else
        for (int k = ps.head; k != NIL; k = ps.next[k])
            count++;
    CishNode* root = newnode(cish, text, text + length, KIND_ROOT, count);
    root->root = true;
    count = 0;
    if (!cish->stop)
        for (int k = ps.head; k != NIL; k = ps.next[k])
            root->children.items[count++] = ps.nodes[k];
    if (cish->debug && !cish->stop) {
        const CishNode* top = root;
        Cish_dumplog(cish, "cishtreeout.log", &top, 1);
    }
    return root;
}

// Only a root gives memory back: its context's node memory goes once no tree of it
// is left. A node inside a tree goes with its tree.
void Cish_freetree(CishNode* node)
{
    if (!node || !node->root)
        return;
    CishArena& arena = Cish_nodecontext(node)->tables->arena;
    node->root = false;
    if (arena.trees > 0 && --arena.trees == 0)
        arena.release();
}
