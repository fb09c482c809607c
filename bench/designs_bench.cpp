// Designs per hour: whole tracker runs (build, then every step to the end) of a
// shipped lattice per minute, measured three ways in one run and in interleaved
// rounds, each on fresh processes so that no way inherits another's parsed files:
//   flight  one process with as many runs in flight as cores, each on one worker,
//           built one at a time (as the console client's driver builds them);
//   serial  one process, one run at a time on all cores (graphics mode, "-once");
//   free    as many independent processes, each one run at a time on one thread.
// Each way idle and beside busy loops of its own at normal priority: a quarter,
// half and three quarters of the cores, and three times the cores. A way's rate is
// the sum over its workers of runs completed / time to the last completion (runs
// cut off by the end of the measurement are not counted); a measurement lasts S
// seconds times 1 + busy loops / cores.
//
//   bench_designs [--seconds S] [--rounds R] [--lattice NAME] [--cores K]
//
// On a machine that other work shares, the ratios move with that work: the three
// ways of a round run back to back, and the machine's load is printed beside them.
//
// Then the one long run: the first bred capture design, LONGSTEPS steps from the
// start in blocks of LONGBLOCK (as the console client gives a block on all
// cores), on 1, 2, 4, 8 and all threads, in particle-steps per second against the
// capacity of the cores (as many single-thread processes, each with its share of
// the beam, free at once), idle, beside busy loops on half the cores and beside
// three times as many busy loops as cores; each column's capacity is the mean of
// one measured right before its thread counts and one right after, under the same
// busy loops (both printed: their gap is the drift of other work on the machine).
//
//   bench_designs --part designs | long   only the one table
#include "bench/capacity.h"
#include "core/numbers.h"
#include "lattice/cell.h"
#include "lattice/genome.h"
#include "lattice/latticefile.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "tracking/beamline.h"
#include "tracking/componenttype.h"
#include "tracking/components/sourcefile.h"
#include "tracking/species.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string lattice = "capture";
double measureseconds = 20; // idle; longer beside busy loops

