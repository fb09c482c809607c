// The simulation display without a GL context: texts and rules, the settings file,
// the key table through the null window back end, and the component drawing (the
// lines each component adds to a batch).
#include "core/messages.h"
#include "display/camera.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "lattice/cell.h"
#include "tracking/components/aperture.h"
#include "tracking/components/rf.h"
#include "tracking/components/solenoid.h"
#include "tracking/simulation.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Checks the simulation display through its functions and the globals display and camera, with a
// null window in place of a screen. Plain tests cover the formatting, limit and colour rules. The
// DisplayTest fixture opens the window, resets the globals and points a DisplayRun at its own
// members, so injected keys pass through handlekeys and show up as changed members or globals.
// Settings tests encode or save that state, alter it, and decode or load it again. DrawComponents
// builds small machines and counts the lines drawn.
std::string tempfile(const char* name)
{
    // The process id keeps two runs of the tests on one machine apart.
    return (std::filesystem::temp_directory_path() /
            ("zelvar_simdisplay_" + std::to_string(getpid()) + "_" + name)).string();
}

TEST(DisplayTexts, AutosaveCountdown)
{
    // Fractions of a second are cut off, not rounded: 3599.9 stays at 59m59s instead of becoming
    // an hour. From an hour on the seconds are dropped, so 3725 = 3600 + 2 * 60 + 5 reads 1h02m. A
    // negative time shows as 0s.
    struct Case {
        double v;
        const char* text;
    } cases[] = {{59.5, "Autosave in 59s"}, {61, "Autosave in 1m01s"}, {3725, "Autosave in 1h02m"},
                 {-5, "Autosave in 0s"},    {3599.9, "Autosave in 59m59s"}, {0, "Autosave in 0s"}};
    for (const Case& c : cases)
        EXPECT_EQ(autosavetext(c.v), c.text) << c.v;
}

TEST(DisplayTexts, FileSizes)
{
    // Units change at powers of 1024 and gain a decimal each time, from one for KB to three for
    // GB. The last case needs LL because 5 * 2^30 does not fit a 32-bit int.
    struct Case {
        int64_t n;
        const char* text;
    } cases[] = {{1536, "1.5 KB"},          {1023, "1023 bytes"}, {0, "0 bytes"}, {1024, "1.0 KB"},
                 {3 * 1048576 / 2, "1.50 MB"}, {5LL << 30, "5.000 GB"}};
    for (const Case& c : cases)
        EXPECT_EQ(filesizetext(c.n), c.text) << c.n;
}

TEST(DisplayRules, StepLimitsAndGridSpacing)
{
    int s = 1;
    for (int i = 0; i < 8; i++)
        s = stepsfaster(s);
    EXPECT_EQ(s, 128);
    EXPECT_EQ(stepsfaster(128), 128);
    EXPECT_EQ(stepsslower(1), 1);
    EXPECT_EQ(stepsslower(128), 64);
    EXPECT_DOUBLE_EQ(nextgridspacing(1), 0.01);
    // The spacing goes round, 1 to 0.01 to 0.1 to 1. The tenfold steps get a tolerance because
    // 0.01 and 0.1 have no exact binary form.
    EXPECT_NEAR(nextgridspacing(0.01), 0.1, 1e-12);
    EXPECT_NEAR(nextgridspacing(0.1), 1, 1e-12);
}

