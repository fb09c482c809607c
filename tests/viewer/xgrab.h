// Window pixels from the X server, kept apart from the tests (the X headers' macros
// clash with GoogleTest).
#pragma once
#include <cstddef>
#include <vector>

struct Image {
    int w = 0, h = 0;
    std::vector<int> px; // 0xRRGGBB, rows from the top
    int at(int x, int y) const { return px[(size_t)y * w + x]; }
};

// The X display of $DISPLAY (an opaque handle), or null.
void* xscreen_open();
void xscreen_close(void* display);
// The window's top-left w x h pixels (empty image on failure).
Image xscreen_grab(void* display, unsigned long window, int w, int h);