void enterfolder()
{
    fs::path dir = fs::temp_directory_path() / ("zelvar-bench-designs-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::remove(dir / "lattices");
    fs::remove(dir / "datafiles");
    fs::create_directory_symlink(ZELVAR_LATTICES, dir / "lattices");
    fs::create_directory_symlink(ZELVAR_DATAFILES, dir / "datafiles");
    fs::current_path(dir);
    species_build();
    ComponentType_checksizes();
}

// Designs of the capture channel bred by a short search (a random design loses its
// beam within a few hundred steps, a bred one keeps much of it for thousands): the
// runs of a campaign after its start look like these.
const char* const capturedesigns[] = {
    "rodz=337;rodr=960;s1r=167;s1f=055;s1l=463;d1l=422;s2r=643;s2f=843;s2l=209;d2l=108;s3r=455;s3f=345;s3l=822;"
    "d3l=923;s4r=925;s4f=651;s4l=374;d4l=897;s5r=210;s5f=187;s5l=060;d5l=268;s6r=502;s6f=394;s6l=370;d6l=308;"
    "s7r=561;s7f=853;s7l=120;d7l=695;s8r=431;s8f=355;s8l=969;d8l=505;s9r=500;s9f=739;s9l=869;d9l=013;s10r=052;"
    "s10f=304;s10l=864;d10l=734;",
    "rodz=221;rodr=947;s1r=197;s1f=299;s1l=265;d1l=330;s2r=157;s2f=658;s2l=738;d2l=045;s3r=738;s3f=406;s3l=349;"
    "d3l=888;s4r=167;s4f=028;s4l=285;d4l=147;s5r=339;s5f=909;s5l=043;d5l=732;s6r=388;s6f=680;s6l=091;d6l=203;"
    "s7r=215;s7f=561;s7l=786;d7l=250;s8r=632;s8f=397;s8l=270;d8l=780;s9r=510;s9f=844;s9l=831;d9l=176;s10r=362;"
    "s10f=784;s10l=280;d10l=028;",
    "rodz=660;rodr=118;s1r=910;s1f=231;s1l=452;d1l=267;s2r=170;s2f=516;s2l=447;d2l=330;s3r=810;s3f=339;s3l=273;"
    "d3l=876;s4r=398;s4f=949;s4l=919;d4l=382;s5r=725;s5f=963;s5l=236;d5l=862;s6r=335;s6f=479;s6l=323;d6l=056;"
    "s7r=489;s7f=712;s7l=682;d7l=570;s8r=762;s8f=630;s8l=275;d8l=002;s9r=295;s9f=891;s9l=195;d9l=844;s10r=479;"
    "s10f=581;s10l=786;d10l=281;",
};

std::mutex buildlock; // the lattice reader is the driver's: one build at a time

// Builds run j with seed 1000 + j: on the capture channel one of the bred designs,
// on another lattice a random one.
bool build(Simulation* sim, int j, int divisor = 1)
{
    std::lock_guard<std::mutex> l(buildlock);
    Simulation_setdefaults(sim);
    sim->particledivisor = divisor;
    seedrnd(1000u + (unsigned)j);
    Genome g;
    if (lattice == "capture")
        g = Genome_parse(capturedesigns[(size_t)j % std::size(capturedesigns)], false);
    Cell* parameters = nullptr;
    Cell* machine = Lattice_load(lattice.c_str(), &g, false, &parameters);
    const std::string cmdline = "bench -param:seed=" + std::to_string(1000 + j);
    Simulation_buildfrom(sim, machine, parameters, lattice.c_str(), cmdline.c_str(), false, 0);
    Genome_free(&g);
    return sim->machine != nullptr;
}

// Tracks to the end in blocks of about 20 ms; false when the deadline came first.
bool track(Simulation* sim, int threads, double deadline)
{
    sim->tracker.threads = threads;
    int block = 16;
    while (sim->t < sim->t_max && sim->particles.activeend > 0) {
        if (platform_seconds() > deadline)
            return false;
        const double t0 = platform_seconds();
        Simulation_advance_block(sim, true, STEP_NORMAL, true, Simulation_blocksteps(sim, block));
        const double took = platform_seconds() - t0;
        block = std::max(1, std::min(2 * block, (int)(block * 0.02 / (took + 1e-6) + 0.5)));
    }
    return true;
}

struct Tally {
    double runs = 0, seconds = 0;
};

// One worker: designs from next (step apart) until the deadline.
Tally worker(std::atomic<int>* next, int step, int threads, double start, double deadline)
{
    Tally t;
    for (;;) {
        const int j = next->fetch_add(step);
        Simulation sim;
        if (!build(&sim, j)) {
            Simulation_free(&sim);
            break;
        }
        const bool done = track(&sim, threads, deadline);
        Simulation_free(&sim);
        if (!done)
            break;
        t.runs += 1;
        t.seconds = platform_seconds() - start;
    }
    return t;
}

double rate(const std::vector<Tally>& ts)
{
    double r = 0;
    for (const Tally& t : ts)
        if (t.seconds > 0)
            r += 60 * t.runs / t.seconds;
    return r;
}

// Runs fn in a fresh child process and returns the double it writes back.
template <class Fn> pid_t inchild(Fn fn, int* fd)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        // The builds' progress messages are not the benchmark's output.
        if (!freopen("/dev/null", "w", stdout))
            _exit(1);
        double v = fn();
        _exit(write(p[1], &v, sizeof v) == (ssize_t)sizeof v ? 0 : 1);
    }
    close(p[1]);
    *fd = p[0];
    return pid;
}

double collect(pid_t pid, int fd)
{
    double v = 0;
    if (pid < 0 || read(fd, &v, sizeof v) != (ssize_t)sizeof v)
        v = 0;
    if (fd >= 0)
        close(fd);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return v;
}

enum Way { FLIGHT, SERIAL, FREE };

double measure(Way way, int cores, double secs)
{
    if (way == FREE) {
        // As many processes, started together, each its own designs.
        std::vector<std::pair<pid_t, int>> kids;
        const double start = platform_seconds() + 0.5; // all forked before any starts
        for (int i = 0; i < cores; i++) {
            int fd = -1;
            pid_t pid = inchild(
                [&] {
                    while (platform_seconds() < start)
                        usleep(1000);
                    std::atomic<int> next{i};
                    Tally t = worker(&next, cores, 1, start, start + secs);
                    return t.seconds > 0 ? 60 * t.runs / t.seconds : 0.0;
                },
                &fd);
            kids.push_back({pid, fd});
        }
        double sum = 0;
        for (auto& k : kids)
            sum += collect(k.first, k.second);
        return sum;
    }
    int fd = -1;
    pid_t pid = inchild(
        [&] {
            const double start = platform_seconds();
            std::atomic<int> next{0};
            if (way == SERIAL) {
                threadcount = cores;
                return rate({worker(&next, 1, cores, start, start + secs)});
            }
            std::vector<Tally> ts((size_t)cores);
            std::vector<std::thread> th;
            for (int i = 0; i < cores; i++)
                th.emplace_back([&, i] { ts[(size_t)i] = worker(&next, 1, 1, start, start + secs); });
            for (auto& t : th)
                t.join();
            return rate(ts);
        },
        &fd);
    return collect(pid, fd);
}