TEST(DisplayRules, SpeciesAndParticleColours)
{
    species_build();
    // The expected value is a base colour for the state plus an addition for the species: 0x669966
    // + 0x336600 = 0x99FF66, with no carry between channels. Species -1 below gets the bare base.
    EXPECT_EQ(speciescolour(PIPLUS, PARTICLE_ACTIVE), 0x669966 + 0x336600);
    EXPECT_EQ(speciescolour(MUPLUS, PARTICLE_STOPPED), 0x333399 + 0x660066);
    EXPECT_EQ(speciescolour(PBAR, PARTICLE_FINISHED), 0x993333); // index 5 adds nothing
    EXPECT_EQ(speciescolour(-1, PARTICLE_ACTIVE), 0x669966);
    EXPECT_EQ(speciescolour(KMINUS, PARTICLE_ACTIVE), 0x669966 + 0x666600);
    Particle p = Particle_new(1, 0);
    p.species = MUMINUS;
    EXPECT_EQ(particlecolour(p, 0, 0, 100, 0, 1), 0x00FFFF);
    p.state = PARTICLE_STOPPED;
    EXPECT_EQ(particlecolour(p, 3, 0, 100, 0, 1), 0x0000FF);
    p.state = PARTICLE_FINISHED;
    p.species = NU_MU;
    EXPECT_EQ(particlecolour(p, 0, 0, 100, 0, 1), 0x999999);
    EXPECT_EQ(particlecolour(p, 2, 0, 100, 0, 1), speciescolour(NU_MU, PARTICLE_FINISHED));
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        species_build();
        window_opennull(1024, 768);
        resetdisplay(1024, 768);
        // run borrows the fixture's members, so what a key changes through these pointers can be
        // read straight from simulating, steps and stopcode.
        run.simulating = &simulating;
        run.stepsperframe = &steps;
        run.stopcode = &stopcode;
        run.sim = &sim;
    }
    void TearDown() override
    {
        if (sim.machine)
            Cell_free(sim.machine, false);
        window_shutdown();
    }
    // One key press and release, each a frame of handlekeys.
    void press(int vk, int modifier = 0)
    {
        // The modifier goes down before the key and is up again before the second handlekeys call.
        // The first call sees both together; the second sees neither, so the same key pressed
        // again counts as a new press.
        if (modifier)
            window_nullkey(modifier, true);
        window_nullkey(vk, true);
        handlekeys(&run, false);
        window_nullkey(vk, false);
        if (modifier)
            window_nullkey(modifier, false);
        handlekeys(&run, false);
    }
    Simulation sim;
    DisplayRun run;
    bool simulating = true;
    int steps = 1, stopcode = 0;
};

TEST_F(DisplayTest, SettingsFileRoundTrip)
{
    display.viewflags = VIEW_MUONS | (3u << VIEW_LOSTSHIFT) | VIEW_BOXES | (2u << VIEW_COLOURSHIFT);
    display.phaseplots = true;
    display.stepsperframe = 37;
    display.autoview = false;
    display.smalltext = true;
    camera.pos[2] = 12.5;
    camera.scheme = 2;
    std::string path = tempfile("display.dat");
    ASSERT_TRUE(savedisplaysettings(path.c_str()));
    EXPECT_EQ(std::filesystem::file_size(path), 186u);
    uint8_t saved[DISPLAY_FILE_BYTES];
    displaysettings_encode(saved);
    EXPECT_EQ(saved[2], 3);
    EXPECT_EQ(saved[5], 1);
    EXPECT_EQ(saved[10], 2);
    EXPECT_EQ(saved[16], 37);

    // Resetting and reopening at another size between save and load separates the two sources:
    // settings must come from the file, while the width must be the new 800, not the 1024 in use
    // when saving.
    resetdisplay(800, 600);
    window_opennull(800, 600);
    ASSERT_TRUE(loaddisplaysettings(path.c_str()));
    uint8_t back[DISPLAY_FILE_BYTES];
    EXPECT_EQ(display.viewflags, VIEW_MUONS | (3u << VIEW_LOSTSHIFT) | VIEW_BOXES | (2u << VIEW_COLOURSHIFT));
    EXPECT_TRUE(display.phaseplots);
    EXPECT_EQ(display.stepsperframe, 37);
    EXPECT_FALSE(display.autoview);
    EXPECT_EQ(camera.pos[2], 12.5);
    EXPECT_EQ(camera.scheme, 2);
    // The window fields follow the window in use, not the file.
    EXPECT_EQ(camera.vp[1], 800);
    EXPECT_EQ(camera.f, 600);
    EXPECT_EQ(camera.cx, 400);
    displaysettings_encode(back);
    // Only the first 22 bytes are compared: the camera data starts at byte 22, and its window
    // fields now belong to the smaller window.
    EXPECT_EQ(memcmp(saved, back, 22), 0);
    std::filesystem::remove(path);
}

