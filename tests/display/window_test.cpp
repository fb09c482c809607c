// The window layer without a display: key snapshots, typed characters and the
// mouse through the null back end; the palette; the BMP layout.
#include "display/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the window layer through its null back end, where the window_null calls play the user.
// The tests inject keys, characters, mouse states or a close, then poll or read to see what the
// layer passes on. NullWindow opens and shuts the window around each of its tests, and
// GraphicsPrompt adds the message panel and the graphics mode for prompts answered by typing.
// Other tests check the listeners, the resolution setting, the palette, the BMP bytes and the time
// string.
uint32_t le32(const std::string& s, size_t at)
{
    // char may be signed, so each byte is made unsigned before shifting. The top one is widened to
    // uint32_t because a byte of 128 or more shifted by 24 would overflow an int.
    return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}

class NullWindow : public ::testing::Test {
protected:
    void SetUp() override { window_opennull(800, 600); }
    void TearDown() override { window_shutdown(); }
};

TEST_F(NullWindow, KeyHeldAcrossPollsIsPressedInTheFirstFrameOnly)
{
    EXPECT_EQ(screenw, 800);
    EXPECT_EQ(screenh, 600);
    // The back end only notes the key; a poll makes it visible. keypressed then means down in this
    // poll and up in the one before.
    window_nullkey('Q', true);
    EXPECT_EQ(pollwindow(), 0);
    EXPECT_TRUE(keydown('Q'));
    EXPECT_TRUE(keypressed('Q'));
    pollwindow();
    EXPECT_TRUE(keydown('Q'));
    EXPECT_FALSE(keypressed('Q'));
    window_nullkey('Q', false);
    pollwindow();
    EXPECT_FALSE(keydown('Q'));
    EXPECT_FALSE(keypressed('Q'));
}

TEST_F(NullWindow, PressAndReleaseBetweenPollsIsNotSeen)
{
    // This poll records the key as up. Polls compare states and do not count events, so a tap
    // between two of them leaves no trace.
    pollwindow();
    window_nullkey(VK_SPACE, true);
    window_nullkey(VK_SPACE, false);
    pollwindow();
    EXPECT_FALSE(keydown(VK_SPACE));
    EXPECT_FALSE(keypressed(VK_SPACE));
}

TEST_F(NullWindow, TypedCharactersQueueUpTo499)
{
    EXPECT_EQ(nexttypedchar(), 0);
    // Of the 600 characters the first 499 are kept and the later ones dropped. Overwriting the
    // oldest instead would break the letter sequence checked below.
    for (int i = 0; i < 600; i++)
        window_nullchar('a' + i % 26);
    int n = 0;
    for (int c; (c = nexttypedchar()) != 0; n++)
        ASSERT_EQ(c, 'a' + n % 26);
    EXPECT_EQ(n, TYPEDCHARS_MAX);
    window_nullchar(0xE9); // Latin-1 bytes come back unsigned
    EXPECT_EQ(nexttypedchar(), 0xE9);
}

TEST_F(NullWindow, ButtonHeldAtOpeningIsIgnoredUntilReleased)
{
    window_nullmouse(10, 20, 1);
    EXPECT_EQ(mousex, 10);
    EXPECT_EQ(mousey, 20);
    EXPECT_EQ(mousebuttons, 0);
    window_nullmouse(11, 20, 1 | 0x10);
    EXPECT_EQ(mousebuttons, 0);
    window_nullmouse(12, 20, 0);
    EXPECT_FALSE(mouseignore);
    window_nullmouse(12, 20, 1 | 2 | 0x10 | 0x04); // 0x04 (shift) is masked off
    EXPECT_EQ(mousebuttons, 0x13);
}

TEST_F(NullWindow, CloseIsAQuitSeenByEveryLaterPoll)
{
    window_nullkey('A', true);
    pollwindow();
    window_nullclose();
    EXPECT_EQ(pollwindow(), 1);
    EXPECT_EQ(pollwindow(), 1);
    EXPECT_TRUE(quitrequested());
}

TEST_F(NullWindow, EndframeRemembersTheClearColour)
{
    // The starting value lies above 0xFFFFFF, so it cannot equal a real 24-bit colour, black
    // included.
    EXPECT_EQ(clearcolour, 0x1000000);
    endframe(0);
    EXPECT_EQ(clearcolour, 0);
    endframe(0x123456);
    EXPECT_EQ(clearcolour, 0x123456);
}

// Listeners hear each opening once its size is known and each closing while the
// window is still open; one added twice is told once, one removed hears nothing.
std::vector<std::string> heard;
void heardopened() { heard.push_back("opened " + std::to_string(screenw)); }
// Asking windowopen inside the callback records the order: a notice sent after the window is gone
// would leave a different text.
void heardclosing() { heard.push_back(windowopen() ? "closing" : "closing after close"); }
const WindowListener hearer = {heardopened, heardclosing};

