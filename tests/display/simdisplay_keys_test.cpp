// The client in graphics mode driven by real key presses (xdotool) on a small
// lattice: each key changes what is drawn where it should (screenshots taken with
// the client's own Ctrl+S), and Escape ends the client with status 0 after writing
// "display.dat" and the auto-save file. Skips without an X display or without xdotool.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Shot {
    int w = 0, h = 0;
    std::vector<unsigned char> px; // rows top first, 3 bytes a pixel
    const unsigned char* at(int x, int ytop) const { return &px[((size_t)ytop * w + x) * 3]; }
};

Shot readshot(const fs::path& p)
{
    Shot r;
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str()))
        return r;
    img.format = PNG_FORMAT_RGB;
    r.px.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, r.px.data(), 0, nullptr))
        return Shot{};
    r.w = (int)img.width, r.h = (int)img.height;
    return r;
}

// Pixels that differ within the rectangle [x0, x1) x [y0, y1), in fractions of the window.
int changed(const Shot& a, const Shot& b, double x0, double y0, double x1, double y1)
{
    if (a.w != b.w || a.h != b.h || a.w == 0)
        return -1;
    int n = 0;
    for (int y = (int)(y0 * a.h); y < (int)(y1 * a.h); y++)
        for (int x = (int)(x0 * a.w); x < (int)(x1 * a.w); x++) {
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            n += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
        }
    return n;
}

// Pixels of exactly that colour (0xRRGGBB) within the rectangle, as in changed.
int coloured(const Shot& a, int colour, double x0, double y0, double x1, double y1)
{
    int n = 0;
    for (int y = (int)(y0 * a.h); y < (int)(y1 * a.h); y++)
        for (int x = (int)(x0 * a.w); x < (int)(x1 * a.w); x++) {
            const unsigned char* p = a.at(x, y);
            n += (p[0] << 16 | p[1] << 8 | p[2]) == colour;
        }
    return n;
}

// A program folder with the client, its fonts and a real little beamline: a few
// slow muons and pions along a drift whose length is the one genome parameter. They
// stay near the origin, so the camera's auto view keeps the grid in the scene, and
// the run outlasts the key presses.
fs::path clientfolder(const char* name, const char* resolution)
{
    fs::path dir = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "lattices");
    std::string bin = ZELVAR_BINARY_DIR;
    fs::copy_file(bin + "/client/zelvar", dir / "zelvar"); // the program folder is that of the program
    fs::permissions(dir / "zelvar", fs::perms::owner_all, fs::perm_options::add);
    fs::copy_file(bin + "/tools/font.dat", dir / "font.dat");
    fs::copy_file(bin + "/tools/fontsmall.dat", dir / "fontsmall.dat");
    std::ofstream(dir / "lattices" / "small.txt") << "t_max = 1e-4\n"
                                                  << "{Particle(P) species id x y z Vx Vy Vz}\n"
                                                     "{Drift(D) Length(m)}\n"
                                                     "P1 'mu+' 1 0 0 0 0 0 1e6\n"
                                                     "P2 'mu+' 2 0.01 0 0 0 0 1e6\n"
                                                     "P3 'pi+' 3 0 0.01 0 0 0 1e6\n"
                                                     "D1 [100 300]\n"
                                                     "small: P1, P2, P3, D1;\n";
    std::ofstream(dir / "user.txt") << "tester\n";
    std::ofstream(dir / "config.txt") << "Auto-send results ([Y]es, [N]o): N\r\n"
                                      << "Resolution (XxY, 'auto' or 'span'): " << resolution << "\r\n";
    return dir;
}

// Starts the client in the folder and runs the key script against its window, with
// the shell functions hold KEY (held a second) and shot (Ctrl+S until a new
// screenshot is there), then Escape; returns the client's exit status.
int drive(const fs::path& dir, const std::string& keys)
{
    std::string script = "cd '" + dir.string() + "' && (timeout 150 ./zelvar >out.log 2>&1; echo $? >exit.txt) & "
        "cd '" + dir.string() + "'; "
        // The sanitised client on a loaded machine may take many seconds to open its
        // window: looked for during at most a minute.
        "w=; for i in $(seq 300); do w=$(xdotool search --name 'Zelvar Simulation' 2>/dev/null | head -1); "
        "[ -n \"$w\" ] && break; sleep 0.2; done; "
        // Each key goes to the client's window, focused again first in case it lost the focus.
        "focus() { [ -n \"$w\" ] && xdotool windowfocus --sync $w >/dev/null 2>&1; }; "
        "sleep 1; "
        // A key is seen only when a frame polls while it is down, and a loaded machine
        // (a sanitizer build beside other tests) can take far longer than usual per
        // frame: keys are held for two seconds, and a screenshot key is held until the
        // new file is there (at most 5 s), and pressed again (three times at most)
        // when no file came.
        "hold() { focus; xdotool keydown $1; sleep 2; xdotool keyup $1; sleep 0.5; }; "
        "count() { ls *.png 2>/dev/null | wc -l; }; "
        "shot() { n=$(count); for t in 1 2 3; do focus; xdotool keydown ctrl; sleep 0.2; xdotool keydown s; "
        "for i in $(seq 25); do [ $(count) -gt $n ] && break; sleep 0.2; done; "
        "xdotool keyup s; xdotool keyup ctrl; sleep 0.5; [ $(count) -gt $n ] && break; done; }; " +
        keys + "; hold Escape; wait";
    FILE* f = popen("/bin/sh", "w");
    if (!f)
        return -1;
    fputs(script.c_str(), f);
    fputs("\n", f);
    pclose(f);
    std::ifstream ex(dir / "exit.txt");
    int code = -1;
    ex >> code;
    return code;
}

