// The GLFW back end of the window layer: the window and its GL context, the
// GLFW-key to Windows virtual-key table, and the event callbacks that feed the
// layer's queues. Callbacks run only inside glfwPollEvents, on the main thread.
#include "display/window.h"
#include "display/windowbackend.h"

#include <GLFW/glfw3.h>

#include <cstring>

namespace {

GLFWwindow* win = nullptr;
bool inited = false;
bool down[GLFW_KEY_LAST + 1]; // GLFW keys held now
// Keys pressed during the latest pump: a key pressed and released again between
// two frames (a quick tap while a frame of 0.3 s of stepping runs) still reads as
// down for that one frame, so that its press is seen.
bool tapped[GLFW_KEY_LAST + 1];
int lasterror = 0;

// GLFW key -> Windows virtual-key code. Both Enter keys share VK_RETURN.
struct KeyMap {
    int glfw;
    uint8_t vk;
};
const KeyMap keymap[] = {
    {GLFW_KEY_SPACE, VK_SPACE}, {GLFW_KEY_APOSTROPHE, VK_OEM_7}, {GLFW_KEY_COMMA, VK_OEM_COMMA},
    {GLFW_KEY_MINUS, VK_OEM_MINUS}, {GLFW_KEY_PERIOD, VK_OEM_PERIOD}, {GLFW_KEY_SLASH, VK_OEM_2},
    {GLFW_KEY_SEMICOLON, VK_OEM_1}, {GLFW_KEY_EQUAL, VK_OEM_PLUS},
    {GLFW_KEY_LEFT_BRACKET, VK_OEM_4}, {GLFW_KEY_BACKSLASH, VK_OEM_5},
    {GLFW_KEY_RIGHT_BRACKET, VK_OEM_6}, {GLFW_KEY_GRAVE_ACCENT, VK_OEM_3},
    {GLFW_KEY_ESCAPE, VK_ESCAPE}, {GLFW_KEY_ENTER, VK_RETURN}, {GLFW_KEY_TAB, VK_TAB},
    {GLFW_KEY_BACKSPACE, VK_BACK}, {GLFW_KEY_INSERT, VK_INSERT}, {GLFW_KEY_DELETE, VK_DELETE},
    {GLFW_KEY_RIGHT, VK_RIGHT}, {GLFW_KEY_LEFT, VK_LEFT}, {GLFW_KEY_DOWN, VK_DOWN},
    {GLFW_KEY_UP, VK_UP}, {GLFW_KEY_PAGE_UP, VK_PRIOR}, {GLFW_KEY_PAGE_DOWN, VK_NEXT},
    {GLFW_KEY_HOME, VK_HOME}, {GLFW_KEY_END, VK_END}, {GLFW_KEY_CAPS_LOCK, VK_CAPITAL},
    {GLFW_KEY_SCROLL_LOCK, VK_SCROLL}, {GLFW_KEY_NUM_LOCK, VK_NUMLOCK},
    {GLFW_KEY_PRINT_SCREEN, VK_SNAPSHOT}, {GLFW_KEY_PAUSE, VK_PAUSE},
    {GLFW_KEY_KP_DECIMAL, VK_DECIMAL}, {GLFW_KEY_KP_DIVIDE, VK_DIVIDE},
    {GLFW_KEY_KP_MULTIPLY, VK_MULTIPLY}, {GLFW_KEY_KP_SUBTRACT, VK_SUBTRACT},
    {GLFW_KEY_KP_ADD, VK_ADD}, {GLFW_KEY_KP_ENTER, VK_RETURN},
    {GLFW_KEY_LEFT_SHIFT, VK_LSHIFT}, {GLFW_KEY_RIGHT_SHIFT, VK_RSHIFT},
    {GLFW_KEY_LEFT_CONTROL, VK_LCONTROL}, {GLFW_KEY_RIGHT_CONTROL, VK_RCONTROL},
    {GLFW_KEY_LEFT_ALT, VK_LMENU}, {GLFW_KEY_RIGHT_ALT, VK_RMENU},
    {GLFW_KEY_LEFT_SUPER, 0x5B}, {GLFW_KEY_RIGHT_SUPER, 0x5C}, {GLFW_KEY_MENU, 0x5D},
};

// Keys whose codes run in step: letters, digits, F1..F24, keypad digits.
uint8_t vkof(int key)
{
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)
        return (uint8_t)('A' + key - GLFW_KEY_A);
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)
        return (uint8_t)('0' + key - GLFW_KEY_0);
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F24)
        return (uint8_t)(VK_F1 + key - GLFW_KEY_F1);
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9)
        return (uint8_t)(VK_NUMPAD0 + key - GLFW_KEY_KP_0);
    for (const KeyMap& m : keymap)
        if (m.glfw == key)
            return m.vk;
    return 0;
}

