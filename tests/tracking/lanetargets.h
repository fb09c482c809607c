// Tests over every instruction set: the kernels built with Highway run each one
// the processor has, forced in turn.
#pragma once
#include "tracking/lanes.h"

#include <gtest/gtest.h>

#include <cstdint>

// Runs body() once with each instruction set forced (its name traced on a
// failure), then gives the kernels back the widest.
template <class Body> void foreachlanetarget(Body body)
{
    int64_t bits[16];
    const char* names[16];
    const int targets = lanes_targets(bits, names, 16);
    for (int target = 0; target < targets; target++) {
        SCOPED_TRACE(names[target]);
        lanes_force(bits[target]);
        body();
    }
    lanes_force(0);
}
