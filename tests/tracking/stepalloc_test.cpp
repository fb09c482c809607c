// The time step is the hot path: once the worker pool, the per-worker lists and
// the particles' nearby lists have grown to the beam, a step allocates nothing,
// on one thread or on several. Every allocation of this program is counted.
#include "tests/tracking/testmachine.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n ? n : 1);
    if (!p)
        std::abort();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(StepAllocations, NoneOnceWarm)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Simulation sim;
        Simulation_setdefaults(&sim);
        sim.runseed = 3;
        CellPtr m = testmachine_channel(&sim, 30, 1.0, 0.5, 0);
        for (Cell* c : m->children)
            testmachine_setfield(c, 0.01, -0.02, 1.5);
        testmachine_beam(&sim, 2000, 200, 0.2);
        threadcount = threads;
        particlesperthread = 100;
        // Warm: the pool starts, the lists and nearby lists grow, the grid refresh runs.
        for (int i = 0; i < 3 * sim.boundsloop + 5; i++)
            Simulation_advance_t(&sim, true, STEP_NORMAL, true);
        const long before = allocations.load();
        for (int i = 0; i < 2 * sim.boundsloop + 10; i++)
            Simulation_advance_t(&sim, true, STEP_NORMAL, true);
        EXPECT_EQ(allocations.load() - before, 0);
        EXPECT_EQ(sim.particles.activeend, 2000u) << "the beam went through untouched";
        sim.particles = ParticleStore{};
    }
    threadcount = 1;
}

} // namespace
