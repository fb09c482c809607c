// Blocks of time steps on parked workers. The calling thread sets out the block
// (its step times and refresh steps), publishes a counter of chunks and takes
// chunks itself with the workers until none is left; each chunk advances through
// every step of the block in one call, so a worker never waits for another inside
// a block, and one that is preempted holds up only the chunk it has. Particles do
// not act on each other, so only the store's bookkeeping differs from advancing
// step by step: after the block the calling thread replays it step by step from
// what the workers noted (the step each record ended in, each loss's step and
// record, each product's step and maker), adding the losses, placing the products
// and compacting as every single step would have. The store, the tallies and the
// counters are then the same bits whatever the thread count, the chunk size and
// the length of the blocks.
#include "tracking/threads.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "tracking/lanes.h"
#include "tracking/scatter.h"
#include "tracking/step.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>

int threadcount = 1;
int particlesperthread = 100;
bool loadbalancing = false;
std::string loadbalancelog;
int chunkparticles = 0;
std::atomic<int> runsinflight{0};

namespace {

// What one worker keeps during a block: one cache line or more each, since each
// worker writes its own only.
struct alignas(64) Slot {
    StepWorker worker;
    std::vector<Particle> made;
    std::vector<MadeInfo> info;
    std::vector<LossRecord> losses;
    std::vector<uint64_t> progress;
    std::vector<std::pair<int32_t, size_t>> ends; // (step, record) of the chunks' records that ended
    StepScratch scratch;            // the step's lists, reused from block to block
    size_t chunks = 0;              // chunks taken in this block
    double busy = 0, start = 0, end = 0; // with loadbalancing: seconds in chunks, first start, last end
};

// Where a chunk's products and losses sit in its worker's lists.
struct ChunkRecord {
    uint32_t slot;
    size_t made0, made1, loss0, loss1, end0, end1;
};

// The block being advanced: read by the workers only while they hold a chunk of
// it, written by the calling thread only between blocks.
struct Block {
    Simulation* sim = nullptr;
    BlockSteps steps;
    size_t nactive = 0, chunk = 1;
    bool deterministic = false; // scattering applies its mean effect only
    int8_t lanes = -1;          // the run's lane setting (StepWorker::lanes)
};

// The chunk counter: block generation (24 bits), chunk count (20 bits) and next
// chunk (20 bits) in one word, so that a worker still looking for work of an
// earlier block can never take a chunk of the current one with the earlier
// block's count, nor one of its own block once that block is done.
constexpr uint64_t FIELD = (1u << 20) - 1, GENMASK = (1u << 24) - 1;
constexpr size_t MAXCHUNKS = FIELD;

uint64_t claimvalue(uint32_t gen, size_t count) { return (uint64_t)(gen & GENMASK) << 40 | (uint64_t)count << 20; }

struct Engine;
void runblock(Engine* e, uint32_t gen, uint32_t index);

// Takes the next chunk of block gen: false when the block has none left (or is over).
bool claimchunk(std::atomic<uint64_t>& claimword, uint32_t gen, size_t* chunk, size_t* count)
{
    uint64_t v = claimword.load(std::memory_order_acquire);
    for (;;) {
        if ((v >> 40) != (gen & GENMASK))
            return false;
        const uint64_t next = v & FIELD, total = (v >> 20) & FIELD;
        if (next >= total)
            return false;
        if (claimword.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            *chunk = (size_t)next;
            *count = (size_t)total;
            return true;
        }
    }
}

// Waits while pending() holds: spins for about SPINNS nanoseconds, then blocks on
// the futex of word until it changes from the value last seen. After the first
// YIELDNS of spinning each round of the spin also offers the processor to any
// other runnable thread, so that on a machine with more runnable threads than
// cores the waiter does not keep a worker with work from running. A block holds
// milliseconds of work, so the spin is short beside it and a waiter soon sleeps.
constexpr int64_t SPINNS = 50000;
constexpr int64_t YIELDNS = 10000;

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

// The workers beyond the calling thread, started once and parked between blocks
// (a short spin, then a futex wait). Each block's generation is given to the
// workers it uses before the generation is published, so a worker that wakes
// late joins the block it was meant for, or finds it over and parks again.
class Pool {
public:
    explicit Pool(Engine* e) : engine(e) {}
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
            w->index = (uint32_t)i;
            platform_startthread(&w->thread, run, w);
        }
        return w->thread.started;
    }
    uint32_t nextgeneration() const { return generation.load(std::memory_order_relaxed) + 1; }
    void give(int i, uint32_t gen) { workers[(size_t)i - 1]->assigned.store(gen, std::memory_order_release); }
    // Publishes block gen and wakes the workers.
    void go(uint32_t gen)
    {
        generation.store(gen, std::memory_order_release);
        generation.notify_all();
    }

