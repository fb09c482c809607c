/*
 * Checks the stages that turn a tree of cells and some text settings into a placed machine with
 * its particles. Tests of the shared fixture add elements in beam order, set attributes or fields
 * of sim, call one stage or the whole build, and compare the changed cells and sim with exact
 * values. Where a console message matters, the call stands between capture() and collect(), and
 * the text is then searched in out. The machine cell stays owned by the fixture even while
 * sim.machine points to it, so the tear-down has to separate the two.
 */
#include "core/messages.h"
#include "tracking/beamline.h"
#include "tracking/componenttype.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Returns a bare pointer, so the caller must insert it into a tree or wrap it in a CellPtr. A
// length of 0 leaves the attribute out instead of storing a zero.
Cell* element(const char* name, const char* type, double length = 0)
{
    Cell* c = Cell_new(CELL_ELEMENT, name);
    c->type = type;
    if (length != 0)
        Cell_setnum(c, "length", length);
    return c;
}

class Beamline : public testing::Test {
protected:
    Simulation sim;
    CellPtr machine{Cell_new(CELL_COMPOSITE, "machine")};
    CellPtr settings{Cell_new(CELL_ELEMENT, "settings")};
    std::string out;

    void SetUp() override
    {
        displaymode = 1;
        Simulation_setdefaults(&sim);
        ComponentType_checksizes();
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, machine before sim. Without this, sim would
        // still hold the address of a deleted cell when its own turn comes.
        if (sim.machine == machine.get())
            sim.machine = nullptr;
    }
    // Position -1 appends, so children[i] follows the order of the add() calls; the index checks
    // in the tests rely on this.
    void add(Cell* c) { Cell_insert(machine.get(), c, -1); }
    // GoogleTest allows one capture of standard output at a time, so collect() has to come before
    // the next capture().
    void capture() { testing::internal::CaptureStdout(); }
    void collect() { out = testing::internal::GetCapturedStdout(); }
};

TEST_F(Beamline, ParamSettings)
{
    // SOL1 sits one level down and is addressed as "sol1", so the search has to enter nested
    // composites and ignore case.
    Cell* inner = Cell_new(CELL_COMPOSITE, "inner");
    Cell_insert(inner, element("SOL1", "solenoid", 0.5), -1);
    add(inner);
    add(element("D1", "Drift", 1));
    const char* cmd = "zelvar.exe -c -param:sol1.Field=2.5e0T -PARAM:t_max=3e-8 -param:nothing "
                      "-param:D1.Material='Lithium' -param:D1.Note=\"x\" -param:nowhere.Field=1 "
                      "-param:D1.Bore=abc -param:D1.Empty=' lattice";
    // Eight counts every -param: on the line, including "nothing", which has no value, and
    // "nowhere.Field", which matches no cell.
    EXPECT_EQ(Simulation_applyparams(machine.get(), settings.get(), cmd), 8);
    // The unit letter after the number is dropped: "2.5e0T" is read as 2.5.
    EXPECT_EQ(Cell_getnum(inner->children[0], "Field"), 2.5);
    EXPECT_EQ(Cell_getnum(settings.get(), "t_max"), 3e-8);
    EXPECT_FALSE(Cell_has(settings.get(), "nothing"));
    Cell* d1 = machine->children[1];
    EXPECT_STREQ(Cell_getstr(d1, "Material"), "Lithium");
    EXPECT_STREQ(Cell_getstr(d1, "Note"), "x");
    // Text without quotes is taken as a number, so abc becomes a numeric 0 and not a string.
    EXPECT_EQ(Cell_attrtype(d1, "Bore"), ATTR_NUM);
    EXPECT_EQ(Cell_getnum(d1, "Bore"), 0);
    // A quote that is opened but not closed gives an empty string; the word after the space does
    // not become part of it.
    EXPECT_STREQ(Cell_getstr(d1, "Empty"), "");
    // A name without a dot was stored in the settings cell only. It reaches sim through this call.
    Simulation_readsettings(&sim, settings.get());
    EXPECT_EQ(sim.t_max, 3e-8);
    EXPECT_EQ(Simulation_applyparams(machine.get(), settings.get(), "zelvar -c"), 0);
}

