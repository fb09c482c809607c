// Layout of the simulation display with the shipped fonts and no GL context: the
// text boxes the drawing code lays out (recorded by drawtext) never overlap and stay
// in the window at the sizes a volunteer's screen has, for the first screen, the
// panels, plots and graphs and the help screen; the status texts show the values
// they are given; the parameter graphs come from the machine's attributes.
#include "core/files.h"
#include "display/font.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "lattice/cell.h"
#include "tracking/simulation.h"
#include "tracking/species.h"

#include "tests/display/textboxes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The tests run the drawing code with no real window, collect the text boxes it lays out, and
// check their text and positions. The fixture builds one paused simulation with a machine,
// particles and result files on disk; open() sets the window size and resets the display, and
// frame() draws once and returns the boxes. Display options therefore have to be set after open()
// and before frame(). The help screen and the tab test record boxes by hand, since they don't go
// through drawsimulation. The last test needs neither window nor fixture: it builds a small
// machine and checks the graph data itself.
const int sizes[][2] = {{800, 600}, {1024, 768}, {1280, 1024}, {1600, 900}, {1920, 1080}};

class Layout : public ::testing::Test {
protected:
    void SetUp() override
    {
        species_build();
        std::string dir = ZELVAR_BINARY_DIR;
        // A fatal failure in SetUp skips the test body, so no layout is judged without the font
        // metrics.
        ASSERT_EQ(loadfont((dir + "/tools/font.dat").c_str(), "normal"), 1);
        ASSERT_EQ(loadfont((dir + "/tools/fontsmall.dat").c_str(), "small"), 1);
        folder = std::filesystem::temp_directory_path() / ("zelvar_layout_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        dat = (folder / "results.dat").string();
        txt = (folder / "results.txt").string();
        // The sizes are chosen for the texts checked later: 150000 / 1024 gives 146.5 KB and 1536
        // / 1024 gives 1.5 KB.
        std::ofstream(dat) << std::string(150000, 'x');
        std::ofstream(txt) << std::string(1536, 'x');
        // A channel of solenoids and drifts ending in a finish cell with the energy window.
        sim.machine = Cell_new(CELL_COMPOSITE, "a rather long lattice name for the top line");
        // Running start position of the next element; after the twelve lengths of 0.3 to 0.85 it
        // is 6.9, where the finish cell goes.
        double s = 0;
        for (int i = 0; i < 12; i++) {
            Cell* c = Cell_new(CELL_ELEMENT, ((i % 2 ? "D" : "S") + std::to_string(i)).c_str());
            Cell_setnum(c, "length", 0.3 + 0.05 * i);
            if (i % 2 == 0) {
                // The sign alternates from one solenoid to the next (2, -5, 6, -9, 10, -13), so
                // the Field graph has to span zero.
                Cell_setnum(c, "Field", i % 4 ? -3.0 - i : 2.0 + i);
                Cell_setnum(c, "Radius", 0.1 + 0.02 * i);
            } else {
                Cell_setnum(c, "Bore", 0.5);
            }
            c->rt.s = s;
            c->rt.entry = Frame_identity();
            c->rt.entry.pos = Vec{0, 0, s};
            // Must stay the same expression as the length set above, or the elements would overlap
            // or leave gaps.
            s += 0.3 + 0.05 * i;
            Cell_insert(sim.machine, c, -1);
        }
        Cell* finish = Cell_new(CELL_ELEMENT, "Finish");
        Cell_setnum(finish, "MinEnergy", 8e-12);
        Cell_setnum(finish, "MaxEnergy", 4e-11);
        finish->rt.s = s;
        Cell_insert(sim.machine, finish, -1);
        // Particles of eight species in every state, spread along and across the channel.
        const int species[] = {PIPLUS, MUPLUS, PIMINUS, MUMINUS, KPLUS, KMINUS, PBAR, NU_MU};
        const int states[] = {PARTICLE_ACTIVE, PARTICLE_STOPPED, PARTICLE_FINISHED, PARTICLE_REIMPACT};
        for (int i = 0; i < 3000; i++) {
            Particle p = Particle_new(1, i);
            p.species = species[i % 8];
            // The state changes only after a full round of the eight species, so any 32
            // consecutive particles hold every pairing of species and state.
            p.state = states[(i / 8) % 4];
            p.z = 0.002 * i;
            // The periods 37, 23 and 11 share no factor with each other or with 32, so positions
            // and momenta don't line up with a species or a state.
            p.x = 0.0001 * (i % 37) - 0.002;
            p.y = 0.0001 * (i % 23);
            // Usually Ux/Uz is at most 1e7 / 1e8 = 0.1; when i is a multiple of 97 Uz is 1, so
            // particle 97 gets a ratio of 9e6.
            p.Ux = 1e6 * (i % 11), p.Uz = i % 97 ? 1e8 : 1; // a few far outliers in R'
            // An even share of the total length, not a lookup of the real cell, since the elements
            // differ in length. The largest z is 5.998, which gives index 10.
            p.cellindex = (int)(p.z / s * 12) % 12;
            sim.particles.records.push_back(p);
        }
        // Moves the active particles to the front in their original order, so that every record
        // below activeend is active.
        std::stable_partition(sim.particles.records.begin(), sim.particles.records.end(),
                              [](const Particle& p) { return p.state == PARTICLE_ACTIVE; });
        sim.particles.activeend = 750;
        // These values agree with each other: 3300 steps of 1e-11 make 3.3e-8, and 3300 steps of
        // 3000 particles make 9.9 million particle steps.
        sim.t = 3.3e-8, sim.steps = 3300, sim.work = 9.9, sim.dt = 1e-11;
        run.sim = &sim;
        run.simulating = &simulating;
        run.stepsperframe = &steps;
        run.stopcode = &stopcode;
        // run keeps bare pointers into the fixture's strings, so dat and txt must not be changed
        // after this.
        run.resultsdat = dat.c_str();
        run.resultstxt = txt.c_str();
        run.resultcount = 1234;
        run.autosaveon = true;
        run.saveinterval = 240;
        run.sincesend = 3725;
        run.runsimtime = 2.5, run.runwork = 9.9, run.runsteps = 3300;
    }
    void TearDown() override
    {
        // Comes first so that the recorder can't keep pointing at a local vector of a test that
        // was cut short.
        recordtextboxes(nullptr);
        Cell_free(sim.machine, false);
        clearfonts();
        window_shutdown();
        std::filesystem::remove_all(folder);
    }
    // Resetting discards options set earlier, so each test sets its own afterwards. Auto view is
    // turned off to keep the camera from following the particles.
    void open(int W, int H)
    {
        window_opennull(W, H);
        resetdisplay(W, H);
        display.autoview = false;
    }
    std::vector<TextBox> frame()
    {
        std::vector<TextBox> boxes;
        recordtextboxes(&boxes);
        // Set anew for each frame so the countdown doesn't depend on how long the test has run:
        // 240 s less 10 s and the moment spent drawing is just under 230 s, shown as 3m49s.
        run.lastsave = seconds() - 10;
        drawsimulation(&run);
        recordtextboxes(nullptr);
        return boxes;
    }
    std::filesystem::path folder;
    std::string dat, txt;
    Simulation sim;
    DisplayRun run;
    bool simulating = false; // paused: the top line holds every text
    int steps = 8, stopcode = 0;
};

TEST_F(Layout, FirstScreenPanelsPlotsAndGraphsNeverOverlap)
{
    struct Case {
        int infomode;
        bool phaseplots, smalltext;
        int graphmode;
    } cases[] = {{1, false, false, 0}, {2, false, false, 0}, {1, true, false, 0}, {2, true, false, 1},
                 {1, false, false, 2}, {2, false, true, 3},  {0, true, false, 1}, {1, true, true, 3}};
    for (const auto& size : sizes)
        for (const Case& c : cases) {
            open(size[0], size[1]);
            display.infomode = c.infomode;
            display.phaseplots = c.phaseplots;
            display.smalltext = c.smalltext;
            display.graphmode = c.graphmode;
            std::vector<TextBox> boxes = frame();
            std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " mode " +
                                std::to_string(c.infomode) + " plots " + std::to_string(c.phaseplots) + " graphs " +
                                std::to_string(c.graphmode) + (c.smalltext ? " small" : "");
            expectlegible(boxes, size[0], size[1], where);
            EXPECT_NE(findbox(boxes, "Legend: [F11 to hide]"), nullptr) << where;
            // Comparing the two conditions checks both ways: the line must be there in modes 1 and
            // 2 and must be missing in mode 0.
            EXPECT_EQ(findbox(boxes, "Results database") != nullptr, c.infomode != 0) << where;
            EXPECT_EQ(findbox(boxes, "Autosave in ") != nullptr, c.infomode != 0) << where;
            if (c.graphmode) { // graph 0 at least: a strip's title, or a line of the key
                EXPECT_NE(findbox(boxes, "0: length"), nullptr) << where;
            }
            if (c.phaseplots) {
                EXPECT_NE(findbox(boxes, "R'"), nullptr) << where;
            }
        }
}

TEST_F(Layout, LegendAndVersionNoticeStandBelowThePanel)
{
    open(1024, 768);
    // Called before recording starts, so finding the notice below shows that its text is kept and
    // drawn as part of the next frame.
    drawversionnotice("v9.99", "v4.45", "A much faster tracker, and a news line long enough to run past the right "
                                         "edge of a window of 1024 pixels in the normal font");
    std::vector<TextBox> boxes = frame();
    expectlegible(boxes, 1024, 768, "with the notice");
    const TextBox* legend = findbox(boxes, "Legend: [F11 to hide]");
    const TextBox* lastline = findbox(boxes, "Re-impacted: ");
    const TextBox* notice = findbox(boxes, "New version v9.99 available from website!  (You are using version v4.45)");
    ASSERT_TRUE(legend && lastline && notice);
    // y grows downwards, so y + h is the lower edge of the panel's last line and the legend has to
    // start at or below it.
    EXPECT_GE(legend->y, lastline->y + lastline->h);
    EXPECT_GE(notice->y, lastline->y + lastline->h);
    EXPECT_NE(findbox(boxes, "A much faster tracker"), nullptr);
    // Shown with one frame only: the driver asks again each frame while it holds.
    EXPECT_EQ(findbox(frame(), "New version"), nullptr);
}

TEST_F(Layout, HelpFitsWithItsTabFieldsApart)
{
    for (const auto& size : sizes) {
        open(size[0], size[1]);
        std::vector<TextBox> boxes;
        recordtextboxes(&boxes);
        drawhelpscreen(0);
        recordtextboxes(nullptr);
        std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]);
        expectlegible(boxes, size[0], size[1], where);
        // Every word of the help is on the screen, and each tab field starts right of
        // the one before it or on a row of its own.
        std::string all;
        // The newline marks the end of each box. Searching for a field plus newline then fails if
        // the field shares its box with a following one, as "F2 muons\tF3 pions" would.
        for (const TextBox& b : boxes)
            all += b.text + "\n";
        for (const char* field : {"Q or Escape = Quit", "F2 muons", "F3 pions", "F6 beamline cells", "F9 apertures",
                                  "F12 show everything", "PageUp/PageDown = Increase/Decrease range of stereo depth",
                                  "Press Space to continue..."})
            EXPECT_NE(all.find(std::string(field) + "\n"), std::string::npos) << where << ": " << field;
        const TextBox *f2 = findbox(boxes, "F2 muons"), *f3 = findbox(boxes, "F3 pions");
        ASSERT_TRUE(f2 && f3);
        EXPECT_TRUE(f3->x > f2->x + f2->w || f3->y > f2->y) << where;
    }
}

