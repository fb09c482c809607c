// The display toggles of the command line against the saved display settings.
#include "client/screen.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// "display.dat" holds auto frame-rate and auto view on (as after any Q or Escape);
// the switches that turn them off still do for their run.
TEST(DisplaySwitches, SwitchesWinOverTheSavedToggles)
{
    struct Case {
        const char* line;
        bool autoframe, autoview;
    } cases[] = {
        {"zelvar -g", false, true},
        {"zelvar -view", true, false},
        {"zelvar -r", false, false},
        {"zelvar", true, true},
    };
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char tmpl[] = "/tmp/zelvar-displayswitch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    window_opennull(1024, 768);
    for (const Case& c : cases) {
        resetdisplay(1024, 768);
        uint8_t b[DISPLAY_FILE_BYTES];
        displaysettings_encode(b);
        b[15] = 3, b[20] = 1; // auto frame-rate chosen with A; auto view on
        ASSERT_TRUE(platform_replacefile("display.dat", b, sizeof b));
        RunSettings s;
        processswitches(c.line, &s);
        ASSERT_EQ(s.displaymode, 0) << c.line;
        screen_loaddisplaysettings(&s);
        EXPECT_EQ(screen_frameskipping(&s), c.autoframe) << c.line;
        EXPECT_EQ(s.frameskipping, c.autoframe) << c.line;
        EXPECT_EQ(s.secondview, c.autoview) << c.line;
        EXPECT_EQ(display.autoview, c.autoview) << c.line;
    }
    window_shutdown();
    EXPECT_EQ(chdir(cwd), 0);
    platform_removetree(tmpl);
}

} // namespace
