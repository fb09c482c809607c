// The window layer's back ends: GLFW for a real window, and the null back end of
// the unit tests. A back end only reports events (window_event_* of window.h) and
// answers state questions; the snapshot rules live in window.cpp.
#pragma once
#include <cstdint>
#include <string>

struct WindowBackend {
    bool gl;                                    // true: a GL context is current while open
    bool (*init)();                             // false when no display can be reached
    // Screen rectangle: which 0 = primary monitor, -1 = all monitors.
    void (*screenrect)(int which, int* x, int* y, int* w, int* h);
    // Opens the window; on failure *error names the failed step.
    bool (*open)(int x, int y, int w, int h, bool fullscreen, const char* title, std::string* error);
    void (*close)();
    void (*pump)(double wait);                   // process pending events, first waiting up to
                                                 // wait seconds for one when none is pending
    void (*readkeys)(uint8_t keys[256]);         // key state now, bit 7 = down
    bool (*iconic)();
    void (*minimise)();
    void (*swap)();
    void (*swapinterval)(int refreshes);         // 1: swaps wait for the refresh, 0: they do not
    void (*size)(int* w, int* h);                // framebuffer size after opening
    double (*refreshrate)();                     // frames per second of the window's screen; 0 unknown
};

extern const WindowBackend glfwbackend;
