// The viewer program under a real X display (Xvfb in make test), driven with xdotool:
// it opens on a results file, draws the histogram bars, draws each sub-screen (H, A,
// M), quits with status 0 on Q and leaves no file but config.txt behind. Skips when
// there is no display or no xdotool. Every wait is bounded.
#include "platform/files.h"

#include "tests/viewer/xgrab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

void sleepms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Pixels of the colours in the rectangle.
int count(const Image& img, int x0, int y0, int x1, int y1, const std::set<int>& colours)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += colours.count(img.at(x, y)) > 0;
    return n;
}

int lit(const Image& img)
{
    int n = 0;
    for (int c : img.px)
        n += c != 0;
    return n;
}

class ViewerProgram : public ::testing::Test {
protected:
    // One folder per process: test runs side by side never share it.
    fs::path dir = fs::path(ZELVAR_BINARY_DIR) / "tests" / "viewer" / ("xprogram_" + std::to_string(getpid()));
    void* display = nullptr;
    pid_t pid = -1;
    std::string windowid;

    void SetUp() override
    {
        if (!getenv("DISPLAY") || run("command -v xdotool").empty())
            GTEST_SKIP() << "no X display or no xdotool";
        display = xscreen_open();
        if (!display)
            GTEST_SKIP() << "cannot open the X display";
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(VIEWER_EXE, dir / "viewer");
        fs::permissions(dir / "viewer", fs::perms::owner_all, fs::perm_options::add);
        fs::copy_file(fs::path(ZELVAR_BINARY_DIR) / "tools" / "font.dat", dir / "font.dat");
        fs::copy_file(fs::path(ZELVAR_BINARY_DIR) / "tools" / "fontsmall.dat", dir / "fontsmall.dat");
        write("config.txt", "Resolution: 640x480\r\n");
        // 300 results of one lattice, scores 0 .. 3 %, each with parameters and a
        // trial type; then a record cut off while it is being appended.
        std::string data;
        char buf[300];
        for (int i = 0; i < 300; i++) {
            double s = 3.0 * std::fmod(i * 0.618034, 1.0);
            snprintf(buf, sizeof buf, "a=%03d;b=%03d;c=%03d;#gen=%d;\r\n%.6f (12.0 Mpts) [v4.45] <demo> \r\n",
                     (i * 37) % 1000, (i * 91) % 1000, (i * 13) % 1000, i % 13, s);
            data += buf;
        }
        data += "a=500;b=500;c=500;\r\n2.5000";
        write("results.dat", data);
    }

    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (display)
            xscreen_close(display);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void write(const char* name, const std::string& text)
    {
        FILE* f = fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    bool start()
    {
        std::string exe = (dir / "viewer").string();
        char* argv[] = {exe.data(), nullptr};
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0)
            return false;
        for (int i = 0; i < 300 && windowid.empty(); i++) { // up to 30 s (sanitised build)
            sleepms(100);
            windowid = run("xdotool search --name '^Zelvar Results Viewer$' 2>/dev/null | head -1");
            while (!windowid.empty() && (windowid.back() == '\n' || windowid.back() == '\r'))
                windowid.pop_back();
        }
        if (windowid.empty())
            return false;
        run("xdotool windowfocus --sync " + windowid + " 2>/dev/null");
        return true;
    }

    // Holds the key until the window's pixels show that a frame has seen it (ok holds),
    // at most 10 s: the viewer reads the key state once a frame, and a frame on a loaded
    // machine can take longer than any fixed hold. A held key acts once.
    // Other tests' windows on the same display may take the focus meanwhile.
    Image press(const char* key, const std::function<bool(const Image&)>& ok)
    {
        run("xdotool windowfocus --sync " + windowid + " 2>/dev/null");
        run(std::string("xdotool keydown ") + key);
        Image img = until(ok);
        run(std::string("xdotool keyup ") + key);
        sleepms(300);
        return img;
    }

    // The window's pixels once ok holds for them, or the last ones after 10 s.
    Image until(const std::function<bool(const Image&)>& ok)
    {
        Image img;
        for (int i = 0; i < 40; i++) {
            img = screen();
            if (img.w == 640 && ok(img))
                break;
        }
        return img;
    }

    Image screen()
    {
        sleepms(250);
        return xscreen_grab(display, strtoul(windowid.c_str(), nullptr, 10), 640, 480);
    }

    // Exit status within the time, -1 if still running.
    int waitexit(int ms)
    {
        for (int t = 0; t < ms; t += 50) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            sleepms(50);
        }
        return -1;
    }
};