// A switch that turns the auto frame-rate or the auto view off wins over the file
// for its run; a save writes the file's own byte back unless a key changed it.
TEST_F(DisplayTest, SwitchesHoldTheirTogglesOffForTheRunOnly)
{
    struct Case {
        uint8_t file15, file20; // frame-rate byte (bit 0 auto, bit 1 chosen) and auto view
        bool frameoff, viewoff; // what the run's switches turned off
        int key;                // pressed during the run, 0 none
        bool autoframe, autoview; // in force after the key
        uint8_t saved15, saved20;
    } cases[] = {
        {1, 1, true, false, 0, false, true, 1, 1},   // -g over a file with auto on
        {3, 1, true, false, 0, false, true, 3, 1},   // ... one the user chose with A
        {0, 1, true, true, 0, false, false, 0, 1},   // -r: both off
        {1, 1, false, true, 0, true, false, 1, 1},   // -view
        {1, 1, false, false, 0, true, true, 1, 1},   // no switch: the file's
        {1, 1, true, false, 'A', true, true, 3, 1},  // A during the run: the user's choice is saved
        {1, 1, true, false, 'G', false, true, 2, 1},
        {1, 1, false, true, 'V', true, true, 1, 1},
    };
    for (const Case& c : cases) {
        resetdisplay(1024, 768);
        uint8_t b[DISPLAY_FILE_BYTES];
        displaysettings_encode(b);
        b[15] = c.file15, b[20] = c.file20;
        display.autoframerate = !c.frameoff, display.autoview = !c.viewoff; // the switches
        ASSERT_TRUE(displaysettings_decode(b, sizeof b));
        displaysettings_holdswitches(c.frameoff, c.viewoff);
        EXPECT_EQ(display.autoframerate, !c.frameoff && (c.file15 & 1)) << "file " << (int)c.file15;
        if (c.key)
            press(c.key);
        EXPECT_EQ(display.autoframerate, c.autoframe) << "file " << (int)c.file15 << " key " << c.key;
        EXPECT_EQ(display.autoview, c.autoview) << "file " << (int)c.file15 << " key " << c.key;
        uint8_t out[DISPLAY_FILE_BYTES];
        displaysettings_encode(out);
        EXPECT_EQ(out[15], c.saved15) << "file " << (int)c.file15 << " key " << c.key;
        EXPECT_EQ(out[20], c.saved20) << "file " << (int)c.file15 << " key " << c.key;
    }
}

TEST_F(DisplayTest, BytesAreMaskedToTheirFields)
{
    uint8_t b[DISPLAY_FILE_BYTES];
    displaysettings_encode(b);
    for (int i = 0; i < 16; i++)
        b[i] = 0xFF;
    // Read as a little-endian int this is 0x7FFFFFFF; the 0x7F on top keeps it positive, so the
    // upper limit is what gets tested.
    b[16] = 0xFF, b[17] = 0xFF, b[18] = 0xFF, b[19] = 0x7F; // far beyond 128 steps
    ASSERT_TRUE(displaysettings_decode(b, sizeof b));
    // Each byte may give only as many bits as its field has; surplus ones would spill into
    // neighbouring flags. The 15 low bits remain.
    EXPECT_EQ(display.viewflags, 0x7FFFu);
    EXPECT_EQ(display.stepsperframe, 128);
    EXPECT_TRUE(display.bigparticles);
}

TEST_F(DisplayTest, ShortOrDamagedFilesAreIgnored)
{
    display.viewflags = VIEW_GRID;
    std::string path = tempfile("short.dat");
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(100, '\1');
    }
    EXPECT_FALSE(loaddisplaysettings(path.c_str()));
    EXPECT_EQ(display.viewflags, VIEW_GRID);
    uint8_t b[DISPLAY_FILE_BYTES];
    displaysettings_encode(b);
    double nan = std::nan("");
    memcpy(b + 22, &nan, 8); // the eye position
    EXPECT_FALSE(displaysettings_decode(b, sizeof b));
    // Encoding again removes the NaN, leaving the zero axis as the one reason for a refusal. The
    // 96 bytes from 22 on are four triples of doubles, and offset 72 starts the last.
    displaysettings_encode(b);
    memset(b + 22 + 72, 0, 24); // a zero viewing axis
    EXPECT_FALSE(displaysettings_decode(b, sizeof b));
    EXPECT_FALSE(loaddisplaysettings(tempfile("missing.dat").c_str()));
    EXPECT_EQ(display.viewflags, VIEW_GRID);
    std::filesystem::remove(path);
}