private:
    struct Worker {
        PlatformThread thread;
        Pool* pool = nullptr;
        uint32_t index = 0;
        std::atomic<uint32_t> assigned{0};
    };
    static void run(void* arg)
    {
        Worker* w = (Worker*)arg;
        Pool* pool = w->pool;
        uint32_t seen = 0, ran = 0;
        for (;;) {
            spinthenwait(pool->generation,
                         [&] { return pool->generation.load(std::memory_order_acquire) == seen; });
            if (pool->quit.load(std::memory_order_acquire))
                return;
            seen = pool->generation.load(std::memory_order_acquire);
            const uint32_t gen = w->assigned.load(std::memory_order_acquire);
            if (gen != ran) {
                ran = gen;
                runblock(pool->engine, gen, w->index);
            }
        }
    }
    Engine* engine;
    std::vector<std::unique_ptr<Worker>> workers;
    alignas(64) std::atomic<uint32_t> generation{0};
    std::atomic<bool> quit{false};
};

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

void addloss(const LossRecord& r)
{
    double* t = r.cell->rt.losses;
    t[0] += r.weight;
    t[1] += r.energy;
    t[2] += r.positive;
    t[3] += r.negative;
}

// The replay of a block. Records are named by an id: the records of the active
// region by their index at the block's start, the products after them in chunk
// order. Records that ended inside the block look active until the replay
// reaches their step, so the compaction sees each step's store.
struct Replay {
    struct Product {
        Particle* record;
        int32_t born, ended;
        size_t parent; // id
    };
    struct Event {
        int32_t step;
        size_t id;
        const LossRecord* loss; // losses only
        size_t key;             // the position of the record (or maker) when the step is replayed
    };
    std::vector<Product> products;
    std::vector<Event> losses, births, ends;
    std::vector<int32_t> finalstate; // by id, of the records that ended
    std::vector<size_t> pos;         // by id: position in the store (active records)
    std::vector<size_t> idat;        // by position in the active region: id
    std::vector<size_t> holes;

    std::vector<Event> sorted;
    std::vector<size_t> firstofstep;
    // A stable counting sort of events by their step (0 and up): a block's
    // events are thousands, its steps hundreds.
    void bystep(std::vector<Event>* events, int steps)
    {
        for (const Event& e : *events)
            steps = std::max(steps, e.step + 1);
        firstofstep.assign((size_t)steps + 1, 0);
        for (const Event& e : *events)
            firstofstep[(size_t)e.step + 1]++;
        for (size_t j = 1; j < firstofstep.size(); j++)
            firstofstep[j] += firstofstep[j - 1];
        sorted.resize(events->size());
        for (const Event& e : *events)
            sorted[firstofstep[(size_t)e.step]++] = e;
        events->swap(sorted);
    }

    static void moved(void* context, size_t from, size_t to)
    {
        Replay* r = (Replay*)context;
        const size_t id = r->idat[from];
        r->idat[to] = id;
        r->pos[id] = to;
    }
    Particle& record(Simulation* sim, size_t id, size_t n0)
    {
        return id < n0 ? sim->particles.records[pos[id]] : *products[id - n0].record;
    }
    // Orders a step's events [a, b) by the positions of their records now.
    void bypositions(std::vector<Event>& events, size_t a, size_t b, bool makers)
    {
        for (size_t e = a; e < b; e++)
            events[e].key = pos[makers ? products[events[e].id].parent : events[e].id];
        std::sort(events.begin() + (long)a, events.begin() + (long)b, [](const Event& x, const Event& y) {
            return x.key != y.key ? x.key < y.key : x.id < y.id;
        });
    }