TEST_F(ViewerProgram, HistogramSubScreensQuitAndFatalStart)
{
    if (IsSkipped())
        return;
    ASSERT_TRUE(start()) << "no viewer window appeared";
    std::set<int> bands = {0x00007F, 0x007F7F, 0x007F00, 0x7F7F00, 0x7F0000, 0x7F007F,
                           0x0000FE, 0x00FEFE, 0x00FE00, 0xFEFE00, 0xFE0000, 0xFE00FE};
    // The mouse at the right edge replays every result; moved until the window has
    // seen it (a motion before the window takes input is lost), for up to 15 s.
    Image histogram;
    for (int i = 0; i < 30; i++) {
        run("xdotool windowfocus --sync " + windowid + " 2>/dev/null");
        run("xdotool mousemove --window " + windowid + " 630 240");
        run("xdotool mousemove --window " + windowid + " 639 240");
        histogram = screen();
        if (histogram.w == 640 && count(histogram, 64, 48, 576, 432, bands) > 2000)
            break;
    }
    ASSERT_EQ(histogram.w, 640);
    // Bars between 0.1 W and 0.9 W above the base line 0.9 H, in the band colours
    // (single boxes outlined in double colours, or filled in double colours).
    int bars = count(histogram, 64, 48, 576, 432, bands);
    EXPECT_GT(bars, 2000);
    // Scores 0 .. 3 %: the first six half-percent bands are all present.
    for (int c : {0x00007F, 0x007F7F, 0x007F00, 0x7F7F00}) {
        std::set<int> one = {c, ((c >> 16) * 2) << 16 | (((c >> 8) & 255) * 2) << 8 | (c & 255) * 2};
        EXPECT_GT(count(histogram, 64, 48, 576, 432, one), 20) << std::hex << c;
    }
    EXPECT_EQ(count(histogram, 0, 0, 640, 40, bands), 0); // nothing above the plot but text

    Image history = press("h", [](const Image& i) { return count(i, 0, 0, 640, 480, {0x00FF00}) > 100; });
    EXPECT_GT(count(history, 0, 0, 640, 480, {0x00FFFF}), 100); // best-so-far line and "Maximum"
    EXPECT_GT(count(history, 0, 0, 640, 480, {0x00FF00}), 100); // cumulative average
    EXPECT_LT(count(history, 64, 48, 576, 432, bands), 200);    // the bars are gone
    // Back on the histogram.
    EXPECT_GT(count(press("h", [&](const Image& i) { return count(i, 64, 48, 576, 432, bands) > 2000; }), 64, 48,
                    576, 432, bands),
              2000);

    // The scatter: menu titles in cyan, the points in the colour scale, no bars.
    Image scatter = press("a", [](const Image& i) { return count(i, 0, 0, 640, 480, {0x00FFFF}) > 20; });
    EXPECT_GT(count(scatter, 0, 0, 640, 480, {0x00FFFF}), 20);
    EXPECT_GT(lit(scatter), 1000);
    EXPECT_LT(count(scatter, 64, 48, 576, 432, bands), 200);
    press("a", [&](const Image& i) { return count(i, 64, 48, 576, 432, bands) > 2000; });

    run("xdotool mousemove --window " + windowid + " 480 240"); // zoom 64^0.5: inner circle radius 8
    // The map: the inner reference circle in 0x000080 around the centre, points, no bars.
    Image map = press("m", [](const Image& i) { return count(i, 0, 0, 640, 480, {0x000080}) > 10; });
    EXPECT_GT(count(map, 0, 0, 640, 480, {0x000080}), 10);
    EXPECT_GT(lit(map), 300);
    EXPECT_LT(count(map, 64, 48, 576, 432, bands), 200);
    // Q held leaves the map for the histogram and no more: the viewer still runs.
    press("q", [&](const Image& i) { return count(i, 64, 48, 576, 432, bands) > 2000; });
    EXPECT_EQ(waitexit(1000), -1) << "Q that left the map also ended the viewer";

    run("xdotool windowfocus --sync " + windowid + " 2>/dev/null");
    run("xdotool keydown q");
    int status = waitexit(10000);
    run("xdotool keyup q");
    EXPECT_EQ(status, 0);

    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"viewer", "font.dat", "fontsmall.dat", "config.txt", "results.dat"}));
    std::string config;
    platform_readwhole((dir / "config.txt").c_str(), config);
    EXPECT_EQ(config, "Resolution (XxY, 'auto' or 'span'): 640x480\n");

    // Without a results file the start-up ends with a fatal message (status 1).
    fs::remove(dir / "results.dat");
    std::string exe = (dir / "viewer").string();
    char* argv[] = {exe.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_EQ(waitexit(30000), 1);
}

} // namespace
