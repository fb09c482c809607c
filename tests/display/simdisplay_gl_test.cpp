// Frames of the simulation display in a real window (Xvfb under make test): the
// solenoid and the beam light the view, stereo draws in the two eye colours only,
// and the phase-space plots fill the lower half. Skips when no window opens.
#include "display/camera.h"
#include "display/font.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "lattice/cell.h"
#include "tracking/components/solenoid.h"
#include "tracking/simulation.h"
#include "tracking/species.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class SimDisplayGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        pixelmode = false;
        if (openglwindow_checked(640, 480, "Zelvar test", &error) != 1)
            GTEST_SKIP() << "no window: " << error;
        std::string dir = ZELVAR_BINARY_DIR;
        loadfont((dir + "/tools/font.dat").c_str(), "normal");
        loadfont((dir + "/tools/fontsmall.dat").c_str(), "small");
        species_build();
        resetdisplay(screenw, screenh);
        display.infomode = 0;
        display.viewflags = VIEW_SOLENOIDS | VIEW_MUONS | VIEW_PIONS;
        display.autoview = false;
        // A solenoid 1 m ahead of the eye along the view axis, and a line of muons in it.
        sim.machine = Cell_new(CELL_COMPOSITE, "M");
        Cell* c = Cell_new(CELL_ELEMENT, "S1");
        c->type = "solenoid";
        c->rt.ctype = &solenoid_type;
        SolenoidRTD s{};
        s.start[0] = 0, s.start[1] = 0.3, s.start[2] = 0.1;
        s.axis[2] = s.length = 0.4;
        s.unit[2] = 1;
        s.radius = 0.1;
        s.offtime = 1e20, s.ontime = -1e20;
        memcpy(c->rt.rtd, &s, sizeof s);
        Cell_insert(sim.machine, c, -1);
        for (int i = 0; i < 2000; i++) {
            Particle p = Particle_new(1, i);
            p.species = MUPLUS;
            p.x = 0.0001 * (i % 50) - 0.0025;
            p.y = 0.3;
            p.z = 0.1 + 0.0002 * i;
            p.Uz = 1e8;
            sim.particles.records.push_back(p);
        }
        sim.particles.activeend = sim.particles.records.size();
        run.sim = &sim;
    }
    void TearDown() override
    {
        if (sim.machine)
            Cell_free(sim.machine, false);
        clearfonts();
        window_shutdown();
    }
    std::vector<uint8_t> frame()
    {
        drawsimulation(&run);
        glFinish();
        std::vector<uint8_t> px((size_t)screenw * screenh * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, screenw, screenh, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        endframe(0);
        return px;
    }
    // Lit pixels in rows [y0, y1) counted from the top.
    static int lit(const std::vector<uint8_t>& px, int y0, int y1, int* redgreenonly = nullptr)
    {
        int n = 0, other = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < screenw; x++) {
                const uint8_t* p = &px[((size_t)(screenh - 1 - y) * screenw + x) * 3];
                if (p[0] | p[1] | p[2]) {
                    n++;
                    if (p[2] != 0)
                        other++;
                }
            }
        if (redgreenonly)
            *redgreenonly = other;
        return n;
    }
    Simulation sim;
    DisplayRun run;
};

TEST_F(SimDisplayGl, BeamlineAndBeamLightTheView)
{
    if (IsSkipped())
        return;
    std::vector<uint8_t> shown = frame();
    int n = lit(shown, 0, screenh);
    EXPECT_GT(n, 500);
    display.viewflags = 0; // no solenoids, no muons or pions
    std::vector<uint8_t> hidden = frame();
    EXPECT_LT(lit(hidden, 0, screenh), n / 10);
}

TEST_F(SimDisplayGl, StereoDrawsInTheEyeColoursOnly)
{
    if (IsSkipped())
        return;
    setstereo(true);
    int blue = 0;
    // Below the white status line.
    std::vector<uint8_t> px = frame();
    EXPECT_GT(lit(px, 40, screenh, &blue), 500);
    EXPECT_EQ(blue, 0); // scheme 0: green and red, never blue
    camera.scheme = 2;
    px = frame();
    EXPECT_GT(lit(px, 40, screenh, &blue), 100);
    EXPECT_GT(blue, 100);
}

TEST_F(SimDisplayGl, PhasePlotsFillTheLowerHalf)
{
    if (IsSkipped())
        return;
    display.viewflags = 0;
    int before = lit(frame(), screenh / 2, screenh);
    display.phaseplots = true;
    display.viewflags = VIEW_MUONS;
    int after = lit(frame(), screenh / 2, screenh);
    EXPECT_GT(after, before + 200);
}

} // namespace