// A turn rate is kept from frame to frame (navigation sets only two of the three),
// and each frame turns in sub-steps of at most 0.1 rad: a file's rate of 1e9 rad
// per frame would take 10^10 sub-steps a frame, one of 1e30 more than an int holds.
TEST_F(DisplayTest, TurnRatesBeyondNavigationAreRefused)
{
    // Size counts, not sign: -100 passes and -1e30 does not. NaN has its own case because ordered
    // comparisons with it are false, so a bare test for too large a rate would let it through.
    struct Case {
        float rate;
        bool accepted;
    } cases[] = {{5.0f, true}, {-100.0f, true}, {1e9f, false}, {-1e30f, false}, {INFINITY, false}, {NAN, false}};
    for (const Case& k : cases)
        for (int axis = 0; axis < 3; axis++) {
            resetdisplay(800, 600);
            uint8_t b[DISPLAY_FILE_BYTES];
            displaysettings_encode(b);
            // The rates are three floats behind the earlier camera fields: 22 + 96 + 16 + 12 + 12
            // = 158, so the axes sit at 158, 162 and 166.
            memcpy(b + 22 + 96 + 16 + 12 + 12 + 4 * axis, &k.rate, 4);
            std::string path = tempfile("rate.dat");
            {
                std::ofstream f(path, std::ios::binary);
                f.write((const char*)b, sizeof b);
            }
            displaymode = 1;
            testing::internal::CaptureStdout();
            bool loaded = loaddisplaysettings(path.c_str());
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(loaded, k.accepted) << k.rate << " on axis " << axis;
            if (k.accepted) {
                EXPECT_EQ(camera.rate[axis], k.rate);
                EXPECT_EQ(out, "");
            } else {
                EXPECT_NE(out.find("Display settings file '" + path + "' not used: camera turn rate"), std::string::npos)
                    << out;
            }
            std::filesystem::remove(path);
        }
}

// A fixed frame rate is carried into later starts only when a key chose it: the
// "-g" switch alone leaves a file that a plain start reads as the automatic rate.
TEST_F(DisplayTest, FrameRateFromTheFileOnlyWhenAKeyChoseIt)
{
    // In the stored byte, 2 marks a choice made by a key and 1 means the automatic rate. Only 0
    // lets the switch's setting stand. A stored 2 forces the fixed rate even when the switches
    // left it automatic, and 1 or 3 bring the automatic rate back.
    struct Case {
        uint8_t stored;   // byte 15 of the file
        bool switchauto;  // the rate the switches set before the file is read
        bool want;
    } cases[] = {{0, true, true}, {0, false, false}, {1, true, true}, {1, false, true},
                 {2, true, false}, {2, false, false}, {3, false, true}};
    uint8_t b[DISPLAY_FILE_BYTES];
    displaysettings_encode(b);
    for (const Case& c : cases) {
        b[15] = c.stored;
        display.autoframerate = c.switchauto;
        ASSERT_TRUE(displaysettings_decode(b, sizeof b));
        EXPECT_EQ(display.autoframerate, c.want) << (int)c.stored << " " << c.switchauto;
    }
    // Saved: off by the switch alone is stored as not chosen; F marks the choice.
    resetdisplay(1024, 768);
    display.autoframerate = false;
    displaysettings_encode(b);
    EXPECT_EQ(b[15], 0);
    // F turns the automatic rate off and marks the choice, giving 2. A turns it on again and keeps
    // the mark: 2 + 1 = 3.
    press('F');
    displaysettings_encode(b);
    EXPECT_EQ(b[15], 2);
    press('A');
    displaysettings_encode(b);
    EXPECT_EQ(b[15], 3);
}

TEST_F(DisplayTest, StepKeysAndShiftF5)
{
    for (int i = 0; i < 8; i++)
        press('F');
    EXPECT_EQ(steps, 128);
    EXPECT_FALSE(display.autoframerate);
    press('F');
    EXPECT_EQ(steps, 128);
    for (int i = 0; i < 9; i++)
        press('G');
    EXPECT_EQ(steps, 1);
    display.gridspacing = 1;
    press(VK_F1 + 4, VK_SHIFT);
    EXPECT_DOUBLE_EQ(display.gridspacing, 0.01);
    EXPECT_TRUE(display.viewflags & VIEW_GRID); // Shift+F5 leaves the grid flag
    press(VK_F1 + 4);
    EXPECT_FALSE(display.viewflags & VIEW_GRID);
}

