// Window pixels through XGetImage.
#include "tests/viewer/xgrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// Copies window pixels into a plain Image; opening the display installs this process-wide handler,
// since Xlib's default one would exit on a failed request.
int ignoreerrors(Display*, XErrorEvent*) { return 0; }
}

void* xscreen_open()
{
    Display* d = XOpenDisplay(nullptr);
    if (d)
        XSetErrorHandler(ignoreerrors); // a window gone meanwhile gives an empty image
    return d;
}

void xscreen_close(void* display) { XCloseDisplay((Display*)display); }

Image xscreen_grab(void* display, unsigned long window, int w, int h)
{
    Image img;
    XImage* xi = XGetImage((Display*)display, (Window)window, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    // The returned image keeps w and h at 0 and px empty, so callers must check before at().
    if (!xi)
        return img;
    img.w = w, img.h = h;
    img.px.resize((size_t)w * h);
    // XGetPixel handles the image's byte order and row padding.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            img.px[(size_t)y * w + x] = (int)(XGetPixel(xi, x, y) & 0xFFFFFF);
    XDestroyImage(xi);
    return img;
}
