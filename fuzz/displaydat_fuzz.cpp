// Fuzzes the display settings file "display.dat": any bytes decoded as the settings
// block, then what a frame does with an accepted camera (window fields, projection,
// points projected, one frame of camera motion) and the block written again.
#include "core/messages.h"
#include "display/camera.h"
#include "display/simdisplay.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    displaymode = 2;
    resetdisplay(800, 600);
    if (!displaysettings_decode(data, size))
        return 0;
    camerasetwindow(800, 600);
    cameraapply();
    double m[16];
    cameraprojection(camera, m);
    static const double points[][3] = {{0, 0, 0}, {0.1, -0.2, 3}, {-5, 5, -5}};
    volatile double sink = m[0];
    for (const double* q : points) {
        double sx, sy;
        viewproject(q, &sx, &sy);
        sink = sink + sx + sy + viewdepth(q);
    }
    (void)sink;
    cameramove(1);
    uint8_t again[DISPLAY_FILE_BYTES];
    displaysettings_encode(again);
    return 0;
}