std::vector<pid_t> busyloops(int n)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            volatile uint64_t x = 0;
            for (;;)
                x = x + 1;
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

void stopall(const std::vector<pid_t>& pids)
{
    for (pid_t p : pids)
        kill(p, SIGKILL);
    for (pid_t p : pids)
        waitpid(p, nullptr, 0);
}

std::string cpumodel()
{
    FILE* f = fopen("/proc/cpuinfo", "r");
    char line[256];
    std::string model = "unknown";
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "model name", 10) == 0) {
            const char* c = strchr(line, ':');
            model = c ? c + 2 : line;
            model.erase(model.find_last_not_of("\n") + 1);
            break;
        }
    if (f)
        fclose(f);
    return model;
}

double loadavg()
{
    double l = -1;
    FILE* f = fopen("/proc/loadavg", "r");
    if (f && fscanf(f, "%lf", &l) != 1)
        l = -1;
    if (f)
        fclose(f);
    return l;
}


constexpr int LONGSTEPS = 1500, LONGBLOCK = 200;

// Particle-steps per second of the long run on threads workers, in a fresh process,
// timed without the build.
double longrate(int threads, int cores)
{
    int fd = -1;
    pid_t pid = inchild(
        [&] {
            Simulation sim;
            build(&sim, 0);
            threadcount = cores;
            sim.tracker.threads = threads;
            const double start = platform_seconds(), pts = runblocks(&sim, LONGSTEPS, LONGBLOCK, true);
            const double seconds = platform_seconds() - start;
            Simulation_free(&sim);
            return pts / std::max(1e-12, seconds);
        },
        &fd);
    return collect(pid, fd);
}

// The capacity of the cores for the long run: as many single-thread processes, each
// with its share of the beam.
double longcapacity(int cores)
{
    Simulation sim;
    fflush(stdout);
    return freeblockcapacity(
        cores, &sim,
        [&] {
            if (!freopen("/dev/null", "w", stdout))
                _exit(1);
            build(&sim, 0, cores);
        },
        LONGSTEPS, LONGBLOCK);
}