// The screenshots in the order they were taken (the names' 300 ms stamp wraps every 8.3 hours).
std::vector<Shot> screenshots(const fs::path& dir)
{
    std::vector<fs::path> shots;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png")
            shots.push_back(e.path());
    std::sort(shots.begin(), shots.end(),
              [](const fs::path& a, const fs::path& b) { return fs::last_write_time(a) < fs::last_write_time(b); });
    std::vector<Shot> b;
    for (const fs::path& p : shots)
        b.push_back(readshot(p));
    return b;
}

bool cantdrive()
{
    return !getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1") != 0;
}

TEST(ClientKeys, KeysChangeTheFrameAndEscapeSavesTheSettings)
{
    if (cantdrive())
        GTEST_SKIP() << "no X display or no xdotool";
    fs::path dir = clientfolder("zelvar_keys", "800x600");
    EXPECT_EQ(drive(dir, "shot; hold F1; hold space; shot; hold space; shot; hold p; shot; hold h; shot; hold 3; shot; "
                         "hold space; hold space; shot"),
              0);
    ASSERT_TRUE(fs::exists(dir / "display.dat"));
    EXPECT_EQ(fs::file_size(dir / "display.dat"), 186u);
    EXPECT_TRUE(fs::exists(dir / "autogfx.sav")); // the quit saved the run
    std::vector<Shot> b = screenshots(dir);
    ASSERT_EQ(b.size(), 7u);
    // F1 then Space: the help closes and the panel stays in mode 1 (the Space that
    // closed the help does nothing else); the next Space moves it to mode 2. Both
    // modes draw their bottom lines in 0x0099FF, mode 0 draws none.
    for (int i : {0, 1, 2})
        EXPECT_GT(coloured(b[(size_t)i], 0x0099FF, 0, 0.8, 1, 1), 20) << "shot " << i;
    EXPECT_GT(changed(b[1], b[2], 0, 0.8, 1, 1), 50);
    // P: "|| PAUSED ||" at the right of the top line.
    EXPECT_GT(changed(b[2], b[3], 0.86, 0, 1, 0.05), 20);
    // H: the phase-space plots in the lower half.
    EXPECT_GT(changed(b[3], b[4], 0, 0.55, 1, 0.95), 200);
    // 3: the stereo view recolours the scene above the plots (the grid's plane seen
    // edge-on and the particles: a few hundred pixels, fewer when the beam has moved on).
    EXPECT_GT(changed(b[4], b[5], 0.1, 0.06, 0.9, 0.5), 100);
    // Two more Spaces: mode 0, then mode 1 again.
    EXPECT_GT(coloured(b[6], 0x0099FF, 0, 0.8, 1, 1), 20);
    if (!getenv("KEEP")) fs::remove_all(dir);
}

// Paused at 1024 x 768 nothing moves but the status: the auto-save countdown
// changes between two shots two seconds apart while the results sizes stay; a
// record appended to results.txt changes the sizes; L draws the parameter graphs in
// the lower half.
TEST(ClientKeys, PausedStatusCountsDownSizesFollowTheFilesAndLDrawsGraphs)
{
    if (cantdrive())
        GTEST_SKIP() << "no X display or no xdotool";
    fs::path dir = clientfolder("zelvar_status", "1024x768");
    EXPECT_EQ(drive(dir, "sleep 1; hold p; shot; sleep 2; shot; printf '%2000s' x >>results.txt; sleep 1; shot; "
                         "hold l; shot"),
              0);
    std::vector<Shot> b = screenshots(dir);
    ASSERT_EQ(b.size(), 4u);
    // "Autosave in ..." at (W/4, L); the results database column from (W/2, L) down
    // (a line lower when the top line's "|| PAUSED ||" had to move to the right of it).
    EXPECT_GT(changed(b[0], b[1], 0.25, 0.028, 0.49, 0.058), 10);
    EXPECT_EQ(changed(b[0], b[1], 0.5, 0.028, 0.85, 0.14), 0);
    EXPECT_GT(changed(b[1], b[2], 0.5, 0.028, 0.85, 0.14), 10);
    // The graphs below the middle of the window, above the bottom lines.
    EXPECT_GT(changed(b[2], b[3], 0, 0.5, 1, 0.88), 200);
    if (!getenv("KEEP")) fs::remove_all(dir);
}

} // namespace
