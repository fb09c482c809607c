// Cells: tree operations, attributes, frame geometry and the binary tree form.
// Sections: life cycle; composites; attributes; frame geometry; binary form.
#include "lattice/cell.h"

#include "core/strings.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

// Builds, edits, measures and serialises trees of cells linked by raw child pointers, where one
// record may be reachable along several paths. Length, geometry and saving visit a repeated cell
// at each occurrence, while freeing first gathers the distinct pointers. Named attributes are
// found by one backward search, and the geometry takes its numbers through it, with absent ones
// acting as 0. Saving and loading mirror each other, so their field order must change together.
// Run-time data and indexes are handled through this shared hook table, which has to be filled
// before trees that depend on it are saved or loaded.
CellHooks Cell_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- life cycle ----

Cell* Cell_new(int kind, const char* name)
{
    // The smart pointer holds the record until release, so an exception while the name is assigned
    // does not leak it.
    std::unique_ptr<Cell> c = std::make_unique<Cell>();
    c->kind = kind;
    c->name = name ? name : "";
    return c.release();
}

Cell* Cell_copy(const Cell* cell)
{
    if (!cell)
        return nullptr;
    std::unique_ptr<Cell> c = std::make_unique<Cell>(*cell);
    // Cleared before the hook is tried, because a kept pointer would make both composites release
    // the same index.
    c->submap = nullptr;
    if (cell->submap && Cell_hooks.submapcopy)
        c->submap = Cell_hooks.submapcopy(cell->submap);
    // After the record copy these are still the original's children; the reference lets each
    // pointer be replaced in place.
    for (Cell*& child : c->children)
        child = Cell_copy(child);
    return c.release();
}

namespace {

// Frees one record: the run-time data of an element, the index of a composite.
void freeone(Cell* c)
{
    // Takes the record over so that it is deleted on leaving, after the hook or release function
    // has used its fields.
    std::unique_ptr<Cell> own(c);
    if (c->kind == CELL_COMPOSITE) {
        if (c->submap && Cell_hooks.submapfree)
            Cell_hooks.submapfree(c->submap);
    } else if (c->rt.release) {
        c->rt.release(c->rt.rtd);
    }
}

} // namespace

void Cell_free(Cell* cell, bool shallow)
{
    if (!cell)
        return;
    // A shallow free of a composite deletes its record and index but leaves the child cells to the
    // caller.
    if (shallow || cell->kind != CELL_COMPOSITE) {
        freeone(cell);
        return;
    }
    // Each distinct cell of the tree once, although it may stand in it several times.
    std::unordered_set<Cell*> seen{cell};
    // The whole list is gathered before the first delete, since a child list cannot be read once
    // its cell is gone. A root with children A, B, A gives root, A, B.
    std::vector<Cell*> order{cell};
    // Indexed because push_back may move the list's storage during the walk.
    for (size_t i = 0; i < order.size(); i++)
        if (order[i]->kind == CELL_COMPOSITE)
            for (Cell* child : order[i]->children)
                if (child && seen.insert(child).second)
                    order.push_back(child);
    for (Cell* c : order)
        freeone(c);
}

// ---- composites ----

int Cell_count(const Cell* cell)
{
    return cell && cell->kind == CELL_COMPOSITE ? (int)cell->children.size() : 0;
}

namespace {

// Depth-first search by pointer, with the root itself counting as contained. The tree must be
// non-null and free of cycles; Cell_insert keeps it so by calling this before it links a
// composite.
bool contains(const Cell* tree, const Cell* wanted)
{
    if (tree == wanted)
        return true;
    if (tree->kind == CELL_COMPOSITE)
        for (const Cell* child : tree->children)
            if (child && contains(child, wanted))
                return true;
    return false;
}

// A position in 0..count-1 (negative counts from the end), or -1.
int childindex(const Cell* composite, int position)
{
    // With three children, -1 becomes 2 and -3 becomes 0, while -4 and 3 are rejected. Unlike in
    // Cell_insert, nothing is clamped.
    int n = (int)composite->children.size();
    if (position < 0)
        position += n;
    return position >= 0 && position < n ? position : -1;
}

} // namespace

