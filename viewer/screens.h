// The viewer's screens: the histogram screen (the main screen) and the sub-screens it
// opens: history (H), scatter (A) and parameter map (M). Each frame polls the window,
// handles keys, draws (only when a GL window is open) and ends the frame.
#pragma once
#include "viewer/data.h"

// Longest wait of an idle screen for input (s): the histogram's arrow blinks at 100 ms.
constexpr double VIEWER_IDLEWAIT = 0.1;
// The scatter's arrow keys turn it by this many radians per second.
constexpr double SCATTER_ARROWRATE = 0.02 * 60;

struct HistogramScreen {
    ViewerData* data = nullptr;
    Histogram histogram;
};

// Binning of the shown results (after any change of file, optimisation or flag).
void HistogramScreen_rebin(HistogramScreen* s);
// One frame: 1 when the program is to end (a quit from the poll, Q or Escape held).
int HistogramScreen_frame(HistogramScreen* s);
// Draws the screen for the current mouse position (its texts laid out so that none
// overlaps another), without polling or swapping.
void HistogramScreen_draw(HistogramScreen* s);
// Draws one frame of the history screen (its labels kept apart).
void HistoryScreen_draw(const History& h);

// One point marker inside a GL_POINTS batch: size 0 one pixel, 1 a 5-pixel plus,
// 2 a 3 x 3 block, 3 a plus with arms of 2 pixels.
void pointmarker(double x, double y, int size, int colour);

// Sub-screens: each runs its own frame loop and returns when it ends.
void historyscreen(const std::vector<const Result*>& shown);
void scatterscreen(const std::vector<const Result*>& shown);
void mapscreen(const std::vector<const Result*>& shown);
