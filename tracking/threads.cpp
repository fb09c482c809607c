// The time step split over workers: the calling thread runs share 0 and waits
// for the others (parked pool threads handed one task per step: a short spin on
// the count of done flags, then a futex wait); new particles, loss tallies and
// progress counts are per worker and merged in worker order after the step, so
// the store evolves the same way whatever the number of workers.
#include "tracking/threads.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "tracking/step.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>

int threadcount = 1;
int particlesperthread = 100;
bool loadbalancing = false;
std::string loadbalancelog;

namespace {

std::vector<double> weights;             // share weights, kept from step to step
std::vector<std::vector<Particle>> newlists; // one new-particle list per configured thread
std::vector<std::vector<LossRecord>> losslists;
std::vector<std::vector<size_t>> holelists; // per worker: records of its share that ended
std::vector<size_t> holes;                  // all of them, ascending, and the new records that ended
std::vector<size_t> bounds;                 // the step's share boundaries
double previouslast = 0;                 // end of the previous step's last worker

struct alignas(64) Task { // one cache line or more each: workers write their own only
    Simulation* sim;
    size_t first, last;
    bool decays;
    int mode;
    bool refresh;
    StepWorker worker;
    std::atomic<bool> done{false};
    uint32_t order = 0; // 1 for the first worker of the step to finish, 2 for the next...
    double start = 0, end = 0;
};

void advanceshare(Task* t)
{
    if (loadbalancing)
        t->start = platform_seconds();
    Simulation_advancerange(t->sim, t->first, t->last, t->decays, t->mode, t->refresh, &t->worker);
    if (loadbalancing)
        t->end = platform_seconds();
}

// Waits while pending() holds: spins for about SPINNS nanoseconds, then blocks on
// the futex of word until it changes from the value last seen. After the first
// YIELDNS of spinning each round of the spin also offers the processor to any
// other runnable thread, so that on a machine with more runnable threads than
// cores the waiter does not keep a worker with work from running; on an idle
// core that costs a system call and nothing else. A waiter that blocked at once
// would pay a wake-up on every step, and on a virtual machine a wake-up of a
// sleeping processor can take longer than a whole step of a small beam.
constexpr int64_t SPINNS = 300000;
constexpr int64_t YIELDNS = 20000;

int64_t nowns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void cpurelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template <class Pending> void spinthenwait(const std::atomic<uint32_t>& word, Pending pending)
{
    const int64_t start = nowns(), until = start + SPINNS, yieldfrom = start + YIELDNS;
    for (int k = 1; pending(); k++) {
        cpurelax();
        if (k % 32 != 0)
            continue;
        const int64_t now = nowns();
        if (now > until) {
            for (uint32_t v = word.load(std::memory_order_acquire); pending(); v = word.load(std::memory_order_acquire))
                word.wait(v, std::memory_order_acquire);
            return;
        }
        if (now > yieldfrom)
            platform_sleepms(0); // yields
    }
}

// The workers beyond the calling thread. Starting threads for every step costs
// more than a step of a small beam takes on many cores, so the workers are
// started once, park between steps (a short spin, then a futex wait) and are
// handed their task of each step. A worker's last acts for its task are its done
// flag and then the step's count of finished workers, whose last increment wakes
// the calling thread.
class Pool {
public:
    ~Pool()
    {
        quit.store(true, std::memory_order_release);
        generation.fetch_add(1, std::memory_order_release);
        generation.notify_all();
        for (auto& w : workers)
            platform_jointhread(&w->thread);
    }
    // Worker i (1..) is running, starting it when needed; false when the system
    // would not start it.
    bool available(int i)
    {
        while ((int)workers.size() < i)
            workers.push_back(std::make_unique<Worker>());
        Worker* w = workers[(size_t)i - 1].get();
        if (!w->thread.started) {
            w->pool = this;
            platform_startthread(&w->thread, run, w);
        }
        return w->thread.started;
    }
    // A step with expect workers beyond the calling thread: the counts start from
    // zero before any task is handed out, since a worker still awake from the last
    // step may take its task and finish before go.
    void begin(uint32_t expect)
    {
        expected = expect;
        finished.store(0, std::memory_order_relaxed);
        signalled.store(0, std::memory_order_relaxed);
    }
    void give(int i, Task* t) { workers[(size_t)i - 1]->task.store(t, std::memory_order_release); }
    // Wakes the workers that were given a task.
    void go()
    {
        generation.fetch_add(1, std::memory_order_release);
        generation.notify_all();
    }
    // The number of workers of this step that have finished so far.
    uint32_t finishedsofar() const { return signalled.load(std::memory_order_acquire); }
    // Waits until every worker of this step has set its done flag.
    void join()
    {
        spinthenwait(signalled, [&] { return signalled.load(std::memory_order_acquire) < expected; });
    }

private:
    struct Worker {
        PlatformThread thread;
        Pool* pool = nullptr;
        std::atomic<Task*> task{nullptr};
    };
    static void run(void* arg)
    {
        Worker* w = (Worker*)arg;
        Pool* pool = w->pool;
        uint32_t seen = 0;
        for (;;) {
            spinthenwait(pool->generation,
                         [&] { return pool->generation.load(std::memory_order_acquire) == seen; });
            if (pool->quit.load(std::memory_order_acquire))
                return;
            seen = pool->generation.load(std::memory_order_acquire);
            Task* t = w->task.exchange(nullptr, std::memory_order_acq_rel);
            if (t) {
                // Read before this worker's count goes up: the calling thread may
                // begin the next step as soon as the count is complete.
                const uint32_t expected = pool->expected;
                advanceshare(t);
                t->order = pool->finished.fetch_add(1, std::memory_order_acq_rel) + 1;
                t->done.store(true, std::memory_order_release);
                if (pool->signalled.fetch_add(1, std::memory_order_acq_rel) + 1 == expected)
                    pool->signalled.notify_one();
            }
        }
    }
    std::vector<std::unique_ptr<Worker>> workers;
    alignas(64) std::atomic<uint32_t> generation{0};
    std::atomic<bool> quit{false};
    uint32_t expected = 0; // written before the step's generation is published
    alignas(64) std::atomic<uint32_t> finished{0};  // finish order
    alignas(64) std::atomic<uint32_t> signalled{0}; // done flags set
};

Pool pool;
std::vector<std::unique_ptr<Task>> steptasks; // the step's tasks, reused from step to step
std::vector<int> notstarted;

void writelog(const std::string& text)
{
    if (loadbalancelog.empty() || !platform_appendfile(loadbalancelog.c_str(), text.data(), text.size()))
        fwrite(text.data(), 1, text.size(), stdout);
}

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0)
        out->append(buf, (size_t)std::min(n, (int)sizeof buf - 1));
}