TEST(WindowListeners, HearOpeningAndClosingOnceUntilRemoved)
{
    heard.clear();
    window_addlistener(&hearer);
    window_addlistener(&hearer);
    window_opennull(640, 480);
    window_shutdown();
    window_shutdown(); // already closed: no second closing
    window_removelistener(&hearer);
    window_opennull(320, 200);
    window_shutdown();
    EXPECT_EQ(heard, (std::vector<std::string>{"opened 640", "closing"}));
}

TEST(Resolution, SettingForms)
{
    struct Case {
        const char* text;
        int w, h;
    } cases[] = {{"auto", 0, 0}, {"AUTO", 0, 0}, {"span", -1, -1}, {"Span", -1, -1},
                 {"1024x768", 1024, 768}, {"800x0", 800, 0}, {"rubbish", 0, 0}};
    for (const Case& c : cases) {
        // Neither 5 is an expected result, so both outputs must be written, even for text that
        // cannot be parsed.
        int w = 5, h = 5;
        parseresolution(c.text, &w, &h);
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
    // A zero height opens nothing.
    std::string error;
    EXPECT_EQ(openglwindow_checked(800, 0, "x", &error), 0);
    EXPECT_FALSE(windowopen());
}

TEST(Palette, Entries)
{
    float r[256], g[256], b[256];
    buildpalette(r, g, b);
    struct Case {
        // Entries 16 to 39 are a grey ramp in steps of 1/23, so 27 is 11/23. From 40 on comes a 6
        // x 6 x 6 colour cube with index 40 + r + 6g + 36b and steps of 0.2: the last case has r
        // 5, g 2, b 3, hence 1.0, 0.4, 0.6.
        int i;
        float r, g, b;
    } cases[] = {
        {0, 0, 0, 0},       {1, 0, 0, 0.5f},    {4, 0.5f, 0, 0},    {7, 0.5f, 0.5f, 0.5f},
        {8, 0.25f, 0.25f, 0.25f}, {9, 0, 0, 1},  {14, 1, 1, 0},      {15, 1, 1, 1},
        {16, 0, 0, 0},      {39, 1, 1, 1},      {27, 11 / 23.0f, 11 / 23.0f, 11 / 23.0f},
        {40, 0, 0, 0},      {41, 0.2f, 0, 0},   {46, 0, 0.2f, 0},   {76, 0, 0, 0.2f},
        {255, 1, 1, 1},     {40 + 5 + 6 * 2 + 36 * 3, 1.0f, 0.4f, 0.6f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(r[c.i], c.r, 1e-6) << c.i;
        EXPECT_NEAR(g[c.i], c.g, 1e-6) << c.i;
        EXPECT_NEAR(b[c.i], c.b, 1e-6) << c.i;
    }
}

TEST(Bmp, HeaderAndRowPaddingOfA1366PixelShot)
{
    const int w = 1366, h = 3;
    std::vector<uint8_t> pixels((size_t)w * h * 3);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (uint8_t)(i * 7 + 1);
    std::string f = encodebmp(w, h, pixels.data());
    const uint32_t rowbytes = 4100; // 4098 bytes of pixels and 2 of padding
    ASSERT_EQ(f.size(), 54 + rowbytes * h);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(le32(f, 2), f.size());
    EXPECT_EQ(le32(f, 6), 0u);
    EXPECT_EQ(le32(f, 10), 54u);
    EXPECT_EQ(le32(f, 14), 40u);
    EXPECT_EQ(le32(f, 18), (uint32_t)w);
    EXPECT_EQ(le32(f, 22), (uint32_t)h);
    // Two 16-bit fields read as one number, the first in the low half.
    EXPECT_EQ(le32(f, 26), 1u | 24u << 16); // planes, bits per pixel
    EXPECT_EQ(le32(f, 30), 0u);
    EXPECT_EQ(le32(f, 34), rowbytes * h);
    EXPECT_EQ(le32(f, 38), 2834u);
    EXPECT_EQ(le32(f, 42), 2834u);
    EXPECT_EQ(le32(f, 46), 0u);
    EXPECT_EQ(le32(f, 50), 0u);
    for (int row = 0; row < h; row++) {
        size_t at = 54 + (size_t)row * rowbytes;
        EXPECT_EQ(memcmp(f.data() + at, pixels.data() + (size_t)row * w * 3, 4098), 0) << row;
        EXPECT_EQ(f[at + 4098], 0);
        EXPECT_EQ(f[at + 4099], 0);
    }
}

// Frames timed by a fake clock: each row is the work of one frame (s) before its
// swap and the wait the pacer should add, at 100 frames per second.
TEST(FramePacing, FramesEndOncePerPeriodAndLateOnesRestartTheSchedule)
{
    struct Row {
        double work, wait;
    } rows[] = {
        {0.002, 0},     // the first frame starts the schedule
        {0.002, 0.008}, // fast frames wait for the rest of their period
        {0.000, 0.010},
        {0.009, 0.001},
        {0.013, 0},     // late by less than a period: no wait, the cadence holds
        {0.004, 0.003},
        {0.050, 0},     // late by more: the schedule starts again from here
        {0.001, 0.009},
    };
    FramePacer p{0.01, 0};
    double now = 100;
    for (const Row& r : rows) {
        now += r.work;
        double wait = framepacer_wait(&p, now);
        EXPECT_NEAR(wait, r.wait, 1e-9) << "frame ending at " << now;
        now += wait;
    }
    // 1000 frames of no work take 10 s: 100 frames per second, not more.
    double before = now;
    for (int i = 0; i < 1000; i++)
        now += framepacer_wait(&p, now);
    EXPECT_NEAR(now - before, 10, 0.011);
    FramePacer off{};
    EXPECT_EQ(framepacer_wait(&off, 5), 0);
}

// A held key steps once at its press, then every KEYREPEAT_PERIOD after
// KEYREPEAT_DELAY, the same at 10 and at 1000 frames per second.
TEST(KeyRepeat, StepsFollowTheClockNotTheFrames)
{
    for (double fps : {10.0, 60.0, 1000.0}) {
        KeyRepeat r;
        int steps = 0;
        double t = 0;
        for (; t < 1.0 - 1e-9; t += 1 / fps)
            steps += keyrepeat_steps(&r, true, t);
        // Held for 1 s: the press, one at the delay and one every period after it.
        int expected = 2 + (int)((1.0 - 1 / fps - KEYREPEAT_DELAY) / KEYREPEAT_PERIOD + 1e-9);
        EXPECT_EQ(steps, expected) << fps << " frames per second";
        // Released and pressed again: one step at once.
        EXPECT_EQ(keyrepeat_steps(&r, false, t), 0);
        EXPECT_EQ(keyrepeat_steps(&r, true, t + 0.01), 1);
        EXPECT_EQ(keyrepeat_steps(&r, true, t + 0.02), 0);
    }
}

TEST(Nowstring, DateAndTimeShape)
{
    const char* s = nowstring();
    // An ASSERT, so that the indexing below cannot run past a shorter string.
    ASSERT_EQ(strlen(s), 20u) << s; // yyyy-MMM-dd HH:mm:ss with a three-letter month
    EXPECT_EQ(s[4], '-');
    EXPECT_EQ(s[8], '-');
    EXPECT_EQ(s[11], ' ');
    EXPECT_EQ(s[14], ':');
    EXPECT_EQ(s[17], ':');
}

} // namespace

#include "core/messages.h"
#include "display/panel.h"

namespace {

// The warning prompt in graphics mode reads typed keys; Escape or Q answer 'N'.
class GraphicsPrompt : public NullWindow {
protected:
    void SetUp() override
    {
        panel_attach();
        NullWindow::SetUp();
        saved = displaymode;
        // displaymode is a global, so TearDown puts the old value back for later tests.
        displaymode = 0;
    }
    void TearDown() override
    {
        displaymode = saved;
        NullWindow::TearDown();
    }
    int saved = 1;
};

TEST_F(GraphicsPrompt, TypedYesGoesOnAndTheAnswerShowsInThePanel)
{
    window_nullchar('y');
    printmessage("[WARNING] Something odd in the window");
    // The newest line is in the last slot, so the prompt's exchange is read from the bottom up.
    char* const* slots = messages_panel();
    EXPECT_STREQ(slots[MESSAGE_PANEL_LINES - 1], "Y");
    EXPECT_STREQ(slots[MESSAGE_PANEL_LINES - 2], "Continue (Y/N/These/All)? ");
    EXPECT_STREQ(slots[MESSAGE_PANEL_LINES - 3], "[WARNING] Something odd in the window");
}

TEST_F(GraphicsPrompt, EscapeOrQDeclinesWithStatus2)
{
    // EXPECT_EXIT runs its block in a child process, so the exit does not end the test run and the
    // key held there is not down in the next case.
    EXPECT_EXIT(
        {
            window_nullkey(VK_ESCAPE, true);
            printmessage("[WARNING] Declined by Escape");
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            window_nullkey('Q', true);
            printmessage("[WARNING] Declined by Q");
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            window_nullclose();
            printmessage("[WARNING] Declined by closing the window");
        },
        ::testing::ExitedWithCode(2), "");
}

TEST_F(NullWindow, UsernameEntryTakesTypedCharactersUpToEnter)
{
    // The backspace removes the x, leaving "Bob" to be continued with "by"; the carriage return
    // ends the entry.
    for (char c : std::string("Bobx\bby\r"))
        window_nullchar((unsigned char)c);
    EXPECT_EQ(askusernamewindow(), "Bobby");
    window_nullchar('\r');
    EXPECT_EQ(askusernamewindow(), ""); // an empty entry is returned too (and asked again)
    // All 301 characters fit the queue of 499, so the 199 is the entry's own limit.
    for (int i = 0; i < 300; i++)
        window_nullchar('a');
    window_nullchar('\r');
    EXPECT_EQ(askusernamewindow().size(), 199u);
}

TEST_F(NullWindow, UsernameEntryEndsWithStatus1OnEscapeOrClose)
{
    EXPECT_EXIT({ window_nullchar('B'); window_nullchar(27); askusernamewindow(); },
                ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT({ window_nullclose(); askusernamewindow(); }, ::testing::ExitedWithCode(1), "");
}

} // namespace
