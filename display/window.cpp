// The window layer: display state, the per-frame input snapshot, projections,
// frames, primitives, palette, the fatal path and the null back end.
//
// Sections: state | null back end | opening and closing | input | projections and
// frames | primitives | palette | time stamp.
#include "display/window.h"

#include "core/messages.h"
#include "core/strings.h"
#include "display/windowbackend.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <ctime>
#include <deque>
#include <thread>

// ---- state ----
int screenw = 1, screenh = 1;
bool pixelmode = true;
uint8_t keynow[256], keyprev[256];
int mousex, mousey;
int mousebuttons;
bool mouseignore = true;
// Bit 24 lies outside every 0xRRGGBB value, so the first frame's colour always differs from this
// and finishframe passes it to glClearColor.
int clearcolour = 0x1000000;
bool minimised;

namespace {

const WindowBackend* backend = nullptr; // the open back end, or none
std::deque<uint8_t> typedchars;
bool quitflag = false;
// Kept in the order of adding without gaps; opened is called in that order and closing in reverse.
// Only the pointer is stored, so a listener must outlive its entry.
const WindowListener* listeners[8];
int listenercount = 0;
FramePacer pacer;
int swapinterval = 1; // the back end's, as last set (the window opens with 1)
double lastpoll = 0, pollgap = 0; // time of the last snapshot, and since the one before

// ---- null back end ----
uint8_t nullkeys[256];
int nullw = 1, nullh = 1;

bool null_init() { return true; }
void null_screenrect(int, int* x, int* y, int* w, int* h)
{
    *x = 0, *y = 0, *w = 1280, *h = 1024;
}
bool null_open(int, int, int w, int h, bool, const char*, std::string*)
{
    nullw = w, nullh = h;
    return true;
}
void null_close() {}
void null_pump(double) {}
void null_readkeys(uint8_t keys[256]) { memcpy(keys, nullkeys, 256); }
bool null_iconic() { return false; }
void null_minimise() {}
void null_swap() {}
void null_swapinterval(int) {}
void null_size(int* w, int* h) { *w = nullw, *h = nullh; }
double null_refreshrate() { return 0; }

// The leading false is the gl flag: windowgl() then stays false, which turns off the GL calls
// guarded by it, the frame pacing and the swap.
const WindowBackend nullbackend = {
    false, null_init, null_screenrect, null_open, null_close, null_pump,
    null_readkeys, null_iconic, null_minimise, null_swap, null_swapinterval, null_size, null_refreshrate,
};

// Listeners and pixelmode are left alone, so both carry over from one window to the next.
void resetinput()
{
    memset(keynow, 0, sizeof keynow);
    memset(keyprev, 0, sizeof keyprev);
    typedchars.clear();
    mousex = mousey = mousebuttons = 0;
    mouseignore = true;
    clearcolour = 0x1000000;
    minimised = false;
    quitflag = false;
    lastpoll = pollgap = 0;
    swapinterval = 1;
}

// Opens with the given back end: 1 opened, 0 nothing to open, -1 failure (*error).
int openwith(const WindowBackend* b, int width, int height, const char* title, std::string* error)
{
    // Checked before the open window is touched: a width without a height, such as 800 x 0, leaves
    // that window in place. The size check further down comes after the shutdown.
    if (width > 0 && height <= 0)
        return 0;
    if (backend)
        window_shutdown();
    if (!b->init()) {
        *error = "Failed To Register The Window Class.";
        return -1;
    }
    int x = 0, y = 0, w = width, h = height;
    bool fullscreen = width > 0;
    // Only 0 and -1 ask the back end for a rectangle; another negative width keeps its value and
    // ends as "nothing to open" below.
    if (width == 0 || width == -1)
        b->screenrect(width, &x, &y, &w, &h);
    if (w <= 0 || h <= 0)
        return 0;
    // Done before open, so that whatever the back end reports through window_event_* while opening
    // is not wiped afterwards.
    resetinput();
    if (!b->open(x, y, w, h, fullscreen, title ? title : "", error))
        return -1;
    // Must be set before glinitstate, because windowgl() reads it and resizeview would otherwise
    // skip the viewport and the projection.
    backend = b;
    // A little above the refresh rate, so that pacing never delays a frame whose
    // swap the driver already timed to the refresh.
    double hz = b->refreshrate();
    // A 60 Hz screen gives 63 frames per second, a period of about 15.9 ms against the refresh's
    // 16.7 ms.
    window_setframerate(b->gl ? (hz > 0 ? 1.05 * hz : 60) : 0);
    // The size is asked back from the back end, so the projection follows the window as made, not
    // as requested.
    b->size(&w, &h);
    glinitstate(w, h);
    for (int i = 0; i < listenercount; i++)
        listeners[i]->opened();
    return 1;
}

} // namespace