bool Cell_insert(Cell* composite, Cell* child, int position)
{
    if (!composite || !child || composite->kind != CELL_COMPOSITE)
        return false;
    // Searches the child's tree for the receiving composite. A cycle would make recursive walks
    // such as Cell_length and Cell_advance run without end.
    if (child->kind == CELL_COMPOSITE && contains(child, composite))
        return false;
    int n = (int)composite->children.size();
    // There is one more gap than there are children, hence n + 1: with three children, -1 becomes
    // 3 (append), -2 becomes 2 (before the last), and -9 becomes -5, which is clamped to 0.
    if (position < 0)
        position += n + 1;
    position = position < 0 ? 0 : position > n ? n : position;
    composite->children.insert(composite->children.begin() + position, child);
    return true;
}

Cell* Cell_removeat(Cell* composite, int position)
{
    if (!composite || composite->kind != CELL_COMPOSITE)
        return nullptr;
    int i = childindex(composite, position);
    if (i < 0)
        return nullptr;
    // Takes out this one occurrence; a cell repeated in the composite is still listed at its other
    // positions.
    Cell* child = composite->children[(size_t)i];
    composite->children.erase(composite->children.begin() + i);
    return child;
}

Cell* Cell_child(const Cell* cell, const char* name)
{
    if (!cell || !name)
        return nullptr;
    if (cell->kind != CELL_COMPOSITE)
        return strsamei(cell->name.c_str(), name) ? const_cast<Cell*>(cell) : nullptr;
    for (Cell* child : cell->children)
        if (child && strsamei(child->name.c_str(), name))
            return child;
    return nullptr;
}

namespace {

// Position of needle in hay ignoring ASCII case, or npos.
size_t findi(const std::string& hay, const char* needle)
{
    size_t n = strlen(needle);
    if (n > hay.size())
        return std::string::npos;
    // Stops while the whole needle still fits, so hay[i + k] stays in range: "quad" in "MyQuad2"
    // gives 2. An empty needle would match at 0, so Cell_findchild turns empty text away first.
    for (size_t i = 0; i + n <= hay.size(); i++) {
        size_t k = 0;
        while (k < n && lc(hay[i + k]) == lc(needle[k]))
            k++;
        if (k == n)
            return i;
    }
    return std::string::npos;
}

} // namespace

Cell* Cell_findchild(const Cell* cell, const char* text)
{
    if (!cell)
        return nullptr;
    if (Cell* c = Cell_child(cell, text))
        return c;
    if (cell->kind != CELL_COMPOSITE)
        return const_cast<Cell*>(cell);
    if (!text || !*text)
        return nullptr;
    // Two passes let a later prefix match beat an earlier inner match: for "quad", the children
    // "MyQuad", "Quad1" give "Quad1".
    for (Cell* child : cell->children)
        if (child && findi(child->name, text) == 0)
            return child;
    for (Cell* child : cell->children)
        if (child && findi(child->name, text) != std::string::npos)
            return child;
    return nullptr;
}

// Compares pointers, so a different cell of the same name does not match, and a repeated cell
// gives its first position.
int Cell_indexof(const Cell* composite, const Cell* child)
{
    if (!composite || composite->kind != CELL_COMPOSITE)
        return -1;
    for (size_t i = 0; i < composite->children.size(); i++)
        if (composite->children[i] == child)
            return (int)i;
    return -1;
}

double Cell_length(const Cell* cell)
{
    if (!cell)
        return 0;
    if (cell->kind != CELL_COMPOSITE)
        return Cell_getnum(cell, "length");
    // Counts each occurrence, so a 0.5 m drift listed twice adds 1.0.
    double sum = 0;
    for (const Cell* child : cell->children)
        sum += Cell_length(child);
    return sum;
}

// ---- attributes ----

namespace {

int findattr(const Cell* cell, const char* name)
{
    if (!cell || !name)
        return -1;
    for (int i = (int)cell->attrs.size() - 1; i >= 0; i--)
        if (strsamei(cell->attrs[(size_t)i].name.c_str(), name))
            return i;
    return -1;
}

// The result points into the attribute vector, so use it before a record is appended or removed.
const CellAttr* attr(const Cell* cell, const char* name)
{
    int i = findattr(cell, name);
    return i < 0 ? nullptr : &cell->attrs[(size_t)i];
}

} // namespace

