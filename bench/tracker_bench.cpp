// Particle-timesteps per second of the real time step, on one thread and on all
// cores, for a straight drift channel, a channel of uniform-field cells and a
// channel of solenoids, each with a beam of 10,000 muons, and a capture channel
// (solenoids tapering from 5 T to 2 T, 10,000 pions of 100-300 MeV/c with wide
// angles, decays on, some lost on the coils); beside them the bare
// RK4 of the same particles in the same summed fields (no store, no intercepts,
// no bookkeeping). The time step runs in blocks of BLOCK steps. At the end, per
// channel and thread count: the rate per core; the efficiency against n times the
// rate on one thread and by processor time of all threads (the work the split
// adds: spinning and waking; not the serial part, while the workers sleep). Then,
// on the solenoid and capture channels, the parallel efficiency against the
// machine's capacity on as many cores, measured in the same run right beside each
// threaded run (that many single-thread runs free in separate processes, each
// with its share of the beam).
#include "bench/capacity.h"
#include "tests/tracking/testmachine.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "tracking/beamline.h"
#include "tracking/decay.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace {

enum Channel { DRIFT = 0, FIELD = 1, SOLENOIDS = 2, CAPTURE = 3 };
const char* const channelnames[] = {"drift", "uniform field", "solenoids", "capture"};
constexpr int BEAM = 10000;
constexpr int STEPS = 200;
constexpr int BLOCK = 50;
constexpr int EFFSTEPS = 1000, EFFBLOCK = 200, ROUNDS = 3;

// Rates measured, by channel and thread count (0 = the bare loop): per second of
// wall time and per second of processor time of all the process's threads.
std::map<std::pair<int, int>, double> rates, cpurates;
// Share of the workers' time (threads x wall time) spent runnable but waiting for
// a processor, by channel and thread count.
std::map<std::pair<int, int>, double> queued;
// Share of all processors' time (cores x wall time) the host took away, likewise.
std::map<std::pair<int, int>, double> stolen;

// Seconds the process's threads have spent runnable without a processor (the
// scheduler's run delay, /proc/self/task/*/schedstat); 0 where not available.
double rundelay()
{
    double total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/schedstat";
        if (FILE* f = fopen(path.c_str(), "r")) {
            unsigned long long run = 0, wait = 0;
            if (fscanf(f, "%llu %llu", &run, &wait) == 2)
                total += 1e-9 * (double)wait;
            fclose(f);
        }
    }
    closedir(d);
    return total;
}

// Seconds the hypervisor kept this machine's processors from running while they
// had work (the steal column of /proc/stat, summed over processors); 0 where not
// available. On a virtual machine whose host is busy, a step on all cores waits
// for the processor the host gave away last.
double stealseconds()
{
    FILE* f = fopen("/proc/stat", "r");
    if (!f)
        return 0;
    unsigned long long v[8] = {0};
    int n = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                   &v[7]);
    fclose(f);
    const long hz = sysconf(_SC_CLK_TCK);
    return n == 8 && hz > 0 ? (double)v[7] / (double)hz : 0;
}

// Processor seconds used by all threads of the process so far.
double cpuseconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + 1e-6 * (double)u.ru_utime.tv_usec + (double)u.ru_stime.tv_sec +
           1e-6 * (double)u.ru_stime.tv_usec;
}

CellPtr makechannel(Simulation* sim, int channel, int beam = BEAM)
{
    Simulation_setdefaults(sim);
    sim->runseed = 1;
    sim->decays_off = 1;
    if (channel == SOLENOIDS) {
        CellPtr m = testmachine_solenoids(sim, 40, 2.0, 2.0);
        testmachine_beam(sim, beam, 200, 0.2);
        return m;
    }
    if (channel == CAPTURE) {
        sim->decays_off = 0;
        CellPtr m = testmachine_solenoids(sim, 20, 5.0, 2.0);
        testmachine_capturebeam(sim, beam);
        return m;
    }
    CellPtr m = testmachine_channel(sim, 60, 1.0, 0.5, 0);
    if (channel == FIELD)
        for (Cell* c : m->children)
            testmachine_setfield(c, 0.01, -0.02, 1.5);
    testmachine_beam(sim, beam, 200, 0.2);
    return m;
}

