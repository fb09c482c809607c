/*
 * Checks where a message goes and whether it ends the process, which depends on the marker in its
 * text and on the global displaymode. EXPECT_EXIT runs its statement in a child process, so the
 * exit does not end the tests. The mode and backend are set in the test program itself and must be
 * put back by hand. Calendar conversion is tested separately at the end.
 */
#include "core/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(Messages, FatalEndsWithStatusOne)
{
    displaymode = 1;
    EXPECT_EXIT(printmessage("[FATAL] Broken."), testing::ExitedWithCode(1), "");
    // The marker counts anywhere in the text, and [FATAL] wins over [WARNING].
    EXPECT_EXIT(printmessage("x [FATAL] y [WARNING]"), testing::ExitedWithCode(1), "");
    displaymode = 2;
    // The last argument is a regular expression for standard error, hence the escaped brackets;
    // the empty ones above check only the status.
    EXPECT_EXIT(printmessage("[FATAL] In the background."), testing::ExitedWithCode(1), "Zelvar Error: \\[FATAL\\] In the background.");
    // fatal() and fatalf() show the same line as printmessage with the marker.
    EXPECT_EXIT(fatal("In the background."), testing::ExitedWithCode(1),
                "Zelvar Error: \\[FATAL\\] In the background.\n");
    EXPECT_EXIT(fatalf("Cannot write %s (%d%%).", "a.txt", 5), testing::ExitedWithCode(1),
                "Zelvar Error: \\[FATAL\\] Cannot write a.txt \\(5%\\).\n");
    displaymode = 1;
}

void nopanel(char* const*, int) {}
int nokey() { return -1; }
bool noabort() { return false; }
void nopump() {}

// A fatal message shown in the window's panel is on standard error too.
TEST(Messages, FatalInTheWindowAlsoGoesToStandardError)
{
    // Static, so the backend outlives the block while messages_setbackend holds it.
    static const MessageBackend panel = {nopanel, nokey, noabort, nopump};
    displaymode = 0;
    messages_setbackend(&panel);
    EXPECT_EXIT(printmessage("[FATAL] There are no files to read from"), testing::ExitedWithCode(1),
                "\\[FATAL\\] There are no files to read from\n");
    messages_setbackend(nullptr);
    displaymode = 1;
}

TEST(Messages, InformationAndNullReturn)
{
    displaymode = 1;
    // These only have to return; their output is not captured.
    printmessage(nullptr);
    printstatus(nullptr);
    testing::internal::CaptureStdout();
    printmessage("hello");
    printmessage("[warning] lower case is no warning");
    std::string out = testing::internal::GetCapturedStdout();
    // The newline comes before a message, not after it.
    EXPECT_EQ(out, "\nhello\n[warning] lower case is no warning");
}

TEST(Messages, BackgroundWarningNeverAsks)
{
    displaymode = 2;
    testing::internal::CaptureStdout();
    printmessage("[WARNING] Something odd.");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    displaymode = 1;
}

TEST(Messages, CalendarFields)
{
    // Weekdays count from Sunday as 0, so Thursday, 1 January 1970, is 4. The second row is a leap
    // day in a century year.
    struct {
        double t;
        int y, mo, d, h, mi, s, wd;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4},
        {951782400, 2000, 2, 29, 0, 0, 0, 2},
        {1798761599, 2026, 12, 31, 23, 59, 59, 4},
        {1234567890.5, 2009, 2, 13, 23, 31, 30, 5},
    };
    for (auto c : cases) {
        CalendarFields f = calendarfields(c.t);
        EXPECT_EQ(f.year, c.y) << c.t;
        EXPECT_EQ(f.month, c.mo) << c.t;
        EXPECT_EQ(f.day, c.d) << c.t;
        EXPECT_EQ(f.hour, c.h) << c.t;
        EXPECT_EQ(f.minute, c.mi) << c.t;
        EXPECT_EQ(f.second, c.s) << c.t;
        EXPECT_EQ(f.weekday, c.wd) << c.t;
    }
    // The half second shows up here and does not round the 30 seconds above up.
    EXPECT_EQ(calendarfields(1234567890.5).millisecond, 500);
}

} // namespace
