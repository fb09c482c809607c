// The window under a real X display (Xvfb in make test): size, text pixels and
// screenshots. Every test skips when no window can be opened.
#include "core/messages.h"
#include "display/font.h"
#include "display/panel.h"
#include "display/window.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

class GlWindow : public ::testing::Test {
protected:
    void open(int w, int h)
    {
        std::string error;
        if (openglwindow_checked(w, h, "Zelvar test", &error) != 1)
            GTEST_SKIP() << "no window: " << error;
    }
    void TearDown() override
    {
        clearfonts();
        window_shutdown();
    }
};

TEST_F(GlWindow, OpensAtTheGivenSize)
{
    open(640, 480);
    if (IsSkipped())
        return;
    EXPECT_EQ(screenw, 640);
    EXPECT_EQ(screenh, 480);
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[2], 640);
    EXPECT_EQ(v[3], 480);
}

// A key pressed and released while a frame runs (the client's frames take about
// 0.3 s) is seen as pressed by the next poll, once.
TEST_F(GlWindow, AQuickTapBetweenPollsIsSeenOnce)
{
    open(320, 200);
    if (IsSkipped())
        return;
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    for (int i = 0; i < 5; i++) { // the window maps and takes the focus
        pollwindow();
        endframe(0);
        usleep(50000);
    }
    // Press and release both reach the window before the next poll.
    ASSERT_EQ(system("xdotool search --name '^Zelvar test$' windowfocus --sync key 3 >/dev/null 2>&1"), 0);
    usleep(300000);
    pollwindow();
    EXPECT_TRUE(keypressed('3'));
    usleep(100000);
    pollwindow();
    EXPECT_FALSE(keydown('3'));
    EXPECT_FALSE(keypressed('3'));
}

// The first click after the window opens counts even when the mouse has not moved:
// the pointer rests inside the window from before it opened (the middle of the
// screen, where a new X server puts it).
TEST_F(GlWindow, TheFirstClickCountsWithoutAMove)
{
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    open(0, 0);
    if (IsSkipped())
        return;
    for (int i = 0; i < 5; i++) { // the window maps and takes the focus
        pollwindow();
        endframe(0);
        usleep(50000);
    }
    ASSERT_EQ(system("xdotool mousedown 1 >/dev/null 2>&1"), 0);
    bool seen = false;
    for (int i = 0; i < 40 && !seen; i++) {
        usleep(50000);
        pollwindow();
        seen = mousebuttons & 1;
    }
    EXPECT_EQ(system("xdotool mouseup 1 >/dev/null 2>&1"), 0);
    EXPECT_TRUE(seen);
}

} // namespace