TEST_F(Layout, TabsAdvanceToTheNextStop)
{
    open(1024, 768);
    selectfont("normal");
    int stop = textabstop(), f2 = textwidth("F2 muons");
    ASSERT_GT(stop, 0);
    // The text has to end before the first stop; otherwise the tab would move on to a later one
    // and the sums below would not hold.
    ASSERT_LT(f2, stop);
    // The tab moves the pen to the stop itself rather than adding a fixed width, so the width of
    // "F2 muons" drops out of the sum.
    EXPECT_EQ(textwidth("F2 muons\tF3"), stop + textwidth("F3"));
    EXPECT_EQ(textwidth("\t"), stop);
    std::vector<TextBox> boxes;
    recordtextboxes(&boxes);
    drawtext(10, 20, 0, "F2 muons\tF3 pions", 0xFFFFFF);
    recordtextboxes(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    // The drawn pen rounds each advance once where the measure rounds twice.
    EXPECT_NEAR(boxes[0].w, stop + textwidth("F3 pions"), 3);
}

TEST_F(Layout, StatusTextsShowTheValuesGiven)
{
    open(1280, 1024);
    // Set once for all cases, because frame() doesn't reset the display.
    display.infomode = 2;
    // sincesend is in seconds, with -1 for no send yet: 3725 is 1 h 2 min 5 s and shows as 1h02m.
    // A count of 0 leaves the number of entries out of the text, and absent is null when nothing
    // has to be missing.
    struct Case {
        bool autosaveon;
        double sincesend;
        int count;
        const char* want[3];
        const char* absent;
    } cases[] = {
        {true, 3725, 1234,
         {"Autosave in 3m4", "Results database: 1234 entries, 146.5 KB", "Last send 1h02m ago"}, nullptr},
        {false, -1, 0, {"Results database: 146.5 KB", "(1.5 KB since last send)", "No send yet"}, "Autosave in "},
        // This run's 2.5 s over this run's 9.9 Mpts.
        {true, 59.5, 1, {"Time per particle per timestep = 252.5 ns", "Last send 59s ago", "3300 timesteps"}, nullptr},
    };
    for (const Case& c : cases) {
        run.autosaveon = c.autosaveon;
        run.sincesend = c.sincesend;
        run.resultcount = c.count;
        std::vector<TextBox> boxes = frame();
        std::string all;
        for (const TextBox& b : boxes)
            all += b.text + "\n";
        for (const char* w : c.want)
            EXPECT_NE(all.find(w), std::string::npos) << w << " in\n" << all;
        if (c.absent) {
            EXPECT_EQ(all.find(c.absent), std::string::npos) << all;
        }
    }
}

TEST(ParamGraphs, AttributesMostElementsCarryInOrderOfFirstAppearance)
{
    Cell* m = Cell_new(CELL_COMPOSITE, "M");
    // A field or radius of -99 means the attribute is not set on that element. Field is thus on
    // two of the four elements and Radius on three, and both still get a graph.
    struct El {
        const char* name;
        double length, field, radius, x;
    } els[] = {{"S1", 0.5, 2, 0.1, 0}, {"D1", 1, -99, -99, 1}, {"S2", 0.4, -3, 0.2, 0}, {"A1", 0, -99, 0.3, 0}};
    double s = 0;
    for (const El& e : els) {
        Cell* c = Cell_new(CELL_ELEMENT, e.name);
        Cell_setnum(c, "length", e.length);
        if (e.field != -99)
            Cell_setnum(c, "Field", e.field);
        if (e.radius != -99)
            Cell_setnum(c, "Radius", e.radius);
        Cell_setnum(c, "X", e.x); // placement: never a graph
        c->rt.s = s;
        s += e.length;
        Cell_insert(m, c, -1);
    }
    std::vector<ParamGraph> g = paramgraphs(m, false);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].name, "length");
    EXPECT_EQ(g[1].name, "Field");
    EXPECT_EQ(g[2].name, "Radius");
    // Only S1 and S2 carry Field, so index 1 in the checks below is S2, not the second element D1.
    ASSERT_EQ(g[1].value.size(), 2u);
    EXPECT_DOUBLE_EQ(g[1].from[1], 1.5); // S2 starts after S1 and D1
    EXPECT_DOUBLE_EQ(g[1].to[1], 1.9);
    // The range comes from the values present, 2 and -3; the -99 of the other elements was never
    // stored.
    EXPECT_DOUBLE_EQ(g[1].lo, -3);
    EXPECT_DOUBLE_EQ(g[1].hi, 2);
    // With true, each element takes one unit by its place in the machine. A1 has length 0 and
    // would have no width by position (1.9 to 1.9), but here it spans 3 to 4.
    std::vector<ParamGraph> byorder = paramgraphs(m, true);
    EXPECT_DOUBLE_EQ(byorder[2].from[2], 3); // A1, the fourth element
    EXPECT_DOUBLE_EQ(byorder[2].to[2], 4);
    Cell_free(m, false);
}

} // namespace