// ---- null back end (tests) ----
void window_opennull(int width, int height)
{
    std::string error;
    // resetinput does not touch the injected keys, so they are cleared here; otherwise a key left
    // down by one test would still be down in the next.
    memset(nullkeys, 0, sizeof nullkeys);
    openwith(&nullbackend, width, height, "", &error);
}

void window_nullkey(int vk, bool down)
{
    nullkeys[vk & 255] = down ? 0x80 : 0;
}

void window_nullchar(int c) { window_event_char(c); }
void window_nullmouse(int x, int y, int buttons) { window_event_mouse(x, y, buttons); }
void window_nullclose() { window_event_quit(); }

// ---- opening and closing ----
int openglwindow_checked(int width, int height, const char* title, std::string* error)
{
    return openwith(&glfwbackend, width, height, title, error);
}

int openglwindow(int width, int height, const char* title)
{
    std::string error;
    // Since graphicsfatal does not return, callers see only 1 or 0.
    int r = openglwindow_checked(width, height, title, &error);
    if (r < 0)
        graphicsfatal(error.c_str());
    return r;
}

void parseresolution(const char* text, int* width, int* height)
{
    *width = *height = 0;
    if (!text || strsamei(text, "auto"))
        return;
    if (strsamei(text, "span")) {
        *width = *height = -1;
        return;
    }
    int w = 0, h = 0;
    // "1024x768" gives 1024 x 768. "800" reads one number and gives 800 x 0, which openwith
    // declines. Text without a leading number gives 0 x 0, the same as "auto", and so opens on the
    // primary screen.
    if (sscanf(text, "%dx%d", &w, &h) == 2)
        *width = w, *height = h;
    else
        *width = w, *height = 0;
}

bool windowopen() { return backend != nullptr; }
bool windowgl() { return backend && backend->gl; }

void window_addlistener(const WindowListener* listener)
{
    for (int i = 0; i < listenercount; i++)
        if (listeners[i] == listener)
            return;
    // A listener beyond the array's room is dropped without a report.
    if (listenercount < (int)(sizeof listeners / sizeof listeners[0]))
        listeners[listenercount++] = listener;
}

void window_removelistener(const WindowListener* listener)
{
    for (int i = 0; i < listenercount; i++)
        if (listeners[i] == listener) {
            // Closes the gap by shifting the later entries down, which preserves the calling
            // order.
            for (int j = i + 1; j < listenercount; j++)
                listeners[j - 1] = listeners[j];
            listenercount--;
            return;
        }
}

void window_shutdown()
{
    if (!backend)
        return;
    // The back end is still set and open during these calls, so a listener can release its GL
    // objects here.
    for (int i = listenercount - 1; i >= 0; i--)
        listeners[i]->closing();
    backend->close();
    backend = nullptr;
}

void closeglwindow()
{
    window_shutdown();
    zelvar_exit(0);
}

void graphicsfatal(const char* message)
{
    // nowstring's shared buffer is copied into the string at once, so later calls cannot change
    // the line.
    std::string line = std::string(nowstring()) + " " + (message ? message : "") + "\n";
    // Logged before the message box, which may stay up for long, so the record exists even if the
    // process is ended meanwhile.
    platform_appendfile("graphics_error.log", line.data(), line.size());
    platform_messagebox("Oh sod it", message ? message : "");
    // The window could not be made: a failure, so the status says so.
    window_shutdown();
    zelvar_exit(1);
}