TEST_F(Beamline, SimulationSettingsAndAllowBits)
{
    Cell* s = settings.get();
    Cell_setnum(s, "dt", 2e-11);
    // Integer settings are cut toward zero: 3.9 gives 3, and the seedpitch of -7.8 gives -7, not
    // -8.
    Cell_setnum(s, "n_decays", 3.9);
    // A switch is on for a nonzero value, so 0.5 gives 1. The allow_ settings differ: there 0.7 is
    // cut to 0 and forbids the species.
    Cell_setnum(s, "decays_off", 0.5);
    // This is 2^32 - 1, the largest 32-bit unsigned value; a conversion through a signed int would
    // lose it.
    Cell_setnum(s, "seed", 4294967295.0);
    Cell_setnum(s, "seedpitch", -7.8);
    Cell_setnum(s, "twiss_interval", 0.25);
    Cell_setnum(s, "allow_mu+", 0);
    Cell_setnum(s, "ALLOW_e+", 1);
    Cell_setnum(s, "allow_pi+", 0.7); // truncates to 0
    Cell_setnum(s, "allow_unobtainium", 0);
    capture();
    Simulation_readsettings(&sim, s);
    collect();
    EXPECT_EQ(sim.dt, 2e-11);
    EXPECT_EQ(sim.n_decays, 3);
    EXPECT_EQ(sim.decays_off, 1);
    EXPECT_EQ(sim.scattering_off, 0);
    EXPECT_EQ(sim.seed, 4294967295u);
    EXPECT_EQ(sim.seedpitch, -7);
    EXPECT_EQ(sim.twiss_interval, 0.25);
    // Settings that the cell does not mention keep their defaults, as do species without an allow_
    // entry, such as MUMINUS below.
    EXPECT_EQ(sim.t_max, 1e20);
    EXPECT_FALSE(Simulation_allowed(&sim, MUPLUS));
    EXPECT_TRUE(Simulation_allowed(&sim, EPLUS));
    EXPECT_FALSE(Simulation_allowed(&sim, PIPLUS));
    EXPECT_TRUE(Simulation_allowed(&sim, MUMINUS));
    EXPECT_NE(out.find("Unrecognised particle species 'unobtainium'"), std::string::npos);
}

TEST_F(Beamline, RunSeed)
{
    sim.seed = 4000000000u;
    sim.seedpitch = 1000000000;
    capture();
    Simulation_setrunseed(&sim, true, 3);
    collect();
    // The sum 7000000000 less 2^32 leaves 2705032704. The message shows the same bits as a signed
    // int, -1589934592, hence the cast in the next check.
    EXPECT_EQ(sim.runseed, 4000000000u + 3000000000u); // wraps
    EXPECT_NE(out.find("Using seed 4000000000+1000000000*3 = " + std::to_string((int)sim.runseed)), std::string::npos)
        << out;
    capture();
    // With false the pitch and the index 3 play no part, and the seed is used as it stands.
    Simulation_setrunseed(&sim, false, 3);
    collect();
    EXPECT_EQ(sim.runseed, 4000000000u);
    EXPECT_NE(out.find("Using seed 4000000000"), std::string::npos);
}

TEST_F(Beamline, TwissMarks)
{
    add(element("A", "Drift", 1.5));
    add(element("zero", "Drift"));
    add(element("B", "Drift", 1));
    sim.machine = machine.get();
    // Marks fall at 0, 1 and 2 along the beamline. A covers 0 to 1.5 and takes the first two; B
    // starts at 1.5, so the third lies 2 - 1.5 = 0.5 into it. Each mark is inserted before the
    // element it falls in, with Z counted from that element's start.
    sim.twiss_interval = 1;
    Simulation_inserttwiss(&sim);
    const char* names[] = {"auto-twiss", "auto-twiss", "A", "zero", "auto-twiss", "B"};
    double z[] = {0, 1, 0, 0, 0.5, 0};
    ASSERT_EQ(Cell_count(machine.get()), 6);
    for (int i = 0; i < 6; i++) {
        Cell* c = machine->children[i];
        EXPECT_EQ(c->name, names[i]) << i;
        // Z is compared for the marks only; the zeros in z[] beside A, zero and B just keep the
        // arrays aligned.
        if (c->name == "auto-twiss") {
            EXPECT_EQ(c->type, "moments-aperture");
            EXPECT_EQ(Cell_getnum(c, "Z"), z[i]) << i;
        }
    }
}

