// The view camera: reset, projection, navigation by mouse and keys, the automatic
// views and the camera block of the settings file.
#include "display/camera.h"
#include "display/window.h"
#include "lattice/cell.h"
#include "tracking/simulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_opennull(1024, 768);
        camerareset(1024, 768);
    }
    void TearDown() override { window_shutdown(); }
};

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TEST_F(CameraTest, ResetFor1024x768)
{
    EXPECT_EQ(camera.vp[0], 0);
    EXPECT_EQ(camera.vp[1], 1024);
    EXPECT_EQ(camera.vp[2], 0);
    EXPECT_EQ(camera.vp[3], 768);
    EXPECT_EQ(camera.cx, 512);
    EXPECT_EQ(camera.cy, 384);
    EXPECT_EQ(camera.f, 768);
    const double pos[3] = {0, -0.7, 0.3}, X[3] = {0, 0, 1}, Z[3] = {0, 1, 0};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(camera.pos[k], pos[k]);
        EXPECT_EQ(camera.X[k], X[k]); // beam direction +z to the right
        EXPECT_EQ(camera.Z[k], Z[k]); // looking along +y
    }
    EXPECT_FLOAT_EQ(camera.eyesep, 0.025f);
    EXPECT_FLOAT_EQ(camera.centreshift, 0.1f);
    EXPECT_FLOAT_EQ(camera.mindepth, 0.0001f);
}

TEST_F(CameraTest, ProjectionAheadBehindAndOffAxis)
{
    double sx, sy;
    double ahead[3] = {0, 0.3, 0.3};
    viewproject(ahead, &sx, &sy);
    EXPECT_DOUBLE_EQ(sx, 512);
    EXPECT_DOUBLE_EQ(sy, 384);
    EXPECT_DOUBLE_EQ(viewdepth(ahead), 1.0);
    double behind[3] = {0, -1.7, 0.3};
    viewproject(behind, &sx, &sy);
    EXPECT_EQ(sx, -1);
    EXPECT_EQ(sy, -1);
    double tooclose[3] = {0, -0.7 + 0.00005, 0.3};
    viewproject(tooclose, &sx, &sy);
    EXPECT_EQ(sx, -1);
    // 0.1 m along +z (right) and 0.1 m along +x (down) at 1 m depth: 76.8 pixels each.
    double off[3] = {0.1, 0.3, 0.4};
    viewproject(off, &sx, &sy);
    EXPECT_NEAR(sx, 512 + 76.8, 1e-9);
    EXPECT_NEAR(sy, 384 + 76.8, 1e-9);
    // The GL matrix maps the same point to the same pixel.
    double m[16];
    cameraprojection(camera, m);
    double ex = 0.1, ey = 0.1, ez = 1.0; // eye coordinates of off
    double cxc = m[0] * ex + m[8] * ez, cyc = m[5] * ey + m[9] * ez, w = m[11] * ez;
    EXPECT_NEAR((cxc / w + 1) / 2 * 1024, 512 + 76.8, 1e-6);
    EXPECT_NEAR(768 - (cyc / w + 1) / 2 * 768, 384 + 76.8, 1e-6);
}

TEST_F(CameraTest, SpeedGrowsByTenthsThenTenPercentAndStopsOnRelease)
{
    float s = 0;
    for (int i = 1; i <= 10; i++) {
        s = cameraspeedstep(s, true, false);
        EXPECT_NEAR(s, 0.01 * i, 1e-5) << i;
    }
    float before = s;
    s = cameraspeedstep(s, true, false);
    EXPECT_NEAR(s, before * 1.1f, 1e-6);
    EXPECT_EQ(cameraspeedstep(s, false, false), 0);
    // Reversing starts again from 0.01 the other way.
    EXPECT_NEAR(cameraspeedstep(0.5f, false, true), -0.01f, 1e-7);
    // Held through navigation: the left button accelerates along Z (after a
    // message without buttons, which the window layer waits for).
    window_nullmouse(512, 384, 0);
    pollwindow();
    window_nullmouse(512, 384, 1);
    pollwindow();
    cameranavigate(false);
    cameranavigate(false);
    EXPECT_NEAR(cameraspeed, 0.02f, 1e-6);
    EXPECT_NEAR(camera.pos[1], -0.7 + 0.03, 1e-6);
}

TEST_F(CameraTest, MouseHundredPixelsRightYawsOneTenth)
{
    window_nullmouse(612, 384, 0);
    pollwindow();
    double Z0[3] = {camera.Z[0], camera.Z[1], camera.Z[2]}, X0[3] = {camera.X[0], camera.X[1], camera.X[2]};
    cameranavigate(false);
    EXPECT_NEAR(camera.rate[1], -0.1, 1e-6);
    double yaw = std::atan2(dot(camera.Z, X0), dot(camera.Z, Z0));
    EXPECT_NEAR(yaw, 0.1, 0.001); // one sub-step of the first-order turn: atan(0.1)
    EXPECT_NEAR(dot(camera.Z, camera.Z), 1, 1e-12);
    EXPECT_NEAR(dot(camera.X, camera.Z), 0, 1e-12);
    EXPECT_NEAR(camera.pos[1], -0.7, 1e-12); // no button: no motion
    EXPECT_EQ(mousex, 512);                  // recentred
    EXPECT_EQ(mousey, 384);
}