// ---- input ----
void window_event_char(int c)
{
    // 0 is nexttypedchar's answer for an empty queue and a value above 255 does not fit its bytes,
    // so neither may enter.
    if (c <= 0 || c > 255)
        return;
    // When the queue is full the new character is dropped and the older ones keep their order.
    if (typedchars.size() < TYPEDCHARS_MAX)
        typedchars.push_back((uint8_t)c);
}

void window_event_mouse(int x, int y, int buttons)
{
    mousex = x, mousey = y;
    buttons &= 0x13;
    // A button already held when the window opens is not taken for a click: reports of 1, 1, 0, 1
    // give mousebuttons 0, 0, 0, 1. The position is followed from the start.
    if (mouseignore && buttons == 0)
        mouseignore = false;
    mousebuttons = mouseignore ? 0 : buttons;
}

void window_event_resize(int width, int height)
{
    resizeview(width, height);
}

// Closing the window is a quit like Q: the run loop sees it at its next poll and
// stops the run with its final auto-save, instead of the process ending at once.
void window_event_quit()
{
    quitflag = true;
}

bool quitrequested() { return quitflag; }

void pumpwindow()
{
    if (backend)
        backend->pump(0);
}

bool keylive(int vk)
{
    if (!backend)
        return false;
    // Read into a local array, so that keynow and keyprev, and with them keypressed, are not
    // disturbed.
    uint8_t keys[256];
    backend->readkeys(keys);
    return keys[vk & 255] & 0x80;
}

namespace {
// The snapshot step of pollwindow after the back end waited up to wait seconds.
int poll(double wait)
{
    if (!backend)
        return 0;
    backend->pump(wait);
    double now = platform_seconds();
    // Polls at 10.00 and 10.02 give 0.02; after a stall of 3 s the gap counts as 0.25, so things
    // moving at a rate do not leap.
    pollgap = lastpoll > 0 ? std::min(now - lastpoll, 0.25) : 0;
    lastpoll = now;
    // From a quit on, the key snapshot is no longer refreshed; it keeps the state of the last full
    // poll.
    if (quitflag)
        return 1;
    // While iconic the snapshot also stands still. Clearing minimised here ends the request, so
    // the window is not minimised again once it is restored.
    if (backend->iconic()) {
        minimised = false;
        return 0;
    }
    // The old snapshot must be saved before the new one is read: keypressed compares the two, so a
    // press is seen for exactly one poll.
    memcpy(keyprev, keynow, sizeof keynow);
    backend->readkeys(keynow);
    if (keydown(VK_MENU) && keydown(VK_TAB))
        minimised = true;
    if (minimised)
        backend->minimise();
    return 0;
}
} // namespace

int pollwindow()
{
    return poll(0);
}

int pollwindowwait(double maxwait)
{
    bool held = mousebuttons != 0;
    // Looks at the last snapshot, before any new events are processed. A held key must not wait,
    // since key repeat advances only when polls go on.
    for (int k = 0; k < 256 && !held; k++)
        held = keynow[k] & 0x80;
    return poll(held || maxwait < 0 ? 0 : maxwait);
}

double polltime() { return lastpoll; }
double pollinterval() { return pollgap; }

// ---- key repeat ----
int keyrepeat_steps(KeyRepeat* r, bool down, double now)
{
    if (!down) {
        r->held = false;
        return 0;
    }
    if (!r->held) {
        r->held = true;
        r->since = now;
        r->done = 1;
        return 1;
    }
    double t = now - r->since - KEYREPEAT_DELAY;
    // due is the total of steps owed since the key went down. With a press at 0, a call at 0.41
    // gives due 2 and one step; the next at 0.60 has t = 0.20, due 4 and returns 2, so a slow
    // frame catches up.
    int due = t < 0 ? 1 : 2 + (int)std::floor(t / KEYREPEAT_PERIOD);
    int steps = due - r->done;
    r->done = due;
    return steps > 0 ? steps : 0;
}