// Text is not converted: a string "5" reads as 0, like a missing attribute. Use Cell_attrtype
// where the difference matters.
double Cell_getnum(const Cell* cell, const char* name)
{
    const CellAttr* a = attr(cell, name);
    return a && a->type == ATTR_NUM ? a->num : 0;
}

const char* Cell_getstr(const Cell* cell, const char* name)
{
    const CellAttr* a = attr(cell, name);
    return a && a->type == ATTR_STR ? a->str.c_str() : nullptr;
}

bool Cell_has(const Cell* cell, const char* name)
{
    return findattr(cell, name) >= 0;
}

int Cell_attrtype(const Cell* cell, const char* name)
{
    const CellAttr* a = attr(cell, name);
    return a ? a->type : ATTR_NONE;
}

CellAttr Cell_getattr(const Cell* cell, const char* name)
{
    const CellAttr* a = attr(cell, name);
    return a ? *a : CellAttr{};
}

void Cell_setnum(Cell* cell, const char* name, double value)
{
    if (!cell || !name)
        return;
    int i = findattr(cell, name);
    if (i < 0) {
        cell->attrs.push_back(CellAttr{name, ATTR_NUM, value, {}});
        return;
    }
    CellAttr& a = cell->attrs[(size_t)i];
    a.type = ATTR_NUM;
    a.num = value;
    // Swapping with a temporary gives up the old text's buffer as well as its contents.
    std::string().swap(a.str);
}

void Cell_setstr(Cell* cell, const char* name, const char* text)
{
    if (!cell || !name)
        return;
    int i = findattr(cell, name);
    if (i < 0) {
        cell->attrs.push_back(CellAttr{name, ATTR_STR, 0, text ? text : ""});
        return;
    }
    CellAttr& a = cell->attrs[(size_t)i];
    a.type = ATTR_STR;
    a.num = 0;
    a.str = text ? text : "";
}

// Removes one record; an earlier record of the same name then becomes the visible one.
void Cell_delattr(Cell* cell, const char* name)
{
    int i = findattr(cell, name);
    if (i < 0)
        return;
    // Fills the gap without shifting: A, B, C, D without B becomes A, D, C. The test avoids moving
    // the last record onto itself.
    if ((size_t)i + 1 != cell->attrs.size())
        cell->attrs[(size_t)i] = std::move(cell->attrs.back());
    cell->attrs.pop_back();
}

void Cell_negate(Cell* cell, const char* name)
{
    int i = findattr(cell, name);
    if (i >= 0 && cell->attrs[(size_t)i].type == ATTR_NUM)
        cell->attrs[(size_t)i].num *= -1;
}

// ---- frame geometry ----

Frame Cell_place(const Frame& frame, const Cell* element)
{
    if (!element || element->kind == CELL_COMPOSITE)
        return frame;
    // Each step works on axes already changed by the steps before it, so the order matters once
    // several are set. An odd number of flips reverses handedness, but the axes stay perpendicular
    // and the transpose still inverts the matrix.
    Vec x = Mat_col(frame.m, 0), y = Mat_col(frame.m, 1), z = Mat_col(frame.m, 2);
    if (Cell_getnum(element, "Xflip") != 0)
        x = -x;
    if (Cell_getnum(element, "Yflip") != 0)
        y = -y;
    if (Cell_getnum(element, "Zflip") != 0)
        z = -z;
    // Turns x toward y: at pi/2 the new x is the old y and the new y is minus the old x. The
    // temporary keeps the old x for y's formula. The next two turns do the same for y toward z and
    // z toward x.
    if (double a = Cell_getnum(element, "rotXY"); a != 0) {
        double c = std::cos(a), s = std::sin(a);
        Vec nx = c * x + s * y;
        y = c * y - s * x;
        x = nx;
    }
    if (double a = Cell_getnum(element, "rotYZ"); a != 0) {
        double c = std::cos(a), s = std::sin(a);
        Vec ny = c * y + s * z;
        z = c * z - s * y;
        y = ny;
    }
    if (double a = Cell_getnum(element, "rotZX"); a != 0) {
        double c = std::cos(a), s = std::sin(a);
        Vec nz = c * z + s * x;
        x = c * x - s * z;
        z = nz;
    }
    Frame f{frame.pos, Mat_fromcols(x, y, z)};
    Vec offset{Cell_getnum(element, "X"), Cell_getnum(element, "Y"), Cell_getnum(element, "Z")};
    Vec here{Cell_getnum(element, "Xhere"), Cell_getnum(element, "Yhere"), Cell_getnum(element, "Zhere")};
    // Puts the local point (Xhere, Yhere, Zhere) at frame.pos + offset. With identity axes, X = 1
    // and Zhere = 0.2, the origin moves by (1, 0, -0.2).
    f.pos = f.pos + offset - f.m * here;
    return f;
}