    void run(Simulation* sim, int steps, size_t n0, const std::vector<ChunkRecord>& chunkrecords,
             const std::vector<std::unique_ptr<Slot>>& slots)
    {
        // The ids of the products and their makers; the events of the block.
        products.clear();
        losses.clear();
        births.clear();
        ends.clear();
        for (const ChunkRecord& c : chunkrecords) {
            Slot& s = *slots[c.slot];
            const size_t base = n0 + products.size();
            auto idof = [&](uint64_t who) { return who & MADE_BIT ? base + (size_t)(who & ~MADE_BIT) - c.made0 : (size_t)who; };
            for (size_t q = c.made0; q < c.made1; q++) {
                const MadeInfo& m = s.info[q];
                products.push_back(Product{&s.made[q], m.born, m.ended, idof(m.parent)});
            }
            for (size_t q = c.loss0; q < c.loss1; q++)
                losses.push_back(Event{s.losses[q].step, idof(s.losses[q].who), &s.losses[q], 0});
        }
        const size_t ids = n0 + products.size();
        finalstate.resize(ids);
        pos.resize(ids);
        for (size_t i = 0; i < n0; i++)
            pos[i] = i;
        for (const ChunkRecord& c : chunkrecords)
            for (size_t q = c.end0; q < c.end1; q++)
                ends.push_back(Event{slots[c.slot]->ends[q].first, slots[c.slot]->ends[q].second, nullptr, 0});
        for (size_t g = 0; g < products.size(); g++) {
            births.push_back(Event{products[g].born, g, nullptr, 0});
            if (products[g].ended != NEVER_ENDED)
                ends.push_back(Event{products[g].ended, n0 + g, nullptr, 0});
        }
        for (const Event& e : ends) {
            Particle& p = record(sim, e.id, n0);
            finalstate[e.id] = p.state;
            p.state = 0;
        }
        idat.resize(sim->particles.records.size() + products.size());
        for (size_t i = 0; i < n0; i++)
            idat[i] = i;
        // In step order; the order within a step does not matter, since each
        // step's losses and births are put in the order of their records'
        // positions below and its ends are compacted in the order of theirs.
        bystep(&losses, steps);
        bystep(&ends, steps);
        bystep(&births, steps);

        std::vector<Particle>& r = sim->particles.records;
        size_t l = 0, bi = 0, e = 0;
        for (int32_t j = 0; j < steps; j++) {
            // The step's losses in the order of the store that advanced them.
            size_t lend = l;
            while (lend < losses.size() && losses[lend].step == j)
                lend++;
            bypositions(losses, l, lend, false);
            for (; l < lend; l++)
                addloss(*losses[l].loss);
            // Its products at the active end, in the order of their makers.
            size_t bend = bi;
            while (bend < births.size() && births[bend].step == j)
                bend++;
            if (bend > bi) {
                bypositions(births, bi, bend, true);
                size_t at = Simulation_makeroom(sim, bend - bi);
                for (; bi < bend; bi++, at++) {
                    const size_t g = births[bi].id;
                    r[at] = std::move(*products[g].record);
                    products[g].record = nullptr;
                    idat[at] = n0 + g;
                    pos[n0 + g] = at;
                }
                sim->particles.activeend = at;
            }
            // The records that ended in it take their fates, and the store is compacted.
            size_t eend = e;
            while (eend < ends.size() && ends[eend].step == j)
                eend++;
            if (eend > e) {
                holes.clear();
                for (; e < eend; e++) {
                    const size_t p = pos[ends[e].id];
                    r[p].state = finalstate[ends[e].id];
                    holes.push_back(p);
                }
                std::sort(holes.begin(), holes.end());
                Simulation_compactholes(sim, holes, moved, this);
            }
        }
    }
};

// Everything one calling thread needs to advance blocks: the block, the workers'
// slots, the chunk counter, the replay and the parked workers. Each thread that
// advances runs has its own, so that runs advanced by different threads at the
// same time share nothing but the read-only tables.
struct Engine {
    Block block;
    std::vector<double> blocktimes;
    std::vector<uint8_t> blockrefresh;
    std::vector<int32_t> endedin; // per record of the active region: the step it ended in
    std::vector<ChunkRecord> chunkrecords;
    std::vector<size_t> chunkstart; // by chunk: its first record; then nactive
    std::vector<std::unique_ptr<Slot>> slots;
    double previouslast = 0; // end of the previous block's last chunk
    // With loadbalancing, the calling thread's times in the block: publishing it,
    // the end of its wait for the last chunk, the end of its merge; the previous
    // block's merge end.
    double publishedat = 0, waitedat = 0, mergedat = 0, mergedbefore = 0;
    alignas(64) std::atomic<uint64_t> claimword{0};
    alignas(64) std::atomic<uint32_t> completed{0}; // chunks of the block done
    Replay replay;
    Pool pool{this}; // last, so that its workers have stopped before the rest goes
};

