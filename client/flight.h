// Runs in flight: in console and background modes, once the first run of the
// process is done, the client tracks several designs at the same time, each on a
// thread of its own with one worker, so that no run's start-up, tail or block end
// leaves cores idle. The driver (main thread) builds, records and saves; a run's
// thread only steps it, block after block, and parks between blocks when asked.
#pragma once
#include "client/run.h"
#include "lattice/genome.h"
#include "platform/thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

struct FlightRun {
    FlightRun() = default;
    FlightRun(const FlightRun&) = delete;
    FlightRun& operator=(const FlightRun&) = delete;
    ~FlightRun();
    RunSimulation sim;      // stepped by the run's thread while it flies
    Genome genome;
    bool recordable = true; // a "-param:" override that the genome could hold
    int rerun = -1;         // a quarantine rerun: the queue's run index it was built with; -1 a new design
    // The figures of the status line, as the run's thread last left them.
    std::atomic<double> t{0}, work{0};
    std::atomic<int> active{0}, total{0};
    // Between the run's thread and the driver:
    std::mutex lock;
    std::condition_variable change;
    bool pause = false;  // asked to park after the block under way
    bool parked = false; // parked: the driver may touch the run
    bool quit = false;   // asked to end after the block under way
    bool done = false;   // the thread has stopped stepping (finished or quit)
    PlatformThread thread;
};

// Starts the run's thread; false (nothing started) when the system refuses.
bool flight_start(FlightRun* f);
// True once the run's thread stopped stepping: the run ended (no particle left or
// t_max reached) or it was asked to quit.
bool flight_done(FlightRun* f);
// The run ended by itself, not by a quit.
bool flight_ended(const FlightRun* f);
// Parks the run after its block under way (or finds it done); returns within the
// block's time. The driver may then read and write the run until flight_resume.
void flight_pause(FlightRun* f);
void flight_resume(FlightRun* f);
// Asks the run to end after its block under way and waits for its thread.
void flight_stop(FlightRun* f);
// Waits for the thread of a run that is done and releases it.
void flight_join(FlightRun* f);
