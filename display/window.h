// The OpenGL window: one full-screen window per process with its GL context, the
// per-frame input snapshot (keys indexed by Windows virtual-key codes, typed
// characters, mouse), the two projections, the end-of-frame swap, immediate-mode 2D
// primitives taking 0xRRGGBB colours, the 256-colour palette and screenshots.
//
// Input invariant: the back end only queues events (they arrive while pollwindow or
// the message pump runs, on the main thread); pollwindow turns them into one
// snapshot per frame, and every handler reads only that snapshot.
#pragma once
#include <cstdint>
#include <string>

// Windows virtual-key codes of the keys the programs test (the snapshot's index).
enum {
    VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04,
    VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D,
    VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
    VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
    VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
    VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
    VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70,
    VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
    VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3,
    VK_LMENU = 0xA4, VK_RMENU = 0xA5,
    VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
    VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
    VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
};
// Letters and digits are their upper-case ASCII codes ('A'..'Z', '0'..'9').

// ---- display state (one per process, main thread only) ----
extern int screenw, screenh;        // client size in pixels (height at least 1)
extern bool pixelmode;              // projection of resizeview: true pixels, false perspective
extern uint8_t keynow[256], keyprev[256]; // snapshots, bit 7 set = key down
extern int mousex, mousey;          // last mouse position, origin top left, y down
extern int mousebuttons;            // 1 left, 2 right, 16 middle
extern bool mouseignore;            // true until a mouse message reports no button held
extern int clearcolour;             // background in force; 0x1000000 before the first endframe
extern bool minimised;              // set by Alt+Tab, cleared while the window is iconic

enum { TYPEDCHARS_MAX = 499 };

// Opens the window: width 0 = the primary screen, -1 = all monitors, else width x
// height full screen in that video mode. 1 on success, 0 when no window was opened
// (a zero size); a failure of the window or context is fatal (graphicsfatal).
int openglwindow(int width, int height, const char* title);
// Like openglwindow, but a failure returns -1 with the message in *error instead of
// ending the process (tests use it to skip without a display).
int openglwindow_checked(int width, int height, const char* title, std::string* error);
// Parses a "Resolution" setting: "auto" (0, 0), "span" (-1, -1) or "%dx%d";
// anything unreadable gives 0 x 0.
void parseresolution(const char* text, int* width, int* height);
// Releases the window and context and exits the process with status 0.
[[noreturn]] void closeglwindow();
// Releases the window and context without exiting (tests, and before a program's own exit).
void window_shutdown();
// Appends "now message" to "graphics_error.log", shows the message box "Oh sod it"
// and closes the window; the process exits with status 1.
[[noreturn]] void graphicsfatal(const char* message);
// True while a window (or the null back end) is open; true GL calls need windowgl().
bool windowopen();
bool windowgl();

// Layers drawn into the window (the message panel) hear of its opening and closing
// here, so the window knows nothing of them: opened runs once the window and its
// GL state are ready, closing just before it is released. Adding the same listener
// twice keeps one entry; at most eight listeners.
struct WindowListener {
    void (*opened)();
    void (*closing)();
};
void window_addlistener(const WindowListener* listener);
void window_removelistener(const WindowListener* listener);

// Per-frame input step: 1 when the window was closed or a quit was asked (from then
// on every poll returns 1), else 0.
int pollwindow();
// pollwindow for screens that only change on input: while no key or mouse button
// is held it first waits up to maxwait seconds for an event (a key, a mouse move, a
// resize), so an idle screen costs no processor time; a held key or button does not wait.
int pollwindowwait(double maxwait);
// Processes pending window events without taking a key snapshot (message prompts).
void pumpwindow();
// The key's state right now (not the snapshot): for abort checks between frames.
bool keylive(int vk);
// True once the window has been closed (a quit, like Q).
bool quitrequested();
bool keydown(int vk);
bool keypressed(int vk);
// Oldest typed character (1..255), or 0 when none.
int nexttypedchar();
// Moves the mouse cursor to (x, y) in the window and records it as mousex, mousey.
void window_setmouse(int x, int y);