// The calling thread's engine, made at its first block.
Engine& engine()
{
    thread_local std::unique_ptr<Engine> e;
    if (!e)
        e = std::make_unique<Engine>();
    return *e;
}

// Takes and advances chunks of block gen until none is left. A chunk's last act
// is the count of completed chunks, after which the block may end at once: the
// worker touches nothing of the block after it.
void runblock(Engine* e, uint32_t gen, uint32_t index)
{
    size_t c, count;
    if (!claimchunk(e->claimword, gen, &c, &count))
        return;
    Slot* s = e->slots[index].get();
    // The run's scattering mode, for this thread while it holds chunks of the block.
    scatterdeterministic = e->block.deterministic;
    if (loadbalancing)
        s->start = platform_seconds();
    do {
        const double t0 = loadbalancing ? platform_seconds() : 0;
        // Every other chunk first, then the ones between, so that chunks advanced
        // at the same time are never neighbours in the store: a worker's reads
        // beyond its chunk's end (the processor's prefetch included) then meet
        // records no other core is writing.
        const size_t half = (count + 1) / 2;
        c = c < half ? 2 * c : 2 * (c - half) + 1;
        ChunkRecord& r = e->chunkrecords[c];
        r.slot = index;
        r.made0 = s->made.size();
        r.loss0 = s->losses.size();
        const size_t first = e->chunkstart[c], last = e->chunkstart[c + 1];
        Simulation_advancechunk(e->block.sim, first, last, e->block.steps, &s->worker);
        // The chunk's ends, noted while its part of the list is in this core's
        // cache, so that the merge need not read the whole list.
        r.end0 = s->ends.size();
        for (size_t i = first; i < last; i++)
            if (e->endedin[i] != NEVER_ENDED)
                s->ends.emplace_back(e->endedin[i], i);
        r.end1 = s->ends.size();
        r.made1 = s->made.size();
        r.loss1 = s->losses.size();
        s->chunks++;
        if (loadbalancing) {
            s->end = platform_seconds();
            s->busy += s->end - t0;
        }
        if (e->completed.fetch_add(1, std::memory_order_acq_rel) + 1 == count)
            e->completed.notify_one();
    } while (claimchunk(e->claimword, gen, &c, &count));
}

// The block's timing: its steps and chunks, the gap since the previous block's
// end (the serial merge and the driver), the span from the first chunk's start to
// the last one's end and the share of it the workers spent in chunks; then per
// worker the chunks it took and its seconds in them.
void timing(Engine* e, int n, int steps, size_t nchunks, bool write)
{
    const auto& slots = e->slots;
    double first = 1e300, last = -1e300, busy = 0;
    for (int i = 0; i < n; i++) {
        const Slot* s = slots[(size_t)i].get();
        if (s->chunks == 0)
            continue;
        first = std::min(first, s->start);
        last = std::max(last, s->end);
        busy += s->busy;
    }
    if (last < first)
        return;
    if (write) {
        const double span = std::max(1e-20, last - first);
        std::string text;
        // The serial parts: before the block, the driver since the previous block's
        // merge (this log's writing included) and the start of the first chunk after
        // the block was published; after it, the calling thread's wake after the
        // last chunk and the merge.
        appendf(&text, "\n\tblock=%d steps\tchunks=%zu of %zu\tgap=%.3fms\tspan=%.3fms\tutil=%.1f%%", steps, nchunks,
                e->block.chunk, e->previouslast > 0 ? 1e3 * (first - e->previouslast) : 0.0, 1e3 * span,
                100 * busy / (span * n));
        const int inflight = runsinflight.load(std::memory_order_relaxed);
        if (inflight > 1)
            appendf(&text, "\truns in flight=%d", inflight);
        appendf(&text, "\t(driver %.3f start %.3f wake %.3f merge %.3f ms)\n\t\t",
                e->mergedbefore > 0 ? 1e3 * (e->publishedat - e->mergedbefore) : 0.0, 1e3 * (first - e->publishedat),
                1e3 * (e->waitedat - last), 1e3 * (e->mergedat - e->waitedat));
        for (int i = 0; i < n; i++)
            appendf(&text, "%d:%zu %.3fms%s", i, slots[(size_t)i]->chunks, 1e3 * slots[(size_t)i]->busy,
                    i % 4 == 3 ? "\n\t\t" : "\t");
        writelog(text);
    }
    e->previouslast = last;
}

} // namespace