// pts: particle-timesteps done (records in the active region summed over the steps).
void report(benchmark::State& state, int channel, int threads, double pts)
{
    double rate = pts / std::max(1e-12, state.counters["secs"].value);
    state.counters["pts/s"] = rate;
    state.counters.erase("secs");
    rates[{channel, threads}] = rate;
    if (state.counters.count("cpu")) {
        cpurates[{channel, threads}] = pts / std::max(1e-12, state.counters["cpu"].value);
        state.counters.erase("cpu");
    }
}

// What the timed runs of a channel took: wall, processor, waiting-for-a-processor
// and host-stolen seconds, and the particle-timesteps done.
struct Timed {
    double seconds = 0, cpu = 0, delay = 0, steal = 0, pts = 0;
    double rate() const { return pts / std::max(1e-12, seconds); }
};

// One blocked run of a fresh channel on the given threads, timed without the
// set-up; a run of a channel that loses nothing and loses particles is an error
// (the message is set).
Timed timedrun(int channel, int threads, int steps, int block, std::string* error)
{
    Timed t;
    Simulation sim;
    CellPtr m = makechannel(&sim, channel);
    threadcount = threads;
    double start = platform_seconds(), cpustart = cpuseconds(), delaystart = rundelay(), stealstart = stealseconds();
    t.pts = runblocks(&sim, steps, block, true);
    t.seconds = platform_seconds() - start;
    t.cpu = cpuseconds() - cpustart;
    t.delay = rundelay() - delaystart;
    t.steal = stealseconds() - stealstart;
    threadcount = 1;
    if (channel != CAPTURE && sim.particles.activeend != (size_t)BEAM)
        *error = "particles were lost";
    return t;
}

// Blocked runs of the channel, summed over the benchmark's iterations.
Timed timedruns(benchmark::State& state, int channel, int threads)
{
    Timed t;
    for (auto _ : state) {
        std::string error;
        Timed one = timedrun(channel, threads, STEPS, BLOCK, &error);
        if (!error.empty())
            state.SkipWithError(error.c_str());
        state.SetIterationTime(one.seconds);
        t.seconds += one.seconds;
        t.cpu += one.cpu;
        t.delay += one.delay;
        t.steal += one.steal;
        t.pts += one.pts;
    }
    return t;
}

void BM_TimeStep(benchmark::State& state)
{
    const int channel = (int)state.range(0);
    const int threads = state.range(1) > 0 ? (int)state.range(1) : platform_processorcount();
    Timed t = timedruns(state, channel, threads);
    state.counters["secs"] = t.seconds;
    state.counters["cpu"] = t.cpu;
    queued[{channel, threads}] = t.delay / std::max(1e-12, threads * t.seconds);
    stolen[{channel, threads}] = t.steal / std::max(1e-12, platform_processorcount() * t.seconds);
    report(state, channel, threads, t.pts);
    state.SetLabel(std::string(channelnames[channel]) + ", " + std::to_string(threads) + " thread(s)");
}

// The chunk size on all cores, solenoid channel: the rate with chunks of
// range(0) particles (0: the size the tracker chooses).
void BM_ChunkSize(benchmark::State& state)
{
    const int threads = platform_processorcount();
    chunkparticles = (int)state.range(0);
    state.counters["pts/s"] = timedruns(state, SOLENOIDS, threads).rate();
    chunkparticles = 0;
    state.SetLabel("solenoids, " + std::to_string(threads) + " threads, chunks of " +
                   (state.range(0) > 0 ? std::to_string(state.range(0)) : std::string("the chosen size")));
}

// One thread on a lane path (scalar, or an instruction set of the lane kernel).
std::map<int, std::vector<double>> pathrates; // by channel, in the order of lanepaths()
void BM_LanePath(benchmark::State& state, int channel, size_t path, int64_t bit)
{
    uselanepath(bit);
    const double rate = timedruns(state, channel, 1).rate();
    uselanepath(-1);
    std::vector<double>& r = pathrates[channel];
    r.resize(std::max(r.size(), path + 1));
    r[path] = rate;
    state.counters["pts/s"] = rate;
}

// The bare loop: every particle's RK4 over dt in the summed fields of its nearby list.
void BM_BareRK4(benchmark::State& state)
{
    const int channel = (int)state.range(0);
    double seconds = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Simulation sim;
        CellPtr m = makechannel(&sim, channel);
        std::vector<Particle>& beam = sim.particles.records;
        state.ResumeTiming();
        double start = platform_seconds(), t = 0;
        for (int i = 0; i < STEPS; i++) {
            for (Particle& p : beam)
                Particle_rk4(&p, Particle_nearbylist(&p), t, sim.dt);
            t += sim.dt;
        }
        seconds += platform_seconds() - start;
        steps += (double)STEPS * (double)beam.size();
        benchmark::DoNotOptimize(beam.data());
    }
    state.counters["secs"] = seconds;
    report(state, channel, 0, steps);
    state.SetLabel(std::string(channelnames[channel]) + ", bare RK4");
}

} // namespace

