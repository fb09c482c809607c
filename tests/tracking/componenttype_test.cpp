/*
 * Checks the table of component types against expected values written out here: its order, sizes
 * and callbacks, how a cell's type text picks a row, and what the cell hooks do with that row. The
 * same row name feeds both matching functions, and the hooks are then compared with the binding
 * one. The last test feeds made-up rows to the size check, one just over the limit and one exactly
 * on it.
 */
#include "core/messages.h"
#include "tracking/componenttype.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ComponentTypes, NineRowsInTableOrder)
{
    struct {
        const char* name;
        int size;
        const char* ops; // f fieldat, i intercept, m inmaterial, d draw, n initrtd, r readcell
    } rows[] = {
        {"rodsource", 48, "imdnr"}, {"marssource", RTD_NONE, "r"},   {"blockage", 140, "imdnr"},
        {"solenoid", 120, "fimdnr"}, {"bmagnet", 56, "fdnr"},        {"-aperture", 376, "idnr"},
        {"RF", 80, "idnr"},          {"particle", RTD_NONE, "r"},    {"drift", RTD_NONE, ""},
    };
    // The index runs over both arrays, so a type added to the table needs its entry here at the
    // same position.
    for (int i = 0; i < COMPONENT_TYPE_COUNT; i++) {
        const ComponentType* t = componenttypes[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(t->name, rows[i].name);
        EXPECT_EQ(t->rtdsize, rows[i].size);
        // Letters are appended in the fixed order f, i, m, d, n, r, so the expected strings must
        // keep it: solenoid has all six and gives "fimdnr".
        std::string ops;
        if (t->fieldat) ops += 'f';
        if (t->intercept) ops += 'i';
        if (t->inmaterial) ops += 'm';
        if (t->drawcomponent) ops += 'd';
        if (t->initrtd) ops += 'n';
        if (t->readcell) ops += 'r';
        EXPECT_EQ(ops, rows[i].ops);
        EXPECT_EQ(t->freertd, nullptr);
    }
}

TEST(ComponentTypes, MatchingRules)
{
    struct {
        const char* type;
        const char* bound;  // binding rule, null for none
        const char* placed; // substring rule, null for none
    } cases[] = {
        {"Drift", "drift", "drift"},
        {"SOLENOID", "solenoid", "solenoid"},
        {"BMagnet", "bmagnet", "bmagnet"},
        {"Synchronous-particle", "particle", "particle"},
        {"rectangular-aperture", "-aperture", "-aperture"},
        {"moments-aperture", "-aperture", "-aperture"},
        {"pillbox-rf", "RF", "RF"},
        {"Cylinder-blockage", "blockage", "blockage"},
        {"Surf-blockage", "RF", "RF"}, // "rf" before the dash: RF is tried before blockage
        {"rodsource", "rodsource", "rodsource"},
        {"aperture", nullptr, nullptr}, // the row's name has its dash
        {"quadrupole", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (auto& c : cases) {
        const ComponentType* b = ComponentType_match(c.type);
        const ComponentType* p = ComponentType_matchsubstring(c.type);
        // EXPECT_STREQ takes two null pointers as equal and null against text as different, so
        // "quadrupole" passes only if no row matches.
        EXPECT_STREQ(b ? b->name : nullptr, c.bound) << c.type;
        EXPECT_STREQ(p ? p->name : nullptr, c.placed) << c.type;
    }
}

TEST(ComponentTypes, BindingAndRunTimeDataSize)
{
    ComponentType_checksizes();
    ASSERT_NE(Cell_hooks.rtdlength, nullptr);
    ASSERT_NE(Cell_hooks.bind, nullptr);
    struct {
        const char* type;
        int size;
    } cases[] = {{"Solenoid", 120}, {"ellipse-aperture", 376}, {"Drift", 0}, {"mars-source", 0},
                 {"particle", 0}, {"warp-drive", 0}};
    for (auto& c : cases) {
        CellPtr cell(Cell_new(CELL_ELEMENT, "x"));
        cell->type = c.type;
        // A row marked RTD_NONE, such as drift, must give length 0 here, the same as a type that
        // matches no row.
        EXPECT_EQ(Cell_hooks.rtdlength(cell.get()), c.size) << c.type;
        Cell_hooks.bind(cell.get());
        EXPECT_EQ(cell->rt.ctype, ComponentType_match(c.type)) << c.type;
    }
}

TEST(ComponentTypes, OversizedRowIsFatal)
{
    displaymode = 2; // the message box text goes to standard error
    const ComponentType big = {"huge",  RTD_SIZE + 1, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr,      nullptr, LANEFIELD_NONE, false, false};
    // The exit happens in a child process, so the test run goes on; the pattern is matched against
    // the child's standard error.
    EXPECT_EXIT(ComponentType_checksize(&big), testing::ExitedWithCode(1),
                "\\[FATAL\\] Cell type 'huge' has run-time data size 377 bytes > RTD_SIZE=376");
    const ComponentType fits = {"fits",  RTD_SIZE, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr,  nullptr, LANEFIELD_NONE, false, false};
    // Returning at all is the check: 376 bytes equals the limit and must be accepted.
    ComponentType_checksize(&fits);
    displaymode = 1;
}

} // namespace