TEST_F(Beamline, SolenoidPairBoxes)
{
    Cell* a = element("S1", "Solenoid", 0.4);
    Cell* b = element("S2", "solenoid", 0.2);
    Cell_setnum(a, "radius", 0.3);
    Cell_setnum(b, "radius", 0.1);
    add(a);
    add(b);
    a->rt.entry = Frame_identity();
    b->rt.entry = Frame_identity();
    b->rt.entry.pos = Vec{0.05, 0, 1.0};
    for (Cell* c : {a, b})
        for (int k = 0; k < 3; k++) {
            // These boxes reach well past the neighbouring solenoid, so the clipping in z becomes
            // visible.
            c->rt.boxmin[k] = -5;
            c->rt.boxmax[k] = 5;
        }
    Simulation_widensolenoidboxes(machine.get());
    // Centres at z = 0.2 and 1.1: S1 ends at S2's start (1.0), S2 starts at S1's end (0.4).
    EXPECT_EQ(a->rt.boxmax[2], 1.0);
    // Only the face toward the other solenoid moves; the far z faces and the x faces stay at 5
    // from the origin.
    EXPECT_EQ(a->rt.boxmin[2], -5);
    EXPECT_EQ(b->rt.boxmin[2], 0.4);
    EXPECT_EQ(b->rt.boxmax[2], 5);
    EXPECT_EQ(a->rt.boxmax[0], 5);
    // Boxes that were clipped inside the half-diagonal grow back to 1.5 times it.
    for (Cell* c : {a, b})
        for (int k = 0; k < 3; k++) {
            // Minimum above maximum means an empty box. Clipping cannot enlarge it, so the sizes
            // checked below come from the growth step alone.
            c->rt.boxmin[k] = 1e20;
            c->rt.boxmax[k] = -1e20;
        }
    Simulation_widensolenoidboxes(machine.get());
    // For S1, half the length is 0.2 and the radius 0.3, so ra is 1.5 * 0.3606 = 0.541 and the box
    // runs from z = -0.341 to 0.741.
    double ra = 1.5 * std::sqrt(0.2 * 0.2 + 0.3 * 0.3), rb = 1.5 * std::sqrt(0.1 * 0.1 + 0.1 * 0.1);
    EXPECT_DOUBLE_EQ(a->rt.boxmin[2], 0.2 - ra);
    EXPECT_DOUBLE_EQ(a->rt.boxmax[2], 0.2 + ra);
    EXPECT_DOUBLE_EQ(b->rt.boxmin[0], 0.05 - rb);
    EXPECT_DOUBLE_EQ(b->rt.boxmax[2], 1.1 + rb);
}

TEST_F(Beamline, LatticeAdjustments)
{
    add(element("D1", "Drift", 1));
    add(element("D2", "DRIFT", 1));
    add(element("S", "solenoid", 1));
    sim.machine = machine.get();
    Cell_setnum(machine->children[1], "Bore", 0.2);
    // This lattice name forces Bore to 0.5 on drifts of either spelling, even over the 0.2 already
    // set, and leaves the solenoid alone.
    Simulation_latticeadjust(&sim, "SolenoidsOnly");
    EXPECT_EQ(Cell_getnum(machine->children[0], "Bore"), 0.5);
    EXPECT_EQ(Cell_getnum(machine->children[1], "Bore"), 0.5);
    EXPECT_FALSE(Cell_has(machine->children[2], "Bore"));
    EXPECT_EQ(sim.t_max, 2e-7);

    sim.t_max = 1;
    // One drift without a Bore and one with its own show that the next lattice fills in a missing
    // value but keeps a given one.
    Cell_delattr(machine->children[0], "Bore");
    Cell_setnum(machine->children[1], "Bore", 0.2);
    Simulation_latticeadjust(&sim, "ChicaneLinacB7");
    EXPECT_EQ(sim.t_max, 1.2e-6);
    // Two blockage cells now stand at the front, so D1 and D2 have moved from indexes 0 and 1 to 2
    // and 3.
    ASSERT_EQ(Cell_count(machine.get()), 5);
    EXPECT_EQ(machine->children[0]->name, "dome_annulus");
    EXPECT_EQ(machine->children[0]->type, "Annulus-blockage");
    EXPECT_EQ(Cell_getnum(machine->children[0], "InnerRadius"), 0.4);
    EXPECT_EQ(machine->children[1]->name, "dome_cylinder");
    EXPECT_EQ(Cell_getnum(machine->children[1], "Z"), -0.2);
    EXPECT_EQ(Cell_getnum(machine->children[2], "Bore"), 1);
    EXPECT_EQ(Cell_getnum(machine->children[3], "Bore"), 0.2);

    struct {
        const char* name;
        double tmax;
    } cases[] = {{"chicanelattice2x", 3e-7}, {"v4.2best_a", 3e-7}, {"v4.2bestLinac", 1}, {"other", 1}};
    for (auto& c : cases) {
        // Starting each case from 1 shows which names leave t_max alone: "v4.2bestLinac" does,
        // although "v4.2best_a" does not.
        sim.t_max = 1;
        Simulation_latticeadjust(&sim, c.name);
        EXPECT_EQ(sim.t_max, c.tmax) << c.name;
    }
}