// ---- key repeat at a fixed rate ----
// A held key that steps something (a selection, a rotation) acts when it goes down
// and then, after KEYREPEAT_DELAY, every KEYREPEAT_PERIOD seconds, whatever the
// frame rate.
constexpr double KEYREPEAT_DELAY = 0.4, KEYREPEAT_PERIOD = 0.08;
struct KeyRepeat {
    bool held = false;
    double since = 0; // when it went down
    int done = 0;     // steps made since then
};
// Steps to make this frame for a key that is down (or not) at time now (s).
int keyrepeat_steps(KeyRepeat* r, bool down, double now);
// keyrepeat_steps for a key of the snapshot, at the time of the last poll.
int keyrepeats(int vk);
// The time (platform clock, s) of the last poll's snapshot, and the seconds since the
// one before it (0 at the first poll, at most 0.25): for things that move at a rate.
double polltime();
double pollinterval();

// ---- frame pacing ----
// Frames end at most once per period: endframe waits for the rest of the period
// after the swap, so the frame rate stays at the screen's refresh rate also where
// the driver ignores the swap interval (or has none, as under Xvfb). A frame that
// ends late starts the schedule again instead of hurrying the next ones.
struct FramePacer {
    double period = 0; // s; 0 paces nothing
    double next = 0;   // earliest end of the next frame; 0 before the first
};
// Seconds to wait after a frame that ended at now; advances the schedule.
double framepacer_wait(FramePacer* p, double now);
// The pacing of endframe in frames per second (set when the window opens: 5 % above
// the screen's refresh rate, 60 when that is unknown, none for the null back end);
// 0 turns pacing off.
void window_setframerate(double fps);
double window_framerate();

// ---- projections and frames ----
void resizeview(int width, int height);
void setperspective(float fov, float znear, float zfar);
void glinitstate(int width, int height);
// Swaps, waits for the frame's turn (frame pacing) and clears.
void endframe(int colour);
// endframe for a redraw between frames that reports progress (the message panel):
// neither the refresh nor the pacer holds it up, so it never slows the work it shows.
void endframe_unpaced(int colour);
void blankscreen();
void begin2d();
void end2d();
double pixelsize();

// ---- primitives (colours 0xRRGGBB) ----
void drawpoint(double x, double y, int colour);
void plotvertex(double x, double y, int colour);
void drawline(double x1, double y1, double x2, double y2, int colour);
void linevertices(double x1, double y1, double x2, double y2, int colour);
void fillrect(double x, double y, double w, double h, int colour);
void drawrect(double x, double y, double w, double h, int colour);
void fillcircle(double cx, double cy, double r, int colour);
void drawcircle(double cx, double cy, double r, int colour);
void drawcursor(double grey);

// Fills r, g, b (256 entries each, in [0, 1]) with the palette.
void buildpalette(float* r, float* g, float* b);

// ---- screenshots ----
// Writes the window rectangle (origin top left) as a 24-bit BMP; false on failure.
bool savebmp(int x, int y, int w, int h, const char* path);
// Writes the whole window as "screenshot%05d.png" (as "screenshot%05d.bmp" when the
// PNG cannot be written) under a stamp no earlier shot used; returns the file's name.
std::string screenshot();
// The encoders behind them: pixels are rows of 3*w bytes in blue, green, red order,
// bottom row first (as read from the frame buffer).
std::string encodebmp(int w, int h, const uint8_t* bgr);
bool writepng(const char* path, int w, int h, const uint8_t* bgr);

// Current local date and time "yyyy-MMM-dd HH:mm:ss" in a shared buffer valid until the next call.
const char* nowstring();

// ---- the null back end: no window, input injected (unit tests) ----
// Opens a pretend window of the size; GL calls are skipped while it is in use.
void window_opennull(int width, int height);
void window_nullkey(int vk, bool down);
void window_nullchar(int c);
void window_nullmouse(int x, int y, int buttons);
void window_nullclose();

// Events from a back end (called while it processes events).
void window_event_char(int c);
void window_event_mouse(int x, int y, int buttons);
void window_event_resize(int width, int height);
void window_event_quit();