BENCHMARK(BM_BareRK4)->Args({DRIFT})->Args({FIELD})->Args({SOLENOIDS})->Args({CAPTURE})->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeStep)
    ->ArgsProduct({{DRIFT, FIELD, SOLENOIDS, CAPTURE}, {1, 2, 4, 8, 0}})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkSize)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // "--lanes": only the one-core tables of the scalar path and the lanes (with
    // --benchmark_filter=LanePath, only their runs)
    const bool lanesonly = argc > 1 && std::string(argv[1]) == "--lanes";
    const std::vector<LanePath> paths = lanepaths();
    for (int c : {SOLENOIDS, CAPTURE})
        for (size_t i = 0; i < paths.size(); i++)
            benchmark::RegisterBenchmark(("BM_LanePath/" + std::string(channelnames[c]) + "/" + paths[i].name).c_str(),
                                         BM_LanePath, c, i, paths[i].bit)
                ->Iterations(2)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (lanesonly) {
        for (int c : {SOLENOIDS, CAPTURE})
            if (pathrates.count(c))
                printlanepaths(channelnames[c], paths, pathrates[c]);
        return 0;
    }
    const int cores = platform_processorcount();
    double load[1] = {0};
    if (getloadavg(load, 1) != 1)
        load[0] = -1;
    printf("\nParticle-timesteps per second, beam of %d particles, %d steps per run, %d cores, load average %.1f:\n",
           BEAM, STEPS, cores, load[0]);
    for (int c = DRIFT; c <= CAPTURE; c++) {
        auto get = [&](int threads) {
            auto it = rates.find({c, threads});
            return it == rates.end() ? 0.0 : it->second;
        };
        double bare = get(0), one = get(1);
        if (one <= 0)
            continue;
        printf("  %-14s bare RK4 %.3g/s   step on 1 thread %.3g/s (%.0f%% of bare)\n", channelnames[c], bare, one,
               bare > 0 ? 100 * one / bare : 0);
        std::vector<int> counts{1, 2, 4, 8};
        if (cores != 1 && cores != 2 && cores != 4 && cores != 8)
            counts.push_back(cores);
        for (int threads : counts) {
            if (get(threads) <= 0)
                continue;
            printf("  %-14s %2d threads %.3g/s per core", "", threads, get(threads) / threads);
            printf("   %.0f%% of %d x 1 thread   per processor second %.0f%%   waiting for a processor %.0f%%   "
                   "taken by the host %.0f%%\n",
                   100 * get(threads) / (threads * one), threads,
                   cpurates[{c, 1}] > 0 ? 100 * cpurates[{c, threads}] / cpurates[{c, 1}] : 0.0,
                   100 * queued[{c, threads}], 100 * stolen[{c, threads}]);
        }
    }
    // The parallel efficiency, in longer runs and blocks of about the 20 ms the
    // console client gives a block on all cores.
    std::vector<int> counts{1, 2, 4, 8};
    if (cores > 8)
        counts.push_back(cores);
    for (int c : {SOLENOIDS, CAPTURE}) {
        std::string error;
        const auto table = measureefficiency(
            counts, ROUNDS, [&](int threads) { return timedrun(c, threads, EFFSTEPS, EFFBLOCK, &error).rate(); },
            [&](int k) {
                Simulation sim;
                CellPtr m;
                return freeblockcapacity(
                    k, &sim, [&] { m = makechannel(&sim, c, std::max(1, BEAM / k)); }, EFFSTEPS, EFFBLOCK);
            });
        printefficiency((std::string(channelnames[c]) + " channel, " + std::to_string(EFFSTEPS) + " steps in blocks of " +
                         std::to_string(EFFBLOCK)).c_str(),
                        table, ROUNDS);
        if (!error.empty())
            printf("  error: %s\n", error.c_str());
    }
    printf("\nThe time step on the scalar path and in lanes with each instruction set:\n");
    for (int c : {SOLENOIDS, CAPTURE})
        if (pathrates.count(c))
            printlanepaths(channelnames[c], paths, pathrates[c]);
    return 0;
}
