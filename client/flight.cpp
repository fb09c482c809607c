// Runs in flight: the thread that steps one run; see flight.h.
#include "client/flight.h"

#include "client/runloop.h"
#include "core/files.h"

#include <chrono>

namespace {

void publish(FlightRun* f)
{
    const RunSimulation& s = f->sim;
    f->t.store(s.t, std::memory_order_relaxed);
    f->work.store(s.work, std::memory_order_relaxed);
    f->active.store(s.active, std::memory_order_relaxed);
    f->total.store(s.total, std::memory_order_relaxed);
}

bool ended(const RunSimulation& s) { return !(s.t < s.tmax) || s.active == 0; }

// Blocks of about BLOCKSECONDS, so that a pause or a quit is answered within a
// few dozen milliseconds; between blocks, parked while the driver asks.
void fly(void* arg)
{
    FlightRun* f = (FlightRun*)arg;
    int blocksteps = 1;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(f->lock);
            if (f->pause) {
                f->parked = true;
                f->change.notify_all();
                f->change.wait(l, [&] { return !f->pause || f->quit; });
                f->parked = false;
            }
            if (f->quit || ended(f->sim))
                break;
        }
        const double t1 = seconds();
        RunSimulation_advanceblock(&f->sim, blocksteps);
        blocksteps = nextblocksteps(blocksteps, seconds() - t1);
        publish(f);
    }
    std::lock_guard<std::mutex> l(f->lock);
    f->done = true;
    f->change.notify_all();
}

} // namespace

FlightRun::~FlightRun()
{
    flight_stop(this);
    RunSimulation_free(&sim);
    Genome_free(&genome);
}

bool flight_start(FlightRun* f)
{
    publish(f);
    f->done = f->quit = f->pause = f->parked = false;
    return platform_startthread(&f->thread, fly, f);
}

bool flight_done(FlightRun* f)
{
    std::lock_guard<std::mutex> l(f->lock);
    return f->done;
}

bool flight_ended(const FlightRun* f) { return ended(f->sim); }

void flight_pause(FlightRun* f)
{
    std::unique_lock<std::mutex> l(f->lock);
    if (!f->thread.started)
        return;
    f->pause = true;
    // A block lasts BLOCKSECONDS or so; the deadline only guards against a stuck
    // thread, which would then be read while it steps.
    while (!f->parked && !f->done)
        f->change.wait_for(l, std::chrono::milliseconds(100));
}

void flight_resume(FlightRun* f)
{
    std::lock_guard<std::mutex> l(f->lock);
    f->pause = false;
    f->change.notify_all();
}

void flight_stop(FlightRun* f)
{
    {
        std::lock_guard<std::mutex> l(f->lock);
        f->quit = true;
        f->change.notify_all();
    }
    flight_join(f);
}

void flight_join(FlightRun* f)
{
    if (!f->thread.started)
        return;
    {
        std::unique_lock<std::mutex> l(f->lock);
        while (!f->done)
            f->change.wait_for(l, std::chrono::milliseconds(100));
    }
    platform_jointhread(&f->thread);
}
