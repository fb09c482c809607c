/*
 * Exercises cell trees through their public calls: attribute access, child lists, deep copies,
 * freeing, and saving to and loading from bytes. Trees are built from raw cells, usually made by a
 * small helper, and a composite owns a cell once it has been inserted, so tests hold only the root
 * in a smart pointer. Callbacks are plain functions, so they report through file-level counters
 * that a test must zero just before the step it measures. The round-trip test also installs global
 * hooks through a guard, which clears them when the test ends.
 */
#include "lattice/cell.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Returns a raw cell that the caller must insert into a composite, wrap in a CellPtr or free. It
// always carries one attribute, "length", which the bind hook below relies on.
Cell* element(const char* name, const char* type, double length)
{
    Cell* c = Cell_new(CELL_ELEMENT, name);
    c->type = type;
    Cell_setnum(c, "length", length);
    return c;
}

TEST(Cell, Attributes)
{
    CellPtr c(Cell_new(CELL_ELEMENT, "sol1"));
    Cell_setnum(c.get(), "length", 2);
    EXPECT_EQ(Cell_getnum(c.get(), "Length"), 2);
    EXPECT_EQ(Cell_getnum(c.get(), "missing"), 0);
    EXPECT_FALSE(Cell_has(c.get(), "missing"));
    // The typed getters do not convert: asking for a number as a string gives null, and asking for
    // a string as a number gives 0, the same answer as for a missing name.
    EXPECT_EQ(Cell_getstr(c.get(), "length"), nullptr);

    Cell_setstr(c.get(), "File", "map.dat");
    EXPECT_STREQ(Cell_getstr(c.get(), "file"), "map.dat");
    EXPECT_EQ(Cell_getnum(c.get(), "file"), 0);
    EXPECT_EQ(Cell_attrtype(c.get(), "FILE"), ATTR_STR);
    // A number replaces the string; the name stays as first written.
    Cell_setnum(c.get(), "file", 7);
    EXPECT_EQ(Cell_attrtype(c.get(), "File"), ATTR_NUM);
    EXPECT_EQ(c->attrs[1].name, "File");
    EXPECT_TRUE(c->attrs[1].str.empty());
    CellAttr a = Cell_getattr(c.get(), "file");
    EXPECT_EQ(a.num, 7);
    EXPECT_EQ(Cell_getattr(c.get(), "nope").type, ATTR_NONE);

    // Lookups run last to first: a later record of the same name wins.
    c->attrs.push_back(CellAttr{"LENGTH", ATTR_NUM, 5, {}});
    // The record was pushed straight into the vector because Cell_setnum would have overwritten
    // the existing "length" instead of adding a duplicate.
    EXPECT_EQ(Cell_getnum(c.get(), "length"), 5);

    Cell_negate(c.get(), "length");
    EXPECT_EQ(Cell_getnum(c.get(), "length"), -5);
    Cell_setstr(c.get(), "s", "x");
    // Negating a string or an absent name must do nothing.
    Cell_negate(c.get(), "s");
    Cell_negate(c.get(), "absent");
    EXPECT_STREQ(Cell_getstr(c.get(), "s"), "x");

    // Unordered removal: the last record takes the freed slot.
    Cell_delattr(c.get(), "file");
    // Four records existed before the removal: length, File, LENGTH and s.
    ASSERT_EQ(c->attrs.size(), 3u);
    EXPECT_EQ(c->attrs[1].name, "s");
    Cell_delattr(c.get(), "absent");
    EXPECT_EQ(c->attrs.size(), 3u);
}

