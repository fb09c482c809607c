// The parameter map's selection, browsing and layout.
#include "viewer/parammap.h"

#include <cmath>

// Steps through a list of scores by index and computes layout numbers for parameter vectors. The
// functions share no state: the current index is passed in and the new one returned.
// parammap_best, parammap_down and parammap_up land on the latest of equal scores, and
// parammap_browse reaches the other ties.
int parammap_best(const std::vector<double>& scores)
{
    int best = -1;
    for (size_t i = 0; i < scores.size(); i++)
        if (best < 0 || scores[i] >= scores[(size_t)best])
            best = (int)i;
    return best;
}

int parammap_down(const std::vector<double>& scores, int current)
{
    if (current < 0 || current >= (int)scores.size())
        return current;
    double s = scores[(size_t)current];
    int found = current;
    // found == current means no candidate yet, since current itself can't pass the strict test.
    // Scores {5, 3, 4, 4} from index 0 move found to 1, 2, then 3.
    for (size_t i = 0; i < scores.size(); i++)
        if (scores[i] < s && (found == current || scores[i] >= scores[(size_t)found]))
            found = (int)i;
    return found;
}

int parammap_up(const std::vector<double>& scores, int current)
{
    if (current < 0 || current >= (int)scores.size())
        return current;
    double s = scores[(size_t)current];
    int found = current;
    for (size_t i = 0; i < scores.size(); i++)
        if (scores[i] > s && (found == current || scores[i] <= scores[(size_t)found]))
            found = (int)i;
    return found;
}

int parammap_browse(const std::vector<double>& scores, int current, int step)
{
    int n = (int)scores.size();
    if (current < 0 || current >= n)
        return current;
    for (int k = 1; k < n; k++) {
        // Adding n before the second % keeps backward steps in range: with n 5, current 0, step -1
        // and k 1, -1 becomes 4.
        int i = ((current + step * k) % n + n) % n;
        if (scores[(size_t)i] == scores[(size_t)current])
            return i;
    }
    return current;
}

double parammap_zoom(int mousex, int W)
{
    double half = W / 2.0;
    return pow((double)(W / 10), (mousex - half) / (half > 0 ? half : 1));
}

void parammap_place(const std::vector<int>& v, const std::vector<double>& centre, double* X, double* Y)
{
    size_t m = centre.size();
    double x = 0, y = 0, dd = 0;
    for (size_t k = 0; k < m && k < v.size(); k++) {
        double d = v[k] - centre[k], theta = 2 * M_PI * (double)k / (double)m;
        x += d * sin(theta);
        y += d * cos(theta);
        dd += d * d;
    }
    // Opposite parameters partly cancel, so the sum is stretched back: differences {3, 0, 1, 0}
    // sum to y = 2, scaled to sqrt(10). A zero sum has no direction and stays 0.
    if (dd > 0 && x * x + y * y > 0) {
        double f = sqrt(dd / (x * x + y * y));
        x *= f, y *= f;
    }
    *X = x, *Y = y;
}

int parammap_differences(const std::vector<int>& a, const std::vector<int>& b)
{
    int n = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); k++)
        n += a[k] != b[k];
    return n;
}
