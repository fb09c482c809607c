// The run loop's arithmetic: CPU throttle, steps per frame and the status line.
#include "client/runloop.h"

#include <gtest/gtest.h>

namespace {

TEST(RunLoop, ThrottleSleepsInProportionToComputeTime)
{
    struct {
        double d;
        int throttle;
        int ms;
    } cases[] = {
        {1.0, 50, 1000},   // computes 1 s, idles 1 s
        {0.01, 50, -1},    // too soon: nothing happens, the throttle point stays
        {0.0199, 50, -1},
        {0.02, 50, 20},
        {6.0, 50, 0},      // after a long gap: no sleep, point moves
        {5.0, 50, 0},
        {4.0, 50, 4000},
        {1.0, 25, 3000},
        {0.5, 99, 5},      // 0.5 / 99 s = 5.05 ms, truncated
        {2.0, 1, 198000},
    };
    for (auto& c : cases)
        EXPECT_EQ(throttlesleepms(c.d, c.throttle), c.ms) << c.d << " s at " << c.throttle << "%";
}

TEST(RunLoop, StepsPerFrameAimAtATenthOfThreeSecondsAndAtMostDouble)
{
    struct {
        int spf;
        double steptime;
        int next;
    } cases[] = {
        {1, 0.001, 2},     // fast steps: doubles, no more
        {64, 0.001, 128},
        {100, 0.3, 100},   // on target
        {8, 0.6, 4},       // too slow: halves
        {1, 10.0, 1},      // never below one
        {10, 0.0, 20},
    };
    for (auto& c : cases)
        EXPECT_EQ(nextstepsperframe(c.spf, c.steptime), c.next) << c.spf << " steps in " << c.steptime << " s";
}

TEST(RunLoop, BlocksAimAtTheirShareOfASecondAndAtMostDouble)
{
    struct {
        int steps;
        double seconds;
        int next;
    } cases[] = {
        {1, 1e-5, 2}, {300, 0.02, 300}, {300, 0.04, 150}, {5, 10.0, 1}, {1000000, 0.0, 1000000},
    };
    for (auto& c : cases)
        EXPECT_EQ(nextblocksteps(c.steps, c.seconds), c.next) << c.steps << " steps in " << c.seconds << " s";
}

TEST(RunLoop, StatusLine)
{
    EXPECT_EQ(statusline(1.234e-9, 5, 10, 3.26), "\rt = 1.23ns (5/10 particles) 3.3 Mpts");
    EXPECT_EQ(statusline(0, 0, 0, 0), "\rt = 0.00ns (0/0 particles) 0.0 Mpts");
}

} // namespace

#include "client/runsave.h"
#include "core/files.h"
#include "tests/results/tempfolder.h"
#include "tests/tracking/testmachine.h"

namespace {

// The auto-save step steps the run on to the next refresh of the nearby lists
// before it saves (a restore refills every list), and does not save a run that
// ended on the way.
class RunSave : public TempFolder {};

TEST_F(RunSave, SavesJustAfterARefreshOfTheNearbyLists)
{
    RunSettings s;
    s.autosavefile = "auto.sav";
    Settings cfg;
    cfg.autosaveinterval = 1000;
    RunSimulation sim;
    CellPtr m = testmachine_channel(&sim.run, 4, 1.0, 0.5, 0.2);
    testmachine_beam(&sim.run, 20, 200, 0.1);
    sim.run.t_max = 1;
    RunSimulation_refresh(&sim);
    RecheckQueue queue;
    Genome genome;
    Genome_init(&genome);
    for (int k = 0; k < 13; k++)
        RunSimulation_advance(&sim);
    runstart = seconds();
    autosaverun(&s, &cfg, &sim, &queue, &genome, false); // the interval has not passed
    EXPECT_EQ(sim.run.steps, 13u);
    EXPECT_FALSE(platform_isfile("auto.sav"));
    autosaverun(&s, &cfg, &sim, &queue, &genome, true); // a quit: steps 13 .. 20, the last refreshes
    EXPECT_EQ(sim.run.steps, 21u);
    EXPECT_TRUE(platform_isfile("auto.sav"));
    autosaverun(&s, &cfg, &sim, &queue, &genome, true); // already there: no step
    EXPECT_EQ(sim.run.steps, 21u);

    // Due by the interval, the run reaches its end first: recorded, not saved.
    platform_removefile("auto.sav");
    RunSimulation_advance(&sim);
    sim.run.t_max = sim.tmax = sim.run.t + 2.5 * sim.run.dt;
    runstart = seconds() - 2000;
    stopcode = 0;
    autosaverun(&s, &cfg, &sim, &queue, &genome, false);
    EXPECT_EQ(sim.run.steps, 25u);
    EXPECT_EQ(stopcode, 1);
    EXPECT_FALSE(platform_isfile("auto.sav"));
    stopcode = 0;
    sim.run.machine = nullptr; // the test owns it
}

} // namespace