void longtable(int cores)
{
    std::vector<int> counts{1, 2, 4, 8};
    if (cores > 8)
        counts.push_back(cores);
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n > cores; }), counts.end());
    const int loads[] = {0, cores / 2, 3 * cores};
    const char* names[] = {"idle", "half the cores busy", "3x cores busy"};
    double capacity[3], capbefore[3], capafter[3], load[3];
    std::vector<std::vector<double>> rates(std::size(loads));
    for (size_t l = 0; l < std::size(loads); l++) {
        std::vector<pid_t> busy = busyloops(loads[l]);
        usleep(200000); // the busy loops running before the measurement
        load[l] = loadavg();
        // Before and after the thread counts: on a shared machine the other work
        // moves, and the two show by how much.
        capbefore[l] = longcapacity(cores);
        for (int n : counts)
            rates[l].push_back(longrate(n, cores));
        capafter[l] = longcapacity(cores);
        capacity[l] = (capbefore[l] + capafter[l]) / 2;
        stopall(busy);
    }
    printf("\none long run (%s, %d steps from the start in blocks of %d), M particle-steps/s "
           "and %% of the capacity of %d cores (as many single-thread processes, each a share of the beam)\n",
           lattice == "capture" ? "capture, a bred design" : lattice.c_str(), LONGSTEPS, LONGBLOCK, cores);
    printf("%-8s", "threads");
    for (size_t l = 0; l < std::size(loads); l++)
        printf(" %22s", names[l]);
    printf("\n");
    for (size_t i = 0; i < counts.size(); i++) {
        printf("%-8d", counts[i]);
        for (size_t l = 0; l < std::size(loads); l++)
            printf(" %13.1f %7.0f%%", rates[l][i] / 1e6, capacity[l] > 0 ? 100 * rates[l][i] / capacity[l] : 0.0);
        printf("\n");
    }
    printf("%-8s", "capacity");
    for (size_t l = 0; l < std::size(loads); l++)
        printf(" %13.1f %8s", capacity[l] / 1e6, "");
    printf("\n%-8s", "(b/a)");
    for (size_t l = 0; l < std::size(loads); l++)
        printf(" %10.1f/%-5.1f %5s", capbefore[l] / 1e6, capafter[l] / 1e6, "");
    printf("\n%-8s", "load");
    for (size_t l = 0; l < std::size(loads); l++)
        printf(" %13.1f %8s", load[l], "");
    printf("\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 1, cores = platform_processorcount();
    std::string part = "all";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds"))
            measureseconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--rounds"))
            rounds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--lattice"))
            lattice = argv[i + 1];
        else if (!strcmp(argv[i], "--cores"))
            cores = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--part"))
            part = argv[i + 1];
    }
    cores = std::max(1, cores);
    enterfolder();
    printf("bench_designs: lattice %s, %d cores (%s), %.0f s per measurement, %d round(s), load %.1f at start\n",
           lattice.c_str(), cores, cpumodel().c_str(), measureseconds, rounds, loadavg());
    if (part != "long") {
        // The build of a run: the first in a process parses the particle file, the
        // next ones take the numbers parsed then.
        int fd = -1;
        double times[4] = {0, 0, 0, 0};
        int tfd[2];
        if (pipe(tfd) == 0) {
            fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) {
                close(tfd[0]);
                if (!freopen("/dev/null", "w", stdout))
                    _exit(1);
                double t[4];
                for (int k = 0; k < 2; k++) {
                    const double t0 = platform_seconds();
                    SourceFile_numbers("datafiles/pions_ta_8gev_piplus.csv");
                    t[k] = platform_seconds() - t0;
                }
                for (int k = 0; k < 2; k++) {
                    Simulation sim;
                    const double t0 = platform_seconds();
                    build(&sim, k);
                    t[2 + k] = platform_seconds() - t0;
                    Simulation_free(&sim);
                }
                _exit(write(tfd[1], t, sizeof t) == (ssize_t)sizeof t ? 0 : 1);
            }
            close(tfd[1]);
            fd = tfd[0];
            if (read(fd, times, sizeof times) != (ssize_t)sizeof times)
                times[0] = times[1] = 0;
            close(fd);
            if (pid > 0)
                waitpid(pid, nullptr, 0);
        }
        printf("pion file: %.1f ms to read and parse, %.3f ms to take the shared numbers; then a build of a run: "
               "%.1f ms the first in a process (scattering tables loaded), %.1f ms the next\n",
               1e3 * times[0], 1e3 * times[1], 1e3 * times[2], 1e3 * times[3]);
    }
    if (part != "long") {
        printf("runs per minute; flight = runs in flight on one worker each, serial = one run at a time on all "
               "cores,\nfree = as many independent single-thread processes (the yardstick)\n");
        printf("%-22s %9s %9s %9s %10s %10s %6s\n", "busy loops", "flight", "serial", "free", "flight/free",
               "serial/free", "load");
    }
    const int loads[] = {0, cores / 4, cores / 2, 3 * cores / 4, 3 * cores};
    const char* names[] = {"idle", "quarter of the cores", "half of the cores", "three quarters", "three times the cores"};
    for (int r = 0; r < rounds && part != "long"; r++)
        for (size_t l = 0; l < std::size(loads); l++) {
            std::vector<pid_t> busy = busyloops(loads[l]);
            // Longer beside more busy loops, so that every worker completes runs.
            const double seconds = measureseconds * (1.0 + (double)loads[l] / cores);
            const double before = loadavg();
            // The order of the ways turns from round to round and load to load.
            double v[3];
            for (int k = 0; k < 3; k++) {
                const Way w = (Way)((k + r + (int)l) % 3);
                v[w] = measure(w, cores, seconds);
            }
            stopall(busy);
            char label[64];
            snprintf(label, sizeof label, "%s (%d)", names[l], loads[l]);
            printf("%-22s %9.1f %9.1f %9.1f %9.0f%% %9.0f%% %6.1f\n", label, v[FLIGHT], v[SERIAL], v[FREE],
                   v[FREE] > 0 ? 100 * v[FLIGHT] / v[FREE] : 0.0, v[FREE] > 0 ? 100 * v[SERIAL] / v[FREE] : 0.0,
                   before);
            fflush(stdout);
        }
    if (part != "designs")
        longtable(cores);
    std::error_code ec;
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(fs::temp_directory_path() / ("zelvar-bench-designs-" + std::to_string(getpid())), ec);
    return 0;
}