TEST_F(Beamline, DriftsOnlyBuildWithAnEmptyBeam)
{
    add(element("D1", "Drift", 1));
    add(element("D2", "Drift", 2));
    capture();
    // release() gives up the settings cell, so the fixture's pointer is null from here on. The
    // machine is passed with get() and stays with the fixture.
    int params = Simulation_buildfrom(&sim, machine.get(), settings.release(), "drifts", "zelvar -c", false, 0);
    collect();
    EXPECT_EQ(params, 0);
    EXPECT_TRUE(sim.particles.records.empty());
    // With no particle to supply a start time, both times stay at 1e20.
    EXPECT_EQ(sim.t, 1e20);
    EXPECT_EQ(sim.t_start, 1e20);
    EXPECT_EQ(machine->children[1]->rt.s, 1);
    EXPECT_EQ(machine->children[1]->rt.entry.pos.z, 1);
    EXPECT_EQ(machine->children[0]->rt.ctype, ComponentType_match("drift"));
    EXPECT_NE(out.find("Adding components to simulation space"), std::string::npos);
    EXPECT_NE(out.find("Done adding components"), std::string::npos);
}

TEST_F(Beamline, PlacementCreatesTheBeamAndRemovesParticleCells)
{
    const double theta = 0.3, L = 2;
    Cell* bend = element("B1", "Drift", L);
    Cell_setnum(bend, "angle", theta);
    add(bend);
    for (int i = 0; i < 3; i++) {
        Cell* p = element(("mu" + std::to_string(i)).c_str(), "particle");
        Cell_setstr(p, "species", "mu+");
        Cell_setnum(p, "id", i);
        Cell_setnum(p, "Vz", 1e8);
        // Start times run 3, 2 and 1 ns, so the earliest belongs to the last particle and t_start
        // has to be a true minimum, not the first value.
        Cell_setnum(p, "t_start", 1e-9 * (3 - i));
        add(p);
    }
    add(element("W", "warpfield", 1));
    add(element("D", "Drift", 1));
    Cell_setnum(settings.get(), "dt", 1e-12);
    capture();
    Simulation_buildfrom(&sim, machine.get(), settings.release(), "test", "zelvar -param:B1.length=2", true, 0);
    collect();
    EXPECT_NE(out.find("[WARNING] Unknown cell type: warpfield"), std::string::npos) << out;
    ASSERT_EQ(Cell_count(machine.get()), 3); // the particle cells are gone
    ASSERT_EQ(sim.particles.records.size(), 3u);
    EXPECT_EQ(sim.particles.activeend, 3u);
    // The particles sit at the end of the bend: the chord 2 (L/theta) sin(theta/2).
    double chord = 2 * (L / theta) * std::sin(theta / 2);
    // The chord is 13.333 * sin(0.15) = 1.9925, a little less than the path length of 2.
    for (const Particle& p : sim.particles.records) {
        EXPECT_NEAR(std::hypot(p.x, p.z), chord, 1e-12);
        EXPECT_NEAR(std::hypot(p.Ux, p.Uz), 1e8, 1e-6);
        EXPECT_NEAR(std::atan2(-p.Ux, p.Uz), theta, 1e-12); // turned toward local -x
        // The three particles share a total weight of 1.
        EXPECT_DOUBLE_EQ(p.weight, 1.0 / 3);
        EXPECT_EQ(p.beamline, machine.get());
    }
    EXPECT_EQ(sim.t_start, 1e-9);
    EXPECT_EQ(sim.t, 1e-9);
    // The unknown warpfield cell still takes up its length, so D begins at 2 + 1 = 3.
    EXPECT_EQ(machine->children[2]->rt.s, L + 1);
    // Boxes start empty and are padded by c dt (bounds-loop count).
    double pad = SPEED_OF_LIGHT * 1e-12 * 10;
    EXPECT_DOUBLE_EQ(machine->children[0]->rt.boxmin[0], 1e20 - pad);
    EXPECT_DOUBLE_EQ(machine->rt.boxmax[1], -1e20 + pad);
}

TEST_F(Beamline, MachineMustBeComposite)
{
    CellPtr e(element("lonely", "Drift", 1));
    sim.machine = e.get();
    // The exit happens in a child process, so the test itself carries on afterwards.
    EXPECT_EXIT(BLfromcell(&sim, Frame_identity()), testing::ExitedWithCode(1), "");
    // A null machine gives a message and returns. Clearing the pointer also matters because e dies
    // with this test and the tear-down clears only the fixture's own machine.
    sim.machine = nullptr;
    capture();
    BLfromcell(&sim, Frame_identity());
    collect();
    EXPECT_NE(out.find("BLfromcell says: \"That's NULL, you fool.\""), std::string::npos);
}

} // namespace