TEST_F(CameraTest, CtrlSlidesRightWithoutTurning)
{
    window_nullkey(VK_CONTROL, true);
    window_nullmouse(612, 384, 0);
    pollwindow();
    cameranavigate(false);
    EXPECT_EQ(camera.rate[0], 0);
    EXPECT_EQ(camera.rate[1], 0);
    EXPECT_EQ(camera.Z[1], 1);
    EXPECT_EQ(camera.X[2], 1);
    // Slid along X (+z globally): g = 0.01 sinh(14 r), r = sqrt((100/1024)^2 + 1e-6).
    double u = 100.0 / 1024, r = std::sqrt(u * u + 1e-6), g = 0.01 * std::sinh(14 * r);
    EXPECT_NEAR(camera.pos[2] - 0.3, g * u / r, 1e-6);
    EXPECT_NEAR(camera.pos[1], -0.7, 1e-9);
}

TEST_F(CameraTest, KeyboardModeTurnsWithArrows)
{
    window_nullkey(VK_LEFT, true);
    window_nullkey(VK_SHIFT, true);
    pollwindow();
    cameranavigate(true);
    EXPECT_NEAR(camera.rate[1], 0.125, 1e-6); // 25 px x 5 with Shift, to the left
    EXPECT_NEAR(camera.rate[0], 0, 1e-9);
}

TEST_F(CameraTest, SubStepsKeepTheAxesOrthonormal)
{
    // Fast turns on all three axes for many frames: the correction after each
    // sub-step keeps the axes from drifting.
    camera.rate[0] = 0.3f;
    camera.rate[1] = -0.7f;
    camera.rate[2] = 0.2f;
    for (int i = 0; i < 2000; i++)
        cameramove(3);
    for (const double* a : {camera.X, camera.Y, camera.Z})
        EXPECT_NEAR(dot(a, a), 1, 1e-3);
    EXPECT_NEAR(dot(camera.X, camera.Y), 0, 1e-3);
    EXPECT_NEAR(dot(camera.X, camera.Z), 0, 1e-3);
    EXPECT_NEAR(dot(camera.Y, camera.Z), 0, 1e-3);
}

TEST_F(CameraTest, AutoViewDistances)
{
    Simulation sim;
    EXPECT_FALSE(cameraautoview(&sim));
    for (int i = 0; i < 3; i++) {
        Particle p = Particle_new(1, i);
        p.x = 0.2;
        p.z = 4;
        sim.particles.records.push_back(p);
    }
    sim.particles.activeend = 1;
    EXPECT_FALSE(cameraautoview(&sim)); // one active record
    sim.particles.activeend = 3;
    ASSERT_TRUE(cameraautoview(&sim));
    EXPECT_DOUBLE_EQ(camera.pos[0], 0.2);
    EXPECT_NEAR(camera.pos[1], -6.6 * std::max(0.01, 0.01 * 1024 / 768), 1e-12);
    EXPECT_DOUBLE_EQ(camera.pos[2], 4);
    EXPECT_EQ(camera.Y[0], -1); // +x up
    // A spread bunch: sigma_z = 1 m over two particles at z = 3 and 5.
    sim.particles.records[0].z = 3;
    sim.particles.records[1].z = 5;
    sim.particles.records.resize(2);
    sim.particles.activeend = 2;
    ASSERT_TRUE(cameraautoview(&sim));
    EXPECT_NEAR(camera.pos[1], -6.6, 1e-9);
    EXPECT_NEAR(camera.pos[2], 4, 1e-12);
}

TEST_F(CameraTest, FindCellLooksAtTheMiddle)
{
    Cell* c = Cell_new(CELL_ELEMENT, "S3");
    Cell_setnum(c, "length", 0.4);
    Cell_setnum(c, "radius", 0.3);
    c->rt.entry = Frame_identity();
    c->rt.entry.pos = Vec{0, 0, 2};
    camerafindcell(c);
    EXPECT_NEAR(camera.pos[0], 0, 1e-12);
    EXPECT_NEAR(camera.pos[1], -5 * 0.4 - 0.1, 1e-12);
    EXPECT_NEAR(camera.pos[2], 2.2, 1e-12);
    EXPECT_EQ(camera.Y[0], 1);
    Cell_free(c, false);
}

TEST_F(CameraTest, BlockRoundTripIs164Bytes)
{
    camera.pos[0] = 1.5;
    camera.rate[2] = 0.25f;
    camera.scheme = 3;
    camera.eyesep = 0.05f;
    uint8_t b[CAMERA_BLOCK_BYTES], c[CAMERA_BLOCK_BYTES];
    camera_encode(camera, b);
    Camera back = camera_decode(b);
    camera_encode(back, c);
    EXPECT_EQ(memcmp(b, c, sizeof b), 0);
    EXPECT_EQ(back.pos[0], 1.5);
    EXPECT_EQ(back.scheme, 3);
    // Field offsets: viewport after the four vectors, the scheme at 148.
    int32_t x1;
    memcpy(&x1, b + 100, 4);
    EXPECT_EQ(x1, 1024);
    int32_t scheme;
    memcpy(&scheme, b + 148, 4);
    EXPECT_EQ(scheme, 3);
}

} // namespace