int keyrepeats(int vk)
{
    // One state per key, shared by all callers: a second call in the same poll returns 0. It has
    // to be called while the key is up too, because only that clears held.
    static KeyRepeat keys[256];
    return keyrepeat_steps(&keys[vk & 255], keydown(vk), lastpoll);
}

bool keydown(int vk) { return keynow[vk & 255] & 0x80; }
bool keypressed(int vk) { return (keynow[vk & 255] & 0x80) && !(keyprev[vk & 255] & 0x80); }

int nexttypedchar()
{
    if (typedchars.empty())
        return 0;
    int c = typedchars.front();
    typedchars.pop_front();
    return c;
}

// ---- projections and frames ----
void resizeview(int width, int height)
{
    // setperspective divides by screenh, so it must not reach 0.
    if (height < 1)
        height = 1;
    screenw = width;
    screenh = height;
    if (!windowgl())
        return;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (pixelmode) {
        // Origin top left with y down, one unit per pixel. The near value is the positive one, so
        // a larger z lies farther away: at height 1000, z = 500 is the far plane.
        glOrtho(0, screenw, screenh, 0, screenh / 2, -(screenh / 2));
        glMatrixMode(GL_MODELVIEW);
    } else {
        glMatrixMode(GL_MODELVIEW);
        setperspective(90, 0.1f, 1000);
    }
}

void setperspective(float fov, float znear, float zfar)
{
    double t = tan(0.5 * M_PI * fov / 180);
    // fov is the horizontal angle, but the vertical extent never falls below that of a 4:3 window.
    // At 90 degrees, 1280 x 1024 gives sx 1, sy 0.8; 1920 x 1080 would give sy 0.5625, so sy
    // becomes 0.75 and sx 1.33: a wide window shows more at the sides instead of losing top and
    // bottom.
    double sx = t, sy = t * screenh / (screenw > 0 ? screenw : 1);
    if (0.75 * t > sy) {
        sy = 0.75 * t;
        sx = sy * screenw / screenh;
    }
    if (!windowgl())
        return;
    GLdouble m[16] = {0};
    m[0] = 1 / sx;
    m[5] = 1 / sy;
    m[10] = (zfar + znear) / (znear - zfar);
    m[11] = -1;
    m[14] = 2.0 * zfar * znear / (znear - zfar);
    GLint mode;
    // The caller's matrix mode is restored at the end, so this can be called in the middle of
    // modelview work.
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(m);
    glMatrixMode(mode);
}

void glinitstate(int width, int height)
{
    if (windowgl()) {
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Of fragments at equal depth the later one passes, so what is drawn last shows.
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_DEPTH_TEST);
        glShadeModel(GL_SMOOTH);
    }
    resizeview(width, height);
    if (windowgl())
        glLoadIdentity();
}

double framepacer_wait(FramePacer* p, double now)
{
    if (!(p->period > 0))
        return 0;
    // With a period of 10 ms and next at 100: a frame ending at 94 waits 6 and next becomes 110;
    // one ending at 113 waits 0 and keeps the grid, next 120; one ending at 135 is more than a
    // period late, so next restarts at 145.
    if (p->next <= 0 || now - p->next > p->period) {
        p->next = now + p->period;
        return 0;
    }
    double wait = p->next > now ? p->next - now : 0;
    p->next += p->period;
    return wait;
}

void window_setframerate(double fps)
{
    // A fresh pacer has next at 0, so the first frame after a change of rate does not wait.
    pacer = FramePacer{};
    pacer.period = fps > 0 ? 1 / fps : 0;
}

double window_framerate() { return pacer.period > 0 ? 1 / pacer.period : 0; }

