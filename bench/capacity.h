// The machine's own capacity for tracking, measured in the same run as the
// threaded figures: k copies of a single-thread run, each in its own process so
// that nothing is shared, started together and left to run free on k cores. Their
// summed rate is what k cores of this machine give right now (other work on a
// shared machine included), the yardstick of the parallel efficiency.
#pragma once
#include "platform/clock.h"
#include "tracking/lanes.h"
#include "tracking/simulation.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Advances sim by steps time steps in blocks of block steps, as the console client
// does; returns the particle-timesteps done (records in the active region at each
// block's start times its steps).
inline double runblocks(Simulation* sim, int steps, int block, bool threads)
{
    double pts = 0;
    for (int i = 0; i < steps; i += block) {
        const double active = (double)sim->particles.activeend;
        pts += active * Simulation_advance_block(sim, true, STEP_NORMAL, threads, block);
    }
    return pts;
}

// Sum over k processes of pts / seconds, where each process first calls prepare()
// (not timed) and then run(), which returns the particle-timesteps it did and sets
// the seconds they took. 0 when a process could not be started.
inline double freecapacity(int k, const std::function<void()>& prepare, const std::function<double(double*)>& run)
{
    struct Child {
        pid_t pid;
        int ready, go, result;
    };
    std::vector<Child> children;
    for (int i = 0; i < k; i++) {
        int ready[2], go[2], result[2];
        if (pipe(ready) != 0 || pipe(go) != 0 || pipe(result) != 0)
            break;
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            close(result[0]);
            prepare();
            char c = 1;
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(1);
            double secs = 0, out[2];
            out[0] = run(&secs);
            out[1] = secs;
            _exit(write(result[1], out, sizeof out) == (ssize_t)sizeof out ? 0 : 1);
        }
        close(ready[1]);
        close(go[0]);
        close(result[1]);
        if (pid < 0) {
            close(ready[0]);
            close(go[1]);
            close(result[0]);
            break;
        }
        children.push_back(Child{pid, ready[0], go[1], result[0]});
    }
    char c = 0;
    for (const Child& ch : children) // all built before any starts
        if (read(ch.ready, &c, 1) != 1)
            c = 0;
    for (const Child& ch : children) {
        c = 1;
        if (write(ch.go, &c, 1) != 1)
            c = 0;
    }
    double rate = 0;
    bool all = (int)children.size() == k;
    for (const Child& ch : children) {
        double out[2] = {0, 0};
        if (read(ch.result, out, sizeof out) == (ssize_t)sizeof out && out[1] > 0)
            rate += out[0] / out[1];
        else
            all = false;
        close(ch.ready);
        close(ch.go);
        close(ch.result);
        waitpid(ch.pid, nullptr, 0);
    }
    return all ? rate : 0;
}

// The capacity of k cores for blocked runs: k processes, each preparing sim
// (not timed) and then advancing it by steps time steps in blocks of block steps
// on one thread.
inline double freeblockcapacity(int k, Simulation* sim, const std::function<void()>& prepare, int steps, int block)
{
    return freecapacity(k, prepare, [&](double* secs) {
        double start = platform_seconds(), pts = runblocks(sim, steps, block, false);
        *secs = platform_seconds() - start;
        return pts;
    });
}

// The paths of the time step to compare on one thread: the scalar path (bit 0),
// then the lane kernel with each instruction set the processor has.
struct LanePath {
    std::string name;
    int64_t bit;
};
inline std::vector<LanePath> lanepaths()
{
    std::vector<LanePath> paths{{"scalar", 0}};
    int64_t bits[16];
    const char* names[16];
    int n = lanes_targets(bits, names, 16);
    for (int i = 0; i < n; i++)
        paths.push_back({names[i], bits[i]});
    return paths;
}
// Puts the time step on a path (bit 0: scalar), or back on the widest (-1).
inline void uselanepath(int64_t bit)
{
    lanes_force(bit > 0 ? bit : 0);
    if (bit == 0)
        lanesoff = true;
}
// Prints the paths' rates side by side: ns per particle-step, M particle-steps
// per second on one core, and the gain over the scalar path.
inline void printlanepaths(const char* what, const std::vector<LanePath>& paths, const std::vector<double>& rates)
{
    printf("%s, one core:", what);
    for (size_t i = 0; i < paths.size() && i < rates.size(); i++)
        if (rates[i] > 0)
            printf("   %s %.0f ns/step %.2f M steps/s (x%.2f)", paths[i].name.c_str(), 1e9 / rates[i], rates[i] / 1e6,
                   rates[0] > 0 ? rates[i] / rates[0] : 0.0);
    printf("\n");
}

// The parallel efficiency at each thread count. On a shared machine the load
// changes from one second to the next, so a threaded run and the capacity it is
// judged against are measured one right after the other, in rounds, and the
// best of each over the rounds is kept (a run can only be slowed by other work,
// never sped up).
struct Efficiency {
    int threads = 0;
    double rate = 0, capacity = 0; // particle-timesteps per second: threaded, free on as many cores
};
inline std::vector<Efficiency> measureefficiency(const std::vector<int>& counts, int rounds,
                                                 const std::function<double(int)>& threaded,
                                                 const std::function<double(int)>& freecores)
{
    std::vector<Efficiency> out;
    for (int threads : counts) {
        Efficiency e;
        e.threads = threads;
        for (int r = 0; r < rounds; r++) {
            e.rate = std::max(e.rate, threaded(threads));
            e.capacity = std::max(e.capacity, freecores(threads));
        }
        out.push_back(e);
    }
    return out;
}
// Per core: the threaded rate, the capacity and the efficiency against it, and
// against n times the rate on one thread; then whether any thread count was
// slower in total than a smaller one.
inline void printefficiency(const char* what, const std::vector<Efficiency>& table, int rounds)
{
    double load[1] = {0};
    if (getloadavg(load, 1) != 1)
        load[0] = -1;
    printf("\n%s, parallel efficiency (best of %d interleaved rounds, load average %.1f):\n", what, rounds, load[0]);
    double one = 0, best = 0;
    int slower = 0;
    for (const Efficiency& e : table) {
        if (e.threads == 1)
            one = e.rate;
        printf("  %2d threads %6.3g/s per core   capacity %6.3g/s per core   efficiency %3.0f%% of the capacity", e.threads,
               e.rate / e.threads, e.capacity / e.threads, e.capacity > 0 ? 100 * e.rate / e.capacity : 0.0);
        if (one > 0)
            printf("   %3.0f%% of %d x 1 thread", 100 * e.rate / (e.threads * one), e.threads);
        printf("\n");
        if (e.rate < best)
            slower = e.threads;
        best = std::max(best, e.rate);
    }
    if (slower)
        printf("  %d threads were slower in total than fewer threads\n", slower);
    else
        printf("  no thread count was slower in total than a smaller one\n");
}