int Simulation_threadsetting(const Simulation* sim)
{
    return sim && sim->tracker.threads > 0 ? sim->tracker.threads : threadcount;
}

int worker_count(size_t nactive, bool threads, int configured, int perthread)
{
    if (!threads)
        return 1;
    size_t n = nactive / (size_t)std::max(1, perthread) + 1;
    return (int)std::max<size_t>(1, std::min<size_t>((size_t)std::max(1, configured), n));
}

size_t chunk_size(size_t nactive, int workers, int setsize)
{
    const size_t batch = (size_t)LANES_MAX, fewest = (nactive + MAXCHUNKS - 1) / MAXCHUNKS;
    if (setsize > 0)
        return std::max((size_t)setsize, fewest);
    size_t c = std::clamp<size_t>(nactive / (16 * (size_t)std::max(1, workers)), batch, 64) / batch * batch;
    return (std::max(c, fewest) + batch - 1) / batch * batch;
}

void chunk_starts(size_t nactive, int workers, size_t chunk, bool shrink, std::vector<size_t>* starts)
{
    const size_t batch = (size_t)LANES_MAX, share = 2 * (size_t)std::max(1, workers);
    chunk = std::max<size_t>(1, chunk);
    starts->clear();
    for (size_t at = 0; at < nactive;) {
        starts->push_back(at);
        size_t size = chunk;
        if (shrink && workers > 1)
            size = std::min(chunk, std::max(batch, (nactive - at) / share / batch * batch));
        at += std::min(size, nactive - at);
    }
    if (starts->size() > MAXCHUNKS) { // only shrinking could pass the counter's limit
        chunk_starts(nactive, workers, chunk, false, starts);
        return;
    }
    starts->push_back(nactive);
}

int Simulation_blocksteps(const Simulation* sim, int wanted, uint64_t endstep)
{
    int n = std::max(1, wanted);
    if (endstep > sim->steps && endstep - sim->steps < (uint64_t)n)
        n = (int)(endstep - sim->steps);
    double t = sim->t;
    for (int k = 1; k < n; k++) {
        t += sim->dt;
        if (!(t < sim->t_max))
            return k;
    }
    return n;
}

int Simulation_stepstorefresh(const Simulation* sim)
{
    if (sim->boundsloop <= 1)
        return 1;
    const uint64_t b = (uint64_t)sim->boundsloop;
    return (int)((b - sim->steps % b) % b) + 1;
}

void Simulation_advance_t(Simulation* sim, bool decays, int mode, bool threads)
{
    Simulation_advance_block(sim, decays, mode, threads, 1);
}