TEST_F(DisplayTest, KeyTable)
{
    press(VK_SPACE);
    EXPECT_EQ(display.infomode, 2);
    press(VK_SPACE);
    EXPECT_EQ(display.infomode, 0);
    press('P');
    EXPECT_FALSE(simulating);
    EXPECT_FALSE(display.autoview);
    press('P');
    EXPECT_TRUE(simulating);
    press('E');
    EXPECT_EQ((display.viewflags >> VIEW_COLOURSHIFT) & 3, 2u);
    press(VK_F1 + 3);
    EXPECT_EQ((display.viewflags >> VIEW_LOSTSHIFT) & 3, 2u);
    press('B');
    EXPECT_TRUE(display.viewflags & VIEW_BOXES);
    press(VK_F1 + 11);
    // F12 sets the whole word, whatever E, F4 and B left in it, so the flags are compared as one
    // value.
    EXPECT_EQ(display.viewflags, VIEW_EVERYTHING);
    press('3');
    EXPECT_TRUE(stereoon());
    press(VK_INSERT);
    EXPECT_EQ(camera.scheme, 1);
    press('2');
    EXPECT_FALSE(stereoon());
    float f = camera.f;
    press('8');
    EXPECT_FLOAT_EQ(camera.f, f * 1.05f);
    press('H');
    EXPECT_TRUE(display.phaseplots);
    EXPECT_EQ(stopcode, 0);
    window_nullkey('Q', true);
    handlekeys(&run, false);
    EXPECT_EQ(stopcode, 2);
    window_nullkey('Q', false);
    window_nullclose();
    EXPECT_EQ(handlekeys(&run, false), 1);
}

TEST_F(DisplayTest, FindCellPromptCompletesAndMatches)
{
    sim.machine = Cell_new(CELL_COMPOSITE, "Machine");
    for (const char* n : {"Drift1", "Solenoid12", "Target"}) {
        Cell* c = Cell_new(CELL_ELEMENT, n);
        Cell_setnum(c, "length", 1);
        Cell_insert(sim.machine, c, -1);
    }
    EXPECT_EQ(findcellprefix(sim.machine, "sol"), sim.machine->children[1]);
    EXPECT_EQ(findcellprefix(sim.machine, "x"), nullptr);
    EXPECT_EQ(findcellprefix(sim.machine, ""), nullptr);
    window_nullkey(VK_CONTROL, true);
    window_nullkey('F', true);
    handlekeys(&run, false);
    window_nullkey('F', false);
    window_nullkey(VK_CONTROL, false);
    for (int c : {(int)'t', (int)'a', 8, 8, (int)'s', 9}) // "ta", two backspaces, "s", Tab
        window_nullchar(c);
    handlekeys(&run, false);
    // Enter closes the prompt and moves the camera to the matched cell.
    sim.machine->children[1]->rt.entry = Frame_identity();
    sim.machine->children[1]->rt.entry.pos = Vec{0, 0, 7};
    window_nullchar('\r');
    handlekeys(&run, false);
    EXPECT_NEAR(camera.pos[2], 7.5, 1e-12);
    EXPECT_NEAR(camera.pos[1], -5.1, 1e-12);
    // Typed characters no longer reach a prompt, and keys act again.
    press(VK_SPACE);
    EXPECT_EQ(display.infomode, 2);
    // The found cell's view holds with auto view on and a bunch elsewhere, until
    // the user navigates; then auto view follows the bunch again.
    display.autoview = true;
    for (int i = 0; i < 3; i++) {
        Particle p = Particle_new(1, i);
        p.z = 0.5 + 0.01 * i;
        sim.particles.records.push_back(p);
    }
    sim.particles.activeend = 3;
    for (int frame = 0; frame < 3; frame++) {
        drawsimulation(&run);
        handlekeys(&run, false);
        EXPECT_NEAR(camera.pos[2], 7.5, 1e-12) << "frame " << frame;
    }
    window_nullmouse(512, 384, 0); // the first mouse message, with no button held
    window_nullmouse(512, 384, 1);
    handlekeys(&run, false);
    window_nullmouse(512, 384, 0);
    drawsimulation(&run);
    EXPECT_NEAR(camera.pos[2], 0.51, 1e-9);
}