namespace {
void finishframe(int colour, bool paced)
{
    bool gl = windowgl();
    if (gl) {
        glFinish();
        // The back end is called only when the interval changes; swapinterval remembers the last
        // one set.
        if (swapinterval != (paced ? 1 : 0))
            backend->swapinterval(swapinterval = paced ? 1 : 0);
        backend->swap();
        // Measured after the swap, so time the driver spent waiting there counts towards the
        // period. An unpaced frame leaves the schedule untouched.
        double wait = paced ? framepacer_wait(&pacer, platform_seconds()) : 0;
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    // The colour is the background of the frame about to begin, not of the one just shown. It is
    // recorded without GL as well.
    if (colour != clearcolour) {
        if (gl)
            glClearColor(((colour >> 16) & 255) / 255.0f, ((colour >> 8) & 255) / 255.0f,
                         (colour & 255) / 255.0f, 0);
        clearcolour = colour;
    }
    if (gl) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Acts on the current matrix mode, so callers must end a frame in GL_MODELVIEW, as end2d
        // leaves it.
        glLoadIdentity();
    }
}
} // namespace

void endframe(int colour)
{
    finishframe(colour, true);
}

void endframe_unpaced(int colour)
{
    finishframe(colour, false);
}

void blankscreen()
{
    // The first call shows what was drawn so far and clears to black; the second brings that black
    // to the screen.
    endframe(0);
    endframe(0);
}

void begin2d()
{
    // Both matrices are pushed here and popped by end2d, so the two calls must be paired.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    // Drawing keeps window coordinates even in a partial viewport. GL counts the viewport from the
    // bottom: with screenh 1000 and a viewport at (100, 200) of 300 x 400, x runs from 100 to 400
    // and y from 400 at the top to 800 at the bottom.
    glOrtho(v[0], v[0] + v[2], screenh - v[1], screenh - v[1] - v[3], screenh / 2, -(screenh / 2));
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_DEPTH_TEST);
}

void end2d()
{
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // Depth testing is on afterwards, whatever it was before begin2d.
    glEnable(GL_DEPTH_TEST);
}

// Units of the current coordinates per pixel, from the more magnified axis. The clip range is 2
// wide, so the pixel projection on 800 pixels has m0 = 2/800 and gives 1; a modelview scale of 4
// gives 0.25. Only the diagonal is used, so a rotation is not accounted for. Not to be called
// between glBegin and glEnd.
double pixelsize()
{
    GLdouble p[16], mv[16];
    GLint v[4];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetIntegerv(GL_VIEWPORT, v);
    // Column-major: M[c*4+r] = sum_k P[k*4+r] * MV[c*4+k]; only M[0] and M[5] are needed.
    double m0 = 0, m5 = 0;
    for (int k = 0; k < 4; k++) {
        m0 += p[k * 4 + 0] * mv[0 * 4 + k];
        m5 += p[k * 4 + 1] * mv[1 * 4 + k];
    }
    double d = fmax(fabs(m0) * v[2], fabs(m5) * v[3]);
    return d > 0 ? 2 / d : 1;
}

// ---- primitives ----
static void colour3(int c)
{
    // The casts keep the low 8 bits of each shift: 0xFF8000 becomes 255, 128, 0.
    glColor3ub((GLubyte)(c >> 16), (GLubyte)(c >> 8), (GLubyte)c);
}

void drawpoint(double x, double y, int colour)
{
    glBegin(GL_POINTS);
    colour3(colour);
    glVertex2d(x, y);
    glEnd();
}

void plotvertex(double x, double y, int colour)
{
    // Emits a vertex only; the caller must have an open glBegin.
    colour3(colour);
    glVertex2d(x, y);
}

void drawline(double x1, double y1, double x2, double y2, int colour)
{
    // With lighting on, GL would ignore the plain colour. The state is queried before glBegin,
    // since GL allows no such query inside, and put back afterwards.
    GLboolean lit = glIsEnabled(GL_LIGHTING);
    glDisable(GL_LIGHTING);
    glBegin(GL_LINES);
    linevertices(x1, y1, x2, y2, colour);
    glEnd();
    if (lit)
        glEnable(GL_LIGHTING);
}