Frame Cell_advance(const Frame& frame, const Cell* cell)
{
    if (!cell)
        return frame;
    if (cell->kind == CELL_COMPOSITE) {
        Frame f = frame;
        for (const Cell* child : cell->children)
            f = Cell_advance(f, child);
        return f;
    }
    double theta = Cell_getnum(cell, "angle");
    double len = Cell_getnum(cell, "length");
    double tau = Cell_getnum(cell, "twist");
    double half = theta / 2;
    // A straight element would give 0/0; below this limit the ratio differs from 1 by less than a
    // double can show.
    double k = std::fabs(half) < 1e-9 ? 1 : std::sin(half) / half; // chord over arc length
    double ct = std::cos(tau), st = std::sin(tau);
    double chordx = -len * k * std::sin(half);
    Frame f;
    // The chord leaves at half the bend angle, in the plane rolled by the twist. For length and
    // angle 1.5708 without twist, k is 0.9003, the chord 1.4142 and the local step (-1, 0, 1): a
    // quarter circle of radius 1.
    f.pos = frame.pos + frame.m * Vec{chordx * ct, chordx * st, len * k * std::cos(half)};
    Vec x = Mat_col(frame.m, 0), y = Mat_col(frame.m, 1), z = Mat_col(frame.m, 2);
    // Roll by the twist about the beam, then bend x and z by the angle.
    Vec x1 = ct * x + st * y;
    Vec y1 = ct * y - st * x;
    double cb = std::cos(theta), sb = std::sin(theta);
    Vec x2 = cb * x1 + sb * z;
    Vec z1 = cb * z - sb * x1;
    // One symmetric Gram-Schmidt step keeps rounding from accumulating along a long beamline.
    double h01 = 0.5 * Vec_dot(x2, y1), h02 = 0.5 * Vec_dot(x2, z1), h12 = 0.5 * Vec_dot(y1, z1);
    // Half of each dot product comes off both axes of the pair, so neither is favoured and an
    // error of 1e-8 drops to about 1e-16. The right-hand sides must use the uncorrected x2, y1 and
    // z1.
    Vec xn = x2 - (h02 * z1 + h01 * y1);
    Vec yn = y1 - (h12 * z1 + h01 * x2);
    Vec zn = z1 - (h12 * y1 + h02 * x2);
    f.m = Mat_fromcols(Vec_unit(xn), Vec_unit(yn), Vec_unit(zn));
    return f;
}

// ---- binary form ----