TEST_F(DisplayTest, DrawFrameWithoutGl)
{
    for (int i = 0; i < 50; i++) {
        Particle p = Particle_new(1, i);
        p.species = i % 2 ? MUPLUS : PIMINUS;
        p.Uz = 1e8;
        p.z = 0.01 * i;
        p.state = i < 40 ? PARTICLE_ACTIVE : PARTICLE_STOPPED;
        sim.particles.records.push_back(p);
    }
    // Marks the border between the 40 active records and the 10 stopped ones, so the order of
    // adding them matters.
    sim.particles.activeend = 40;
    for (int mode = 0; mode < 3; mode++) {
        display.infomode = mode;
        display.phaseplots = mode == 1;
        display.particleinfo = mode == 2;
        drawsimulation(&run);
    }
    // Auto view followed the bunch.
    EXPECT_NEAR(camera.pos[2], 0.195, 1e-9);
}

class DrawComponents : public DisplayTest {
protected:
    Cell* add(const char* name, const char* type, const ComponentType* ct)
    {
        if (!sim.machine)
            sim.machine = Cell_new(CELL_COMPOSITE, "M");
        Cell* c = Cell_new(CELL_ELEMENT, name);
        c->type = type;
        c->rt.ctype = ct;
        c->rt.place = Frame_identity();
        Cell_insert(sim.machine, c, -1);
        return c;
    }
    size_t lines(uint32_t flags, double t = 0)
    {
        beginbatch();
        drawmachine(sim.machine, t, flags);
        // Read while the batch is still open; a line has two vertices, hence the half.
        size_t n = batchlinevertices() / 2;
        endbatch();
        return n;
    }
};

TEST_F(DrawComponents, EachTypeDrawsItsSegmentsUnderItsFlag)
{
    Cell* s = add("S1", "solenoid", &solenoid_type);
    SolenoidRTD rtd{};
    // axis is the unit vector times the length, so these values have to agree. The on and off
    // times lie far either side of zero, which keeps the solenoid on at t = 0.
    rtd.axis[2] = rtd.length = 0.5;
    rtd.unit[2] = 1;
    rtd.radius = 0.2;
    rtd.offtime = 1e20;
    rtd.ontime = -1e20;
    memcpy(s->rt.rtd, &rtd, sizeof rtd);
    EXPECT_EQ(lines(VIEW_SOLENOIDS), 60u); // 20 segments: wall line and two end arcs each
    EXPECT_EQ(lines(0), 0u);
    Cell* a = add("A1", "rectangular-aperture", &aperture_type);
    Cell_setnum(a, "x1", -0.1);
    Cell_setnum(a, "x2", 0.1);
    Cell_setnum(a, "y1", -0.1);
    Cell_setnum(a, "y2", 0.1);
    EXPECT_EQ(lines(VIEW_APERTURES), 8u);
    add("A2", "edge-aperture", &aperture_type);
    EXPECT_EQ(lines(VIEW_APERTURES), 8u); // edges draw nothing
    Cell* c = add("A3", "circular-aperture", &aperture_type);
    Cell_setnum(c, "radius", 0.1);
    EXPECT_EQ(lines(VIEW_APERTURES), 8u + 32u);
    Cell* rf = add("RF1", "RF", &rf_type);
    Cell_setnum(rf, "Frequency", 2e8);
    EXPECT_EQ(lines(0), 40u); // RF rings always: 20 segments, two crossing lines
    EXPECT_EQ(lines(VIEW_BOXES), 40u); // empty boxes are not drawn
    // With some extent the box is drawn as its 12 edges, on top of the 40 ring lines: 40 + 12 =
    // 52.
    s->rt.boxmax[0] = s->rt.boxmax[1] = s->rt.boxmax[2] = 1;
    EXPECT_EQ(lines(VIEW_BOXES), 52u);
    EXPECT_NE(componentdrawer("Solenoid"), nullptr);
    EXPECT_EQ(componentdrawer("drift"), nullptr);
}

} // namespace