TEST(Cell, CompositeOperations)
{
    CellPtr line(Cell_new(CELL_COMPOSITE, "line"));
    Cell* a = element("Drift1", "Drift", 1);
    Cell* b = element("Solenoid_A", "Solenoid", 0.5);
    Cell* c = element("match", "Drift", 0.25);
    // Position -1 appends and 0 puts in front, so inserting b, a, c in this order leaves a, b, c.
    // The lengths add up to 1 + 0.5 + 0.25 = 1.75.
    EXPECT_TRUE(Cell_insert(line.get(), b, -1));
    EXPECT_TRUE(Cell_insert(line.get(), a, 0));
    EXPECT_TRUE(Cell_insert(line.get(), c, -1));
    EXPECT_EQ(Cell_count(line.get()), 3);
    EXPECT_EQ(Cell_indexof(line.get(), a), 0);
    EXPECT_EQ(Cell_indexof(line.get(), c), 2);
    EXPECT_EQ(Cell_indexof(line.get(), line.get()), -1);
    EXPECT_DOUBLE_EQ(Cell_length(line.get()), 1.75);

    EXPECT_EQ(Cell_child(line.get(), "solenoid_a"), b);
    // Cell_child needs the whole name, ignoring case, while Cell_findchild also accepts part of
    // one.
    EXPECT_EQ(Cell_child(line.get(), "solenoid"), nullptr);
    EXPECT_EQ(Cell_findchild(line.get(), "SOL"), b);   // prefix
    EXPECT_EQ(Cell_findchild(line.get(), "atc"), c);   // contains
    EXPECT_EQ(Cell_findchild(line.get(), "1"), a);
    EXPECT_EQ(Cell_findchild(line.get(), ""), nullptr);
    EXPECT_EQ(Cell_findchild(line.get(), "zzz"), nullptr);
    EXPECT_EQ(Cell_child(a, "DRIFT1"), a);
    EXPECT_EQ(Cell_child(a, "x"), nullptr);
    // On an element, Cell_findchild hands back the element itself even when the text does not
    // match, whereas Cell_child still compares the name.
    EXPECT_EQ(Cell_findchild(a, "x"), a);

    // Out of range removes nothing; -1 takes the last; the caller owns what comes out.
    EXPECT_EQ(Cell_removeat(line.get(), 3), nullptr);
    EXPECT_EQ(Cell_removeat(line.get(), -4), nullptr);
    Cell* last = Cell_removeat(line.get(), -1);
    EXPECT_EQ(last, c);
    Cell_free(last, false);
    EXPECT_EQ(Cell_count(line.get()), 2);
    EXPECT_EQ(Cell_removeat(a, 0), nullptr);

    // Elements hold no children; a composite cannot go inside itself.
    EXPECT_FALSE(Cell_insert(a, b, 0));
    CellPtr outer(Cell_new(CELL_COMPOSITE, "outer"));
    EXPECT_FALSE(Cell_insert(line.get(), line.get(), 0));
    Cell* inner = Cell_new(CELL_COMPOSITE, "inner");
    ASSERT_TRUE(Cell_insert(outer.get(), inner, 0));
    // Here the loop is indirect: outer already holds inner, so accepting this would make a cycle
    // that recursive walks could not leave.
    EXPECT_FALSE(Cell_insert(inner, outer.get(), 0));
    // Positions beyond the end are clamped.
    Cell* d = element("d", "Drift", 0);
    EXPECT_TRUE(Cell_insert(outer.get(), d, 99));
    EXPECT_EQ(Cell_indexof(outer.get(), d), 1);
}

int releases;
// Checks that the run-time data is still intact when the release callback gets it, then counts the
// call.
void countrelease(void* rtd)
{
    EXPECT_EQ(((unsigned char*)rtd)[0], 42);
    releases++;
}

TEST(Cell, CopyOfRepeatedElementAndFree)
{
    // A line that repeats one element: freeing frees it once, copying unshares it.
    CellPtr line(Cell_new(CELL_COMPOSITE, "cell"));
    Cell* sol = element("sol", "Solenoid", 0.3);
    Cell_setstr(sol, "file", "a.txt");
    sol->rt.rtd[0] = 42;
    sol->rt.release = countrelease;
    sol->rt.s = 1.5;
    // The same pointer goes in twice, so line has two children but only one distinct cell.
    Cell_insert(line.get(), sol, -1);
    Cell_insert(line.get(), sol, -1);
    line->mark = 3;

    CellPtr copy(Cell_copy(line.get()));
    ASSERT_EQ(Cell_count(copy.get()), 2);
    Cell* c0 = copy->children[0];
    Cell* c1 = copy->children[1];
    EXPECT_NE(c0, c1);
    EXPECT_NE(c0, sol);
    EXPECT_EQ(copy->mark, 3);
    for (Cell* c : {c0, c1}) {
        EXPECT_EQ(c->name, "sol");
        EXPECT_EQ(c->type, "Solenoid");
        EXPECT_STREQ(Cell_getstr(c, "file"), "a.txt");
        EXPECT_EQ(c->rt.s, 1.5);
        EXPECT_EQ(c->rt.rtd[0], 42);
    }
    // Changing one copy must reach neither the source nor the sibling copied from the same
    // element.
    Cell_setnum(c0, "length", 9);
    EXPECT_EQ(Cell_getnum(sol, "length"), 0.3);
    EXPECT_EQ(Cell_getnum(c1, "length"), 0.3);

    releases = 0;
    line.reset();
    // One release for the shared element; the copy then adds two, one for each separate cell,
    // giving 3.
    EXPECT_EQ(releases, 1);
    copy.reset();
    EXPECT_EQ(releases, 3);

    // Shallow free of a composite leaves its children to the caller.
    Cell* box = Cell_new(CELL_COMPOSITE, "box");
    Cell* e = element("e", "Drift", 1);
    Cell_insert(box, e, 0);
    Cell_free(box, true);
    EXPECT_EQ(Cell_getnum(e, "length"), 1);
    Cell_free(e, false);
    Cell_free(nullptr, false);
}