int buttonflags()
{
    int f = 0;
    if (glfwGetMouseButton(win, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS)
        f |= 1;
    if (glfwGetMouseButton(win, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS)
        f |= 2;
    if (glfwGetMouseButton(win, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS)
        f |= 16;
    return f;
}

void mousemessage()
{
    double x, y;
    glfwGetCursorPos(win, &x, &y);
    window_event_mouse((int)x, (int)y, buttonflags());
}

void onkey(GLFWwindow*, int key, int, int action, int)
{
    if (key < 0 || key > GLFW_KEY_LAST)
        return;
    down[key] = action != GLFW_RELEASE;
    if (action == GLFW_PRESS)
        tapped[key] = true;
    if (action == GLFW_RELEASE)
        return;
    // Control characters arrive as key events, not as characters.
    switch (key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: window_event_char('\r'); break;
    case GLFW_KEY_BACKSPACE: window_event_char(8); break;
    case GLFW_KEY_TAB: window_event_char(9); break;
    case GLFW_KEY_ESCAPE: window_event_char(27); break;
    default: break;
    }
}

void onchar(GLFWwindow*, unsigned int c)
{
    if (c < 256) // the Latin-1 range of the 8-bit text
        window_event_char((int)c);
}

void oncursor(GLFWwindow*, double, double) { mousemessage(); }
void onbutton(GLFWwindow*, int, int, int) { mousemessage(); }
void onsize(GLFWwindow*, int w, int h) { window_event_resize(w, h); }
void onclose(GLFWwindow*) { window_event_quit(); }
void onfocus(GLFWwindow*, int focused)
{
    if (!focused) // releases while unfocused are never reported
        memset(down, 0, sizeof down);
}
void onerror(int code, const char*) { lasterror = code; }

bool binit()
{
    if (inited)
        return true;
    glfwSetErrorCallback(onerror);
    inited = glfwInit() == GLFW_TRUE;
    return inited;
}

void bscreenrect(int which, int* x, int* y, int* w, int* h)
{
    *x = *y = *w = *h = 0;
    if (which == 0) {
        GLFWmonitor* m = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = m ? glfwGetVideoMode(m) : nullptr;
        if (mode)
            *w = mode->width, *h = mode->height;
        return;
    }
    int count = 0;
    GLFWmonitor** ms = glfwGetMonitors(&count);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < count; i++) {
        int mx, my;
        glfwGetMonitorPos(ms[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(ms[i]);
        if (!mode)
            continue;
        if (i == 0 || mx < x0) x0 = mx;
        if (i == 0 || my < y0) y0 = my;
        if (i == 0 || mx + mode->width > x1) x1 = mx + mode->width;
        if (i == 0 || my + mode->height > y1) y1 = my + mode->height;
    }
    *x = x0, *y = y0, *w = x1 - x0, *h = y1 - y0;
}

bool bopen(int x, int y, int w, int h, bool fullscreen, const char* title, std::string* error)
{
    memset(down, 0, sizeof down);
    memset(tapped, 0, sizeof tapped);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, 32);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    lasterror = 0;
    // Full screen only in a video mode of exactly that size; otherwise a plain
    // window of the size at (x, y), as when the display mode cannot be switched.
    GLFWmonitor* monitor = nullptr;
    if (fullscreen && glfwGetPrimaryMonitor()) {
        int count = 0;
        const GLFWvidmode* modes = glfwGetVideoModes(glfwGetPrimaryMonitor(), &count);
        for (int i = 0; i < count; i++)
            if (modes[i].width == w && modes[i].height == h)
                monitor = glfwGetPrimaryMonitor();
    }
    win = glfwCreateWindow(w, h, title, monitor, nullptr);
    if (!win && lasterror == GLFW_FORMAT_UNAVAILABLE) {
        // Not every server offers 32 depth bits; 24 is the next best.
        glfwWindowHint(GLFW_DEPTH_BITS, 24);
        lasterror = 0;
        win = glfwCreateWindow(w, h, title, monitor, nullptr);
    }
    if (!win) {
        if (lasterror == GLFW_FORMAT_UNAVAILABLE)
            *error = "Can't Find A Suitable PixelFormat.";
        else if (lasterror == GLFW_VERSION_UNAVAILABLE || lasterror == GLFW_API_UNAVAILABLE)
            *error = "Can't Create A GL Rendering Context.";
        else
            *error = "Window Creation Error.";
        return false;
    }
    if (!monitor)
        glfwSetWindowPos(win, x, y);
    glfwMakeContextCurrent(win);
    if (glfwGetCurrentContext() != win) {
        *error = "Can't activate GLRC.";
        glfwDestroyWindow(win);
        win = nullptr;
        return false;
    }
    // Frames follow the screen's refresh; endframe also paces them where the
    // driver ignores this.
    glfwSwapInterval(1);
    glfwSetKeyCallback(win, onkey);
    glfwSetCharCallback(win, onchar);
    glfwSetCursorPosCallback(win, oncursor);
    glfwSetMouseButtonCallback(win, onbutton);
    glfwSetFramebufferSizeCallback(win, onsize);
    glfwSetWindowCloseCallback(win, onclose);
    glfwSetWindowFocusCallback(win, onfocus);
    glfwSetInputMode(win, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    // The state at opening is the first mouse message: with no button held the
    // first click already counts, without waiting for the mouse to move.
    mousemessage();
    return true;
}

void bclose()
{
    if (win) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(win);
        win = nullptr;
    }
    // GLFW stays initialised: terminating it unloads the GL driver, whose own
    // allocations would then show as leaks of an unknown module.
}

void bpump(double wait)
{
    memset(tapped, 0, sizeof tapped);
    if (wait > 0)
        glfwWaitEventsTimeout(wait);
    else
        glfwPollEvents();
}

void breadkeys(uint8_t keys[256])
{
    memset(keys, 0, 256);
    for (int k = 0; k <= GLFW_KEY_LAST; k++)
        if (down[k] || tapped[k]) {
            uint8_t vk = vkof(k);
            if (vk)
                keys[vk] = 0x80;
        }
    if (keys[VK_LSHIFT] | keys[VK_RSHIFT]) keys[VK_SHIFT] = 0x80;
    if (keys[VK_LCONTROL] | keys[VK_RCONTROL]) keys[VK_CONTROL] = 0x80;
    if (keys[VK_LMENU] | keys[VK_RMENU]) keys[VK_MENU] = 0x80;
    if (win) {
        int f = buttonflags();
        if (f & 1) keys[VK_LBUTTON] = 0x80;
        if (f & 2) keys[VK_RBUTTON] = 0x80;
        if (f & 16) keys[VK_MBUTTON] = 0x80;
    }
}

bool biconic() { return win && glfwGetWindowAttrib(win, GLFW_ICONIFIED); }
void bminimise()
{
    if (win)
        glfwIconifyWindow(win);
}
void bswap()
{
    if (win)
        glfwSwapBuffers(win);
}
void bswapinterval(int n)
{
    if (win)
        glfwSwapInterval(n);
}
void bsize(int* w, int* h)
{
    *w = *h = 0;
    if (win)
        glfwGetFramebufferSize(win, w, h);
}

double brefreshrate()
{
    GLFWmonitor* m = win ? glfwGetWindowMonitor(win) : nullptr;
    if (!m)
        m = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = m ? glfwGetVideoMode(m) : nullptr;
    return mode && mode->refreshRate > 0 ? mode->refreshRate : 0;
}

} // namespace

const WindowBackend glfwbackend = {
    true, binit, bscreenrect, bopen, bclose, bpump, breadkeys, biconic, bminimise, bswap, bswapinterval, bsize, brefreshrate,
};

void window_setmouse(int x, int y)
{
    // Moving the pointer where it is already would still send a motion event,
    // which wakes a frame that waits for input.
    bool moved = x != mousex || y != mousey;
    mousex = x;
    mousey = y;
    if (win && moved)
        glfwSetCursorPos(win, x, y);
}