void timing(const std::vector<std::unique_ptr<Task>>& tasks, int n, bool write)
{
    double first = 1e300, last = -1e300, busy = 0;
    for (int i = 0; i < n; i++) {
        const Task* t = tasks[(size_t)i].get();
        first = std::min(first, t->start);
        last = std::max(last, t->end);
        busy += t->end - t->start;
    }
    if (write) {
        double span = std::max(1e-20, last - first);
        int e = (int)std::floor(std::log10(span)) - 2;
        double u = std::pow(10.0, e);
        double wait = busy / (span * n);
        double gap = span / std::max(1e-20, last - previouslast);
        std::string text;
        appendf(&text, "\n\tgap=%.0fe%d\tutil=%.1f%%=%.1f%%(wait)*%.1f%%(gap)\n\t\t",
                std::floor((first - previouslast) / u), e, 100 * wait * gap, 100 * wait, 100 * gap);
        for (int i = 0; i < n; i++)
            appendf(&text, "%d:%03.0f %03.0f %zu%s", i, std::floor((tasks[(size_t)i]->start - first) / u),
                    std::floor((tasks[(size_t)i]->end - first) / u), tasks[(size_t)i]->last - tasks[(size_t)i]->first,
                    i % 4 == 3 ? "\n\t\t" : "\t");
        writelog(text);
    }
    previouslast = last;
}

} // namespace

int worker_count(size_t nactive, bool threads, int configured, int perthread)
{
    if (!threads)
        return 1;
    size_t n = nactive / (size_t)std::max(1, perthread) + 1;
    return (int)std::max<size_t>(1, std::min<size_t>((size_t)std::max(1, configured), n));
}

std::vector<double>& shareweights_prepare(int n)
{
    if ((int)weights.size() != n)
        weights.assign((size_t)n, 1.0);
    double floor = 0.01 / n, sum = 0;
    for (double& w : weights) {
        w = std::max(w, floor);
        sum += w;
    }
    for (double& w : weights)
        w /= sum;
    return weights;
}

void share_bounds(const std::vector<double>& w, size_t nactive, std::vector<size_t>* bounds)
{
    size_t n = w.size();
    bounds->assign(n + 1, 0);
    double c = 0;
    for (size_t i = 0; i < n; i++) {
        (*bounds)[i] = std::min(nactive, (size_t)std::floor(c * (double)nactive));
        c += w[i];
    }
    (*bounds)[n] = nactive;
    for (size_t i = 1; i <= n; i++)
        (*bounds)[i] = std::max((*bounds)[i], (*bounds)[i - 1]);
}

void shareweights_slowest(std::vector<double>* w, int slowest)
{
    if (slowest >= 0 && (size_t)slowest < w->size())
        (*w)[(size_t)slowest] *= 0.99;
}

