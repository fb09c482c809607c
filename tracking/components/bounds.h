// Small helpers that the components share while they read their cells and set
// their bounding boxes.
#pragma once
#include "lattice/cell.h"

#include <cmath>

// Grows the cell's bounding box (global m) to hold the point.
inline void Cell_growbox(Cell* cell, Vec p)
{
    const double v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; k++) {
        if (v[k] < cell->rt.boxmin[k])
            cell->rt.boxmin[k] = v[k];
        if (v[k] > cell->rt.boxmax[k])
            cell->rt.boxmax[k] = v[k];
    }
}

// An attribute value truncated toward zero to an int; values beyond the int range
// (and NaN, which gives 0) are held at its ends rather than overflowing.
inline int truncint(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return (int)v;
}