// Hooks as the tracker would set them: solenoids carry 16 bytes of run-time data.
int binds, rebuilt;
int rtdlen(const Cell* c)
{
    return strcasecmp(c->type.c_str(), "Solenoid") == 0 ? 16 : 0;
}
// Runs for each loaded element and fails if its attributes have not been read yet, so every
// element loaded under these hooks needs at least one attribute.
void bind(Cell* c)
{
    EXPECT_FALSE(c->attrs.empty()) << "bound after the attributes";
    binds++;
}
// Runs for loaded composites and leaves -1 in mark as a trace the test can look for.
void rebuild(Cell* c)
{
    c->mark = -1;
    rebuilt++;
}

// Resets the global hooks even when a failed ASSERT returns early, so they cannot leak into later
// tests. It does not bring back hooks that were set before it.
struct HookGuard {
    HookGuard() { Cell_hooks = CellHooks{rtdlen, bind, rebuild, nullptr, nullptr}; }
    ~HookGuard() { Cell_hooks = CellHooks{}; }
};

TEST(Cell, SaveLoadRoundTrip)
{
    HookGuard hooks;
    CellPtr machine(Cell_new(CELL_COMPOSITE, "machine"));
    Cell* sol = element("sol", "Solenoid", 0.5);
    Cell_setnum(sol, "current", -3.25e6);
    // The space in the name and the byte above 127 check that text is stored as raw bytes. The
    // space after \xB0 also ends the escape, since the c of coil is itself a hex digit.
    Cell_setstr(sol, "name tag", "first \xB0 coil");
    for (int i = 0; i < 16; i++)
        sol->rt.rtd[i] = (unsigned char)(200 + i);
    sol->rt.rtd[16] = 99; // beyond the type's length: not saved
    sol->rt.s = 0.75;
    sol->rt.entry = Frame{Vec{1, 2, 3}, Mat_rotz(0.25)};
    sol->rt.boxmin[2] = -1;
    sol->rt.boxmax[0] = 4;
    Cell* sub = Cell_new(CELL_COMPOSITE, "sub");
    Cell_insert(sub, element("d1", "Drift", 1), -1);
    Cell_insert(sub, element("d2", "Drift", 2), -1);
    Cell_insert(machine.get(), sol, -1);
    Cell_insert(machine.get(), sub, -1);
    Cell_insert(machine.get(), Cell_new(CELL_COMPOSITE, "empty"), -1);

    std::string bytes;
    Cell_save(machine.get(), bytes);
    ByteReader r = ByteReader_make(bytes.data(), bytes.size());
    binds = rebuilt = 0;
    CellPtr back(Cell_load(&r));
    ASSERT_TRUE(back);
    EXPECT_EQ(r.pos, bytes.size());
    EXPECT_FALSE(r.overrun);
    // Three elements (sol, d1, d2) are bound and three composites (machine, sub, empty) are
    // rebuilt.
    EXPECT_EQ(binds, 3);
    EXPECT_EQ(rebuilt, 3);

    ASSERT_EQ(Cell_count(back.get()), 3);
    Cell* s2 = back->children[0];
    EXPECT_EQ(s2->name, "sol");
    EXPECT_EQ(s2->kind, CELL_ELEMENT);
    EXPECT_EQ(s2->type, "Solenoid");
    // Attributes come back in reverse order with their values.
    ASSERT_EQ(s2->attrs.size(), 3u);
    EXPECT_EQ(s2->attrs[0].name, "name tag");
    EXPECT_EQ(s2->attrs[2].name, "length");
    EXPECT_EQ(Cell_getnum(s2, "current"), -3.25e6);
    EXPECT_STREQ(Cell_getstr(s2, "NAME TAG"), "first \xB0 coil");
    EXPECT_EQ(memcmp(s2->rt.rtd, sol->rt.rtd, 16), 0);
    // The 99 written past the 16 saved bytes must not come back.
    EXPECT_EQ(s2->rt.rtd[16], 0);
    EXPECT_EQ(s2->rt.s, 0.75);
    EXPECT_EQ(memcmp(&s2->rt.entry, &sol->rt.entry, sizeof(Frame)), 0);
    EXPECT_EQ(s2->rt.boxmin[2], -1);
    EXPECT_EQ(s2->rt.boxmax[0], 4);
    Cell* sub2 = back->children[1];
    EXPECT_EQ(sub2->mark, -1);
    ASSERT_EQ(Cell_count(sub2), 2);
    EXPECT_EQ(sub2->children[0]->name, "d1");
    EXPECT_EQ(sub2->children[1]->name, "d2");
    EXPECT_EQ(back->children[2]->name, "empty");
    EXPECT_EQ(Cell_count(back->children[2]), 0);

    // A second round restores the original attribute order, byte for byte.
    std::string once;
    // One load reverses the attributes, so this output may differ from the first; only the output
    // after a second load is compared with it.
    Cell_save(back.get(), once);
    ByteReader r2 = ByteReader_make(once.data(), once.size());
    CellPtr twice(Cell_load(&r2));
    std::string again;
    Cell_save(twice.get(), again);
    EXPECT_EQ(again, bytes);

    // Every truncation fails cleanly; so do an unknown kind and attribute type.
    for (size_t n = 0; n < bytes.size(); n++) {
        ByteReader t = ByteReader_make(bytes.data(), n);
        EXPECT_EQ(Cell_load(&t), nullptr) << n;
        EXPECT_TRUE(t.overrun) << n;
    }
    std::string bad = bytes;
    // A string takes its length plus one byte, so the kind of machine sits at offset 7 + 1 = 8.
    bad[strlen("machine") + 1] = 7; // the kind byte
    ByteReader t = ByteReader_make(bad.data(), bad.size());
    EXPECT_EQ(Cell_load(&t), nullptr);
    // The overrun flag separates data that ends too early from data that is complete but holds a
    // bad value.
    EXPECT_FALSE(t.overrun);
    std::string one;
    CellPtr e(element("e", "Drift", 1));
    Cell_save(e.get(), one);
    // The offsets add up to 20: "e" takes 2 bytes, the kind 1, "Drift" 6, the count 4 and "length"
    // 7.
    one[2 + 1 + 6 + 4 + 7] = 9; // name, kind, type, count, attribute name: its type byte
    t = ByteReader_make(one.data(), one.size());
    EXPECT_EQ(Cell_load(&t), nullptr);
    EXPECT_FALSE(t.overrun);
}

TEST(Cell, LoadDepthLimit)
{
    // Nesting up to the limit loads; one level more is refused.
    for (int depth : {(int)CELL_MAXDEPTH, (int)CELL_MAXDEPTH + 1}) {
        CellPtr root(Cell_new(CELL_COMPOSITE, "n"));
        Cell* inner = root.get();
        // The root is not counted, so the accepted tree has CELL_MAXDEPTH levels below it. Saving
        // works at both depths; only loading applies the limit, and it returns null rather than a
        // shortened tree.
        for (int i = 0; i < depth; i++) {
            Cell* next = Cell_new(CELL_COMPOSITE, "n");
            Cell_insert(inner, next, 0);
            inner = next;
        }
        std::string bytes;
        Cell_save(root.get(), bytes);
        ByteReader r = ByteReader_make(bytes.data(), bytes.size());
        CellPtr back(Cell_load(&r));
        EXPECT_EQ(back != nullptr, depth == CELL_MAXDEPTH) << depth;
    }
}

} // namespace