int slowest_of(const std::vector<bool>& running)
{
    int slowest = 0;
    for (int i = (int)running.size() - 1; i >= 1; i--)
        if (running[(size_t)i])
            slowest = i;
    return slowest;
}

void shareweights_reset() { weights.clear(); }

void Simulation_advance_t(Simulation* sim, bool decays, int mode, bool threads)
{
    const size_t nactive = sim->particles.activeend;
    if (nactive > 0) {
        const int configured = std::max(1, threadcount);
        if ((int)newlists.size() != configured)
            newlists.resize((size_t)configured);
        const int n = worker_count(nactive, threads, configured, particlesperthread);
        if ((int)losslists.size() < n) {
            losslists.resize((size_t)n);
            holelists.resize((size_t)n);
        }
        const bool dodecays = decays && !sim->decays_off;
        const bool refresh = Simulation_refreshstep(sim, sim->steps);
        scatterdeterministic = mode == STEP_SYNC || sim->scattering_off;

        bounds.assign({0, nactive});
        std::vector<double>* w = nullptr;
        if (n > 1) {
            w = &shareweights_prepare(n);
            if (loadbalancing) {
                std::string text;
                for (double x : *w)
                    appendf(&text, "\t%lg", x);
                writelog(text);
            }
            share_bounds(*w, nactive, &bounds);
        }
        if (steptasks.size() < (size_t)n)
            steptasks.resize((size_t)n);
        for (int i = 0; i < n; i++) {
            if (!steptasks[(size_t)i])
                steptasks[(size_t)i] = std::make_unique<Task>();
            Task* t = steptasks[(size_t)i].get();
            t->sim = sim;
            t->first = bounds[(size_t)i];
            t->last = bounds[(size_t)i + 1];
            t->decays = dodecays;
            t->mode = mode;
            t->refresh = refresh;
            t->worker = StepWorker{};
            t->worker.index = i;
            t->worker.newparticles = &newlists[(size_t)i];
            t->worker.losses = &losslists[(size_t)i];
            t->worker.holes = &holelists[(size_t)i];
            t->done.store(false, std::memory_order_relaxed);
            t->order = 0;
            t->start = t->end = 0;
        }
        notstarted.clear();
        uint32_t given = 0;
        for (int i = 1; i < n; i++) {
            if (pool.available(i))
                given++;
            else
                notstarted.push_back(i);
        }
        if (given > 0) {
            pool.begin(given);
            for (int i = 1, k = 0; i < n; i++) {
                if (k < (int)notstarted.size() && notstarted[(size_t)k] == i)
                    k++;
                else
                    pool.give(i, steptasks[(size_t)i].get());
            }
            pool.go();
        }
        advanceshare(steptasks[0].get());
        // A worker the system would not start has its share run here.
        for (int i : notstarted) {
            advanceshare(steptasks[(size_t)i].get());
            steptasks[(size_t)i]->done.store(true, std::memory_order_release);
        }
        if (n > 1) {
            // The join: the slowest worker is the last to finish among those still
            // running when the calling thread completed its shares, or share 0 when
            // all had finished by then: the worker that repeated passes over the
            // done flags would name.
            const uint32_t before = given > 0 ? pool.finishedsofar() : 0;
            if (given > 0)
                pool.join();
            int slowest = 0;
            if (before < given) {
                uint32_t last = 0;
                for (int i = 1; i < n; i++) {
                    const Task* t = steptasks[(size_t)i].get();
                    if (t->done.load(std::memory_order_acquire) && t->order > last) {
                        last = t->order;
                        slowest = i;
                    }
                }
            }
            shareweights_slowest(w, slowest);
        }
        uint64_t P = 0;
        for (int i = 0; i < n; i++)
            P += steptasks[(size_t)i]->worker.progress;
        if (loadbalancing)
            timing(steptasks, n, threads);
        scatterdeterministic = false;

        for (int i = 0; i < n; i++)
            Simulation_mergelosses(&losslists[(size_t)i]);
        // The compaction is the one serial pass over the beam: it is given the
        // records that ended (every record of the active region is in one share,
        // and the shares are in store order) instead of reading them all.
        holes.clear();
        for (int i = 0; i < n; i++) {
            holes.insert(holes.end(), holelists[(size_t)i].begin(), holelists[(size_t)i].end());
            holelists[(size_t)i].clear();
        }
        const size_t oldend = sim->particles.activeend;
        Simulation_mergenew(sim, newlists.data(), n);
        for (size_t i = oldend; i < sim->particles.activeend; i++)
            if (sim->particles.records[i].state != 0)
                holes.push_back(i);
        if (!holes.empty())
            Simulation_compactholes(sim, holes);
        sim->work += work_increment(P);
    }
    sim->t += sim->dt;
    sim->steps++;
}