int Simulation_advance_block(Simulation* sim, bool decays, int mode, bool threads, int nsteps)
{
    const size_t nactive = sim->particles.activeend;
    if (nactive == 0) {
        sim->t += sim->dt;
        sim->steps++;
        return 1;
    }
    Engine& e = engine();
    Block& block = e.block;
    nsteps = std::max(1, nsteps);
    e.blocktimes.resize((size_t)nsteps + 1);
    e.blockrefresh.resize((size_t)nsteps);
    e.blocktimes[0] = sim->t;
    for (int j = 0; j < nsteps; j++) {
        e.blocktimes[(size_t)j + 1] = e.blocktimes[(size_t)j] + sim->dt;
        e.blockrefresh[(size_t)j] = Simulation_refreshstep(sim, sim->steps + (uint64_t)j);
    }
    // The run's own settings where it has them, else the process's.
    const TrackerSettings& ts = sim->tracker;
    const int configured = Simulation_threadsetting(sim);
    const int setchunk = ts.chunk >= 0 ? ts.chunk : chunkparticles;
    const int n = worker_count(nactive, threads, std::max(1, configured), particlesperthread);
    block.sim = sim;
    block.nactive = nactive;
    block.chunk = chunk_size(nactive, n, setchunk);
    block.steps.count = nsteps;
    block.steps.times = e.blocktimes.data();
    block.steps.refresh = e.blockrefresh.data();
    block.steps.decays = decays && !sim->decays_off;
    block.steps.mode = mode;
    block.deterministic = mode == STEP_SYNC || sim->scattering_off;
    block.lanes = ts.lanes;
    chunk_starts(nactive, n, block.chunk, setchunk <= 0, &e.chunkstart);
    const size_t nchunks = e.chunkstart.size() - 1;
    e.chunkrecords.resize(nchunks);
    e.endedin.assign(nactive, NEVER_ENDED);
    auto& slots = e.slots;
    while (slots.size() < (size_t)n)
        slots.push_back(std::make_unique<Slot>());
    // Every worker's lists as large as the largest any worker needed so far: which
    // worker takes which chunk is up to the scheduler, and a worker that took none
    // while the others warmed up must not allocate when it takes its first one.
    size_t most[8] = {};
    for (int i = 0; i < n; i++) {
        const Slot* s = slots[(size_t)i].get();
        const size_t have[8] = {s->made.capacity(),          s->info.capacity(),
                                s->losses.capacity(),        s->ends.capacity(),
                                s->scratch.marks.capacity(), s->scratch.todo.capacity(),
                                s->scratch.next.capacity(),  s->scratch.returning.capacity()};
        for (int k = 0; k < 8; k++)
            most[k] = std::max(most[k], have[k]);
    }
    for (int i = 0; i < n; i++) {
        Slot* s = slots[(size_t)i].get();
        s->made.reserve(most[0]);
        s->info.reserve(most[1]);
        s->losses.reserve(most[2]);
        s->ends.reserve(most[3]);
        s->scratch.marks.reserve(most[4]);
        s->scratch.todo.reserve(most[5]);
        s->scratch.next.reserve(most[6]);
        s->scratch.returning.reserve(most[7]);
        s->made.clear();
        s->info.clear();
        s->losses.clear();
        s->ends.clear();
        s->progress.assign((size_t)nsteps, 0);
        s->chunks = 0;
        s->busy = s->start = s->end = 0;
        s->worker = StepWorker{};
        s->worker.index = i;
        s->worker.newparticles = &s->made;
        s->worker.made = &s->info;
        s->worker.losses = &s->losses;
        s->worker.ended = e.endedin.data();
        s->worker.progress = s->progress.data();
        s->worker.lanes = block.lanes;
        s->worker.scratch = &s->scratch;
    }

    // Publish the block, then take chunks with the workers.
    const uint32_t gen = e.pool.nextgeneration();
    if (loadbalancing)
        e.publishedat = platform_seconds();
    e.completed.store(0, std::memory_order_relaxed);
    e.claimword.store(claimvalue(gen, nchunks), std::memory_order_release);
    bool others = false;
    for (int i = 1; i < n; i++)
        if (e.pool.available(i)) { // a worker the system would not start leaves its chunks to the others
            e.pool.give(i, gen);
            others = true;
        }
    if (others)
        e.pool.go(gen);
    runblock(&e, gen, 0);
    spinthenwait(e.completed, [&] { return e.completed.load(std::memory_order_acquire) < nchunks; });
    if (loadbalancing)
        e.waitedat = platform_seconds();
    scatterdeterministic = false;

    int lastactive = -1;
    uint64_t inlanes = 0;
    for (int i = 0; i < n; i++) {
        lastactive = std::max(lastactive, slots[(size_t)i]->worker.lastactive);
        inlanes += slots[(size_t)i]->worker.lanesteps;
    }
    lanesteps.fetch_add(inlanes, std::memory_order_relaxed);
    const int done = std::min(nsteps, lastactive + 2);
    e.replay.run(sim, done, nactive, e.chunkrecords, slots);
    for (int i = 0; i < n; i++)
        slots[(size_t)i]->made.clear();
    for (int j = 0; j < done; j++) {
        uint64_t P = 0;
        for (int i = 0; i < n; i++)
            P += slots[(size_t)i]->progress[(size_t)j];
        sim->work += work_increment(P);
    }
    sim->t = e.blocktimes[(size_t)done];
    sim->steps += (uint64_t)done;
    if (loadbalancing) {
        e.mergedat = platform_seconds();
        timing(&e, n, done, nchunks, threads);
        e.mergedbefore = e.mergedat;
    }
    return done;
}