namespace {

std::vector<uint8_t> readrgb(int x, int y, int w, int h)
{
    std::vector<uint8_t> px((size_t)w * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, screenh - y - h, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    return px;
}

int lit(const std::vector<uint8_t>& px)
{
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 3)
        n += px[i] + px[i + 1] + px[i + 2] > 3 * 128;
    return n;
}

TEST_F(GlWindow, WhiteTextLightsPixelsOnlyWhereItIs)
{
    open(320, 200);
    if (IsSkipped())
        return;
    ASSERT_EQ(loadfont(ZELVAR_BINARY_DIR "/tools/font.dat", "normal"), 1);
    endframe(0);
    drawtext(20, 30, 0, "HHHH", 0xFFFFFF);
    int w = textwidth("HHHH");
    EXPECT_GT(lit(readrgb(20, 30, w, lineh)), w * lineh / 8);
    EXPECT_EQ(lit(readrgb(0, 0, 320, 28)), 0);                 // above the text
    EXPECT_EQ(lit(readrgb(20 + w + 2, 30, 60, lineh)), 0);     // right of it
    EXPECT_EQ(lit(readrgb(0, 30 + lineh + 2, 320, 60)), 0);    // below it
}

TEST_F(GlWindow, ScreenshotBmpAndPngHoldTheSamePixels)
{
    const int w = 203, h = 101;
    open(w, h); // an odd width: BMP rows are padded
    if (IsSkipped())
        return;
    endframe(0x102030);
    fillrect(10, 10, 50, 40, 0xFF0000);
    drawline(0, 100, 202, 0, 0x00FF00);
    auto dir = std::filesystem::temp_directory_path() / ("zelvar_shot_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::string pngname = screenshot();
    ASSERT_EQ(savebmp(0, 0, w, h, "frame.bmp"), true);
    std::string bmpname = "frame.bmp";
    // Shots in quick succession get names of their own: none overwrites another.
    std::set<std::string> names{pngname};
    for (int i = 0; i < 3; i++)
        names.insert(screenshot());
    std::filesystem::current_path(old);
    EXPECT_EQ(names.size(), 4u);
    for (const std::string& n : names) {
        EXPECT_EQ(n.substr(n.size() - 4), ".png");
        EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
        // The PNG alone: no BMP of the same shot is kept beside it.
        EXPECT_FALSE(std::filesystem::exists(dir / (n.substr(0, n.size() - 3) + "bmp"))) << n;
    }

    std::string bmp;
    {
        FILE* f = fopen((dir / bmpname).c_str(), "rb");
        ASSERT_TRUE(f);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            bmp.append(buf, n);
        fclose(f);
    }
    const int rowbytes = (w * 3 + 3) & ~3;
    ASSERT_EQ(bmp.size(), (size_t)(54 + rowbytes * h));

    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir / pngname).c_str()));
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ((int)img.width, w);
    ASSERT_EQ((int)img.height, h);
    int differ = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t* b = (const uint8_t*)bmp.data() + 54 + (size_t)(h - 1 - y) * rowbytes + 3 * x;
            const uint8_t* p = rgb.data() + ((size_t)y * w + x) * 3;
            differ += b[0] != p[2] || b[1] != p[1] || b[2] != p[0];
        }
    EXPECT_EQ(differ, 0);
    // The red rectangle is where it was drawn (PNG rows top to bottom).
    const uint8_t* red = rgb.data() + ((size_t)20 * w + 30) * 3;
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 0);
    const uint8_t* bg = rgb.data() + ((size_t)90 * w + 5) * 3;
    EXPECT_EQ(bg[0], 0x10);
    EXPECT_EQ(bg[1], 0x20);
    EXPECT_EQ(bg[2], 0x30);
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {


TEST_F(GlWindow, GraphicsModeMessagesShowCentredInThePanel)
{
    open(400, 600); // 20 lines of the normal font fit
    if (IsSkipped())
        return;
    ASSERT_EQ(loadfont(ZELVAR_BINARY_DIR "/tools/font.dat", "normal"), 1);
    panel_attach();
    int saved = displaymode;
    displaymode = 0;
    for (int i = 0; i < 21; i++)
        printmessage(i == 20 ? "Newest line" : "older");
    displaymode = saved;
    // 21 messages: the first has left the panel, the newest is in slot 19.
    char* const* slots = messages_panel();
    EXPECT_STREQ(slots[MESSAGE_PANEL_LINES - 1], "Newest line");
    EXPECT_STREQ(slots[0], "older");
    // The front buffer cannot be read back everywhere: paint the same panel again
    // into the back buffer and look there.
    paintmessagepanel(slots, MESSAGE_PANEL_LINES);
    int h = lineh + 1;
    int top = (600 - 20 * h) / 2;
    int y = top + 19 * h;
    int w = textwidth("Newest line");
    int x = (400 - w) / 2;
    EXPECT_GT(lit(readrgb(x, y, w, lineh)), 0);
    EXPECT_EQ(lit(readrgb(0, y, x - 2, lineh)), 0);
    // The rule below the panel is dark blue.
    std::vector<uint8_t> rule = readrgb(200, (600 + 20 * h) / 2 + 1, 1, 1);
    EXPECT_EQ(rule[0], 0);
    EXPECT_EQ(rule[2], 0x80);
    if (getenv("ZELVAR_KEEP_SHOT")) {
        std::vector<uint8_t> all = readrgb(0, 0, 400, 600);
        for (size_t i = 0; i + 2 < all.size(); i += 3)
            std::swap(all[i], all[i + 2]);
        writepng(getenv("ZELVAR_KEEP_SHOT"), 400, 600, all.data());
    }
}

} // namespace

#include "display/format.h"

namespace {

TEST_F(GlWindow, AxisTicksAndLabelsSitBelowAHorizontalAxis)
{
    open(400, 300);
    if (IsSkipped())
        return;
    ASSERT_EQ(loadfont(ZELVAR_BINARY_DIR "/tools/font.dat", "normal"), 1);
    endframe(0);
    Scale s;
    s.min = 0, s.max = 10;
    begin2d();
    drawaxis(s, 50, 100, 350, 100, 50, "normal", 0xFFFFFF);
    drawaxis(s, 50, 250, 53, 250, 50, "normal", 0xFFFFFF); // too short: a bare line
    end2d();
    EXPECT_GT(lit(readrgb(40, 103, 320, 30)), 20); // ticks and labels below
    EXPECT_EQ(lit(readrgb(0, 60, 400, 39)), 0);     // nothing above
    EXPECT_EQ(lit(readrgb(0, 252, 400, 40)), 0);    // no ticks or labels under the short one
    EXPECT_GT(lit(readrgb(50, 250, 3, 1)), 0);
}

} // namespace