namespace {

void putframe(std::string& out, const Frame& f)
{
    bytes_putf64(out, f.pos.x);
    bytes_putf64(out, f.pos.y);
    bytes_putf64(out, f.pos.z);
    for (double v : f.m.m)
        bytes_putf64(out, v);
}

Frame getframe(ByteReader* r)
{
    Frame f;
    f.pos.x = ByteReader_f64(r);
    f.pos.y = ByteReader_f64(r);
    f.pos.z = ByteReader_f64(r);
    for (double& v : f.m.m)
        v = ByteReader_f64(r);
    return f;
}

// Clamped because the result is a byte count on the fixed rt.rtd array: 400 becomes 376 and -1
// becomes 0.
int rtdlength(const Cell* c)
{
    if (c->kind == CELL_COMPOSITE || !Cell_hooks.rtdlength)
        return 0;
    int n = Cell_hooks.rtdlength(c);
    return n < 0 ? 0 : n > RTD_SIZE ? RTD_SIZE : n;
}

// CellPtr owns the partly built cell, so an early return also frees the children already attached.
Cell* load(ByteReader* r, int depth)
{
    std::string name;
    ByteReader_cstr(r, &name);
    int kind = ByteReader_u8(r);
    // The limit bounds the recursion; the root has depth 0, so depth 1000 is still accepted.
    if (r->overrun || depth > CELL_MAXDEPTH || kind > CELL_COMPOSITE)
        return nullptr;
    CellPtr c(Cell_new(kind, name.c_str()));
    if (kind == CELL_COMPOSITE) {
        int32_t n = ByteReader_i32(r);
        // A negative count reads nothing, and one that is too large stops when the data run out.
        for (int32_t i = 0; i < n && !r->overrun; i++) {
            Cell* child = load(r, depth + 1);
            if (!child)
                return nullptr;
            // Children were written last to first, so inserting at the front restores their order:
            // reading C, B, A gives A, B, C.
            c->children.insert(c->children.begin(), child);
        }
    } else {
        ByteReader_cstr(r, &c->type);
        int32_t n = ByteReader_i32(r);
        for (int32_t i = 0; i < n && !r->overrun; i++) {
            CellAttr a;
            ByteReader_cstr(r, &a.name);
            a.type = ByteReader_u8(r);
            if (a.type == ATTR_NUM)
                a.num = ByteReader_f64(r);
            else if (a.type == ATTR_STR)
                ByteReader_cstr(r, &a.str);
            else
                return nullptr;
            c->attrs.push_back(std::move(a));
        }
        // Tested before the hook runs, so an element with attributes cut short is not bound.
        if (r->overrun)
            return nullptr;
        if (Cell_hooks.bind)
            Cell_hooks.bind(c.get());
    }
    c->rt.s = ByteReader_f64(r);
    c->rt.entry = getframe(r);
    for (double& v : c->rt.boxmin)
        v = ByteReader_f64(r);
    for (double& v : c->rt.boxmax)
        v = ByteReader_f64(r);
    // Follows bind because the length depends on the component type. It must equal the length used
    // when saving, or whatever comes next is misread.
    ByteReader_raw(r, c->rt.rtd, (size_t)rtdlength(c.get()));
    if (r->overrun)
        return nullptr;
    if (kind == CELL_COMPOSITE && Cell_hooks.submapbuild)
        Cell_hooks.submapbuild(c.get());
    return c.release();
}

} // namespace

void Cell_save(const Cell* cell, std::string& out)
{
    if (!cell)
        return;
    bytes_putcstr(out, cell->name.c_str());
    bytes_putu8(out, (uint8_t)cell->kind);
    if (cell->kind == CELL_COMPOSITE) {
        bytes_puti32(out, (int32_t)cell->children.size());
        // Counts down this way because size_t cannot go below 0. A cell that occurs twice is
        // written twice and loads as two separate cells.
        for (size_t i = cell->children.size(); i-- > 0;)
            Cell_save(cell->children[i], out);
    } else {
        bytes_putcstr(out, cell->type.c_str());
        bytes_puti32(out, (int32_t)cell->attrs.size());
        for (size_t i = cell->attrs.size(); i-- > 0;) {
            const CellAttr& a = cell->attrs[i];
            bytes_putcstr(out, a.name.c_str());
            // The loader accepts two type bytes, so an empty record is written as a string.
            bytes_putu8(out, a.type == ATTR_NUM ? ATTR_NUM : ATTR_STR);
            if (a.type == ATTR_NUM)
                bytes_putf64(out, a.num);
            else
                bytes_putcstr(out, a.str.c_str());
        }
    }
    bytes_putf64(out, cell->rt.s);
    putframe(out, cell->rt.entry);
    for (double v : cell->rt.boxmin)
        bytes_putf64(out, v);
    for (double v : cell->rt.boxmax)
        bytes_putf64(out, v);
    bytes_putraw(out, cell->rt.rtd, (size_t)rtdlength(cell));
}

Cell* Cell_load(ByteReader* r)
{
    return r ? load(r, 0) : nullptr;
}
