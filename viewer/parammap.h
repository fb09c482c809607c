// The parameter map's numbers: the result chosen on entry, browsing by score, the
// layout of a parameter vector around the centre, zoom and differences. Nothing here draws.
#pragma once
#include <vector>

// Highest score; among equal scores the latest. -1 with no scores.
int parammap_best(const std::vector<double>& scores);
// Highest score below the current one (the latest among equals); the current one when none is lower.
int parammap_down(const std::vector<double>& scores, int current);
// Lowest score above the current one (the latest among equals); the current one when none is higher.
int parammap_up(const std::vector<double>& scores, int current);
// The previous (step -1) or next (+1) result with exactly the current score, cyclically in file order.
int parammap_browse(const std::vector<double>& scores, int current, int step);
// Zoom for a mouse position: (W div 10)^((mousex - W/2) / (W/2)).
double parammap_zoom(int mousex, int W);
// Offset (X, Y) of a parameter vector from the centre: parameter k along the angle
// 2 pi k / m, scaled so that its length is the true distance.
void parammap_place(const std::vector<int>& v, const std::vector<double>& centre, double* X, double* Y);
// Number of parameters in which two vectors differ.
int parammap_differences(const std::vector<int>& a, const std::vector<int>& b);