void linevertices(double x1, double y1, double x2, double y2, int colour)
{
    // Needs an open glBegin(GL_LINES), so a caller can send many lines in one batch.
    colour3(colour);
    glVertex2d(x1, y1);
    glVertex2d(x2, y2);
}

static void quad(GLenum mode, double x, double y, double w, double h, int colour)
{
    glBegin(mode);
    colour3(colour);
    // The corners go round the rectangle, which both the filled quad and the line loop need.
    glVertex2d(x, y);
    glVertex2d(x + w, y);
    glVertex2d(x + w, y + h);
    glVertex2d(x, y + h);
    glEnd();
}

void fillrect(double x, double y, double w, double h, int colour) { quad(GL_QUADS, x, y, w, h, colour); }
void drawrect(double x, double y, double w, double h, int colour) { quad(GL_LINE_LOOP, x, y, w, h, colour); }

static void circle(GLenum mode, bool centre, double cx, double cy, double r, int colour)
{
    // The segments grow with the root of the radius in pixels: 4 pixels give 10, 100 give 50. A
    // result that is not a number, as from a negative radius, fails both comparisons below and
    // gives 1.
    double n = floor(5 * sqrt(r / pixelsize()));
    int segs = n >= 1 && n < 100000 ? (int)n : (n >= 100000 ? 100000 : 1);
    double step = 2 * M_PI / segs;
    glBegin(mode);
    colour3(colour);
    if (centre)
        glVertex2d(cx, cy);
    // The last step repeats the first rim point, which closes the fan of a filled circle.
    for (int i = 0; i <= segs; i++)
        glVertex2d(cx + r * sin(i * step), cy + r * cos(i * step));
    glEnd();
}

void fillcircle(double cx, double cy, double r, int colour) { circle(GL_TRIANGLE_FAN, true, cx, cy, r, colour); }
void drawcircle(double cx, double cy, double r, int colour) { circle(GL_LINE_LOOP, false, cx, cy, r, colour); }

void drawcursor(double g)
{
    GLboolean lit = glIsEnabled(GL_LIGHTING);
    glDisable(GL_LIGHTING);
    double x = mousex + 0.1, y = mousey + 0.1;
    // The arms scale with the window: at a width of 1920 the two short ones are 9 pixels and the
    // diagonal reaches 19 each way. The coordinates are pixels, so a pixel projection must be in
    // force.
    int a = screenw / 200, b = screenw / 100;
    glBegin(GL_LINES);
    glColor3d(g, g, g);
    glVertex2d(x, y);
    glVertex2d(mousex + a, y);
    glVertex2d(x, y);
    glVertex2d(x, mousey + a);
    glVertex2d(x, y);
    glVertex2d(mousex + b, mousey + b);
    glEnd();
    if (lit)
        glEnable(GL_LIGHTING);
}

// ---- palette ----
void buildpalette(float* r, float* g, float* b)
{
    for (int i = 0; i < 16; i++) {
        // Bits 4, 2 and 1 of the index switch red, green and blue: 4 is half red, 12 full red.
        float on = i < 8 ? 0.5f : 1.0f;
        r[i] = (i & 4) ? on : 0;
        g[i] = (i & 2) ? on : 0;
        b[i] = (i & 1) ? on : 0;
    }
    // By the rule above entry 8 would be black like entry 0, so it is made dark grey instead.
    r[8] = g[8] = b[8] = 0.25f;
    for (int i = 16; i < 40; i++)
        r[i] = g[i] = b[i] = (i - 16) / 23.0f;
    for (int i = 40; i < 256; i++) {
        // A 6 x 6 x 6 colour cube with red changing fastest: entry 100 has k = 60 and gives red 0,
        // green 0.8, blue 0.2; entry 255 has k = 215 and is white.
        int k = i - 40;
        r[i] = 0.2f * (k % 6);
        g[i] = 0.2f * ((k / 6) % 6);
        b[i] = 0.2f * (k / 36);
    }
}

// ---- time stamp ----
const char* nowstring()
{
    static char buf[64];
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    strftime(buf, sizeof buf, "%Y-%b-%d %H:%M:%S", &t);
    return buf;
}
