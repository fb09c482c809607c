// The client's top level.
//
//   applyswitches   the switch table's ending switches
//   zelvar_main     start-up, then the cycle:
//     refresh       config.txt / user.txt changes between runs
//     build         lattice, genome and beamline, up to 1000 attempts
//     finish        record, beam file, send, prune
#include "client/entry.h"

#include "client/convert.h"
#include "client/flight.h"
#include "client/latticechoice.h"
#include "client/listings.h"
#include "client/network.h"
#include "client/paramoverride.h"
#include "client/run.h"
#include "client/runloop.h"
#include "client/runsave.h"
#include "client/screen.h"
#include "client/settings.h"
#include "client/user.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "core/version.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "lattice/latticefile.h"
#include "lattice/latticelist.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"
#include "results/binary.h"
#include "results/optimiser.h"
#include "results/queue.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"
#include "tracking/score.h"
#include "tracking/threads.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

RunSettings runsettings;

namespace {

// Last-write time of a file; one fixed placeholder when it cannot be read, so that
// its appearance or disappearance counts as a change.
double notedtime(const char* path)
{
    double t;
    return platform_filetime(path, &t) ? t : -1.0;
}

// Local date "yyyyMMdd" and time "HHmmss".
void localstamp(std::string* date, std::string* time)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char d[16], t[16];
    strftime(d, sizeof d, "%Y%m%d", &tm);
    strftime(t, sizeof t, "%H%M%S", &tm);
    *date = d;
    *time = t;
}

void convert(const char* cmdline, SwitchAction which)
{
    std::vector<std::string> words = commandwords(cmdline);
    if (words.size() < 3) {
        printmessage(conversionusage(which));
        return;
    }
    bool tobinary = which == SWITCH_TXTTOBIN;
    int status = convertresults(words[2].c_str(), conversionoutput(words, tobinary ? "bin" : "txt").c_str(), tobinary);
    if (status != 0)
        zelvar_exit(status);
}

// A quit asked while a lattice is read or checked: a stop signal, or in graphics
// mode the window closed (its events are handled here, as no frame is drawn).
bool buildquitasked()
{
    if (displaymode == 0 && windowopen()) {
        pumpwindow();
        if (quitrequested())
            return true;
    }
    return platform_stoprequests() > 0;
}

using Flights = std::vector<std::unique_ptr<FlightRun>>;
void quitflights(const RunSettings* s, ResultList* results, RecheckQueue* queue, Flights* flights);

// The runs in flight while the driver builds the next one, for a quit on the way.
Flights* flying = nullptr;
ResultList* flyingresults = nullptr;
RecheckQueue* flyingqueue = nullptr;

// Ends the client for a quit before the run has started: nothing of it to save
// yet, but the runs in flight are saved.
void quitbeforerun()
{
    if (flying && !flying->empty())
        quitflights(&runsettings, flyingresults, flyingqueue, flying);
    if (displaymode == 0)
        closeglwindow();
    zelvar_exit(0);
}

// Lattice, genome and beamline of one run, up to 1000 attempts. The lattice name
// is the one the command line gave (or empty).
void buildrun(const char* cmdline, std::string lattice, RunSettings* s, RunSimulation* sim,
              ResultList* results, Genome* genome, RecheckQueue* queue)
{
    for (int attempt = 1;; attempt++) {
        if (buildquitasked())
            quitbeforerun();
        Queue_take(genome, &lattice, s->checksumfn, queue);
        // "-q" ends once the queue gives no genome, whether or not a lattice is named.
        if (s->queueonly && genome->count == -1) {
            printmessage("No more results from queue to check.");
            zelvar_exit(0);
        }
        if (lattice.empty()) {
            if (s->recheckmode && !results->empty())
                lattice = Result_lattice(results->back().text.c_str()).value_or("");
            // A lattice the client chooses itself must build; one that does not is
            // skipped for the run, so that it never stops the runs.
            if (lattice.empty()) {
                lattice = randomlattice(settings.preferredlattices.c_str());
                if (!lattice.empty() && !latticeusable(lattice.c_str())) {
                    lattice.clear();
                    continue;
                }
            }
            if (lattice.empty() && skippedlattices() > 0)
                fatal("No lattice can be built: every one was skipped (see the messages above).");
            if (lattice.empty())
                fatal("No lattice files, or lattice directory doesn't exist.");
        }
        if (genome->count == -1)
            *genome = makegenome(*results, lattice.c_str(), s->recheckmode ? TRIALTYPE_SETFROMFILE : TRIALTYPE_CHOOSE);
        runstart = seconds();
        // Nothing is saved before the run starts: a stop signal ends the read and
        // the build at once; a closed window ends the read (which checks for it).
        // With runs in flight the read asks instead, and they are saved.
        platform_stopendsprocess(!flying || flying->empty());
        RunSimulation_build(sim, lattice.c_str(), genome, cmdline, queue);
        platform_stopendsprocess(false);
        if (sim->hasmachine)
            return;
        if (latticestopped)
            quitbeforerun();
        Genome_free(genome);
        lattice.clear();
        if (attempt >= 1000)
            fatal("No lattices found compatible with your current Zelvar version.\n"
                  "A newer version can be downloaded from " ZELVAR_WEBSITE);
    }
}

// Reads config.txt (completing it and writing it back) and takes the settings that
// the run settings hold: the thread count, and signing off when rechecks are below 5.
void readconfiguration(RunSettings* s)
{
    readconfig("config.txt");
    applynetworksettings();
    s->threadcount = settings.threads;
    if (settings.checksumsoff)
        s->checksumfn = nullptr;
}

// Last-write times of config.txt and user.txt as last read.
double configtime = 0, usertime = 0;

// Between two runs: config.txt and user.txt read again when they changed.
void refreshfiles(const char* cmdline, RunSettings* s)
{
    if (notedtime("config.txt") != configtime) {
        readconfiguration(s);
        applyswitches(cmdline, s);
        configtime = notedtime("config.txt");
    }
    if (notedtime("user.txt") != usertime) {
        printmessage("Username changed...");
        dropusername();
        readusername();
        usertime = notedtime("user.txt");
    }
}

// The queue as Queue_take leaves it when the head holds nothing to run: the state
// in which a new design is built, saved and recorded.
void newdesignqueue(RecheckQueue* q)
{
    q->scores.clear();
    q->count = 0;
    q->work = 0;
    q->active = false;
}

// After a finished run is recorded: the beam file, sending and pruning.
void afterrecord(const RunSettings* s, RunSimulation* sim, const std::string& name, const RecheckQueue* queue)
{
    if (s->savebeamformat != 0) {
        std::string date, time;
        localstamp(&date, &time);
        std::string file = "beamout_" + name + "_" + date + "_" + time + ".csv";
        writebeam(sim, file.c_str(), s->savebeamformat, -1.0);
    }
    RunSimulation_free(sim);
    bool settledrun = !Queue_unsettled(queue);
    if (settledrun)
        networkautosend();
    if (settings.resultsmaxbytes != 0 && settledrun)
        Results_prune(PruneSettings{settings.resultsmaxbytes, settings.keepmode, settings.keepproportion,
                                    settings.removedstore});
}

// ---- runs in flight ----

// Several runs at a time (each on one worker) in console and background modes,
// for as long as the client runs without end (or works the queue) and does not
// check the last result; graphics mode, "-once", "-r" and the views and debugging
// outputs keep one run on all threads. The reruns of a quarantined result fly
// side by side, each with the run index it would have had one after another, and
// are recorded in that order; new designs that end meanwhile wait for the
// quarantine to be recorded, so that the queue head changes only by its own
// reruns. Test entries run alone on all threads.
bool flightallowed(const RunSettings* s)
{
    return displaymode != 0 && (s->runsleft < 0 || s->queueonly) && !s->recheckmode && !s->viewonly &&
           !s->haltafterinit && !s->outerloop && !s->rfsync && !s->screensaver && s->threadcount > 1;
}

// The reruns of the quarantine at the queue head while they fly: the run index of
// the next to start and of the next to record, and the index that ends it.
struct Reruns {
    bool on = false;
    int next = 0, record = 0, end = 0;
};
Reruns reruns;

// The flight whose state the auto-save file holds, if any.
FlightRun* savedflight = nullptr;

// Records a run in flight that ended, as the serial cycle records it: a new design
// from the state of a queue with nothing to run, a rerun from the queue head as it
// stands after the reruns before it (its scores and the genome's run count).
void recordflight(const RunSettings* s, FlightRun* f, ResultList* results, RecheckQueue* queue)
{
    flight_join(f);
    mergethreadfiles();
    newdesignqueue(queue);
    if (f->rerun >= 0) {
        Genome head;
        std::string lattice = f->sim.lattice;
        Queue_take(&head, &lattice, s->checksumfn, queue);
        Genome g = Genome_copy(&f->genome), h = Genome_copy(&head);
        Genome_dropmeta(&g);
        Genome_dropmeta(&h);
        const bool same = head.count != -1 && queue->active && queue->count == f->rerun && Genome_equal(&g, &h);
        Genome_free(&g);
        Genome_free(&h);
        if (!same) {
            printmessage("[WARNING] The queue head changed while its reruns were in flight: this rerun is not recorded");
            Genome_free(&head);
            newdesignqueue(queue);
            reruns.on = false;
            RunSimulation_free(&f->sim);
            return;
        }
        Genome_free(&f->genome);
        f->genome = head;
        reruns.record = f->rerun + 1;
        if (reruns.record >= reruns.end)
            reruns.on = false;
    }
    // Only the recording of the run that the auto-save holds removes the file.
    queue->autosavefile = f == savedflight ? s->autosavefile : std::string();
    if (f == savedflight)
        savedflight = nullptr;
    const double score = Simulation_score(&f->sim.run);
    const std::string name = f->sim.lattice;
    if (f->recordable)
        recordresult(&f->genome, score, f->sim.work, name.c_str(), s->checksumfn, "", results,
                     resultformat_client(), queue);
    else if (!queue->autosavefile.empty())
        platform_removefile(queue->autosavefile.c_str());
    queue->autosavefile = s->autosavefile;
    afterrecord(s, &f->sim, name, queue);
    freelatticecache();
}

// May the run that ended be recorded now? Reruns in the order of their run
// indexes, new designs once no quarantine flies.
bool recordablenow(const FlightRun* f)
{
    if (f->rerun >= 0)
        return !reruns.on || f->rerun == reruns.record;
    return !reruns.on;
}

// Records every run in flight that has ended and may be recorded, in the order
// they are found ended (each pass looks at them oldest first).
void recordended(const RunSettings* s, Flights* flights, ResultList* results, RecheckQueue* queue)
{
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i < flights->size();) {
            FlightRun* f = (*flights)[i].get();
            if (flight_done(f) && flight_ended(f) && recordablenow(f)) {
                recordflight(s, f, results, queue);
                flights->erase(flights->begin() + (long)i);
                runsinflight.store((int)flights->size());
                again = true;
            } else {
                i++;
            }
        }
    }
}

// A quit with runs in flight: each stops after its block under way; those that
// ended are recorded, and the oldest of the others is auto-saved and resumes on
// the next start. The others hold new designs that nothing recorded or queued
// refers to: their tracking so far is given up.
void quitflights(const RunSettings* s, ResultList* results, RecheckQueue* queue, Flights* flights)
{
    flying = nullptr;
    for (auto& f : *flights)
        flight_stop(f.get());
    // The reruns that ended, as far as their order allows; then, the quarantine
    // left to finish from the queue after the restart, the new designs that ended.
    recordended(s, flights, results, queue);
    reruns.on = false;
    recordended(s, flights, results, queue);
    for (auto& f : *flights)
        if (f->sim.hasmachine && f->rerun < 0) {
            newdesignqueue(queue);
            autosaverun(s, &settings, &f->sim, queue, &f->genome, true);
            break;
        }
    flights->clear();
    zelvar_exit(0);
}

// Builds the next design into a new flight and starts it; null when the queue head
// holds an entry to run (it runs alone) or the build gave a queue entry after all.
std::unique_ptr<FlightRun> startflight(const char* cmdline, RunSettings* s, ResultList* results,
                                       RecheckQueue* queue)
{
    std::string lattice = cmdlinelattice(cmdline);
    Genome probe;
    std::string probelattice = lattice;
    Queue_take(&probe, &probelattice, s->checksumfn, queue);
    const int queued = probe.count == -1 ? 0 : Genome_get(&probe, "#queued");
    const int headruns = queue->count, needed = queue->rechecks;
    auto f = std::make_unique<FlightRun>();
    f->sim.particledivisor = s->particledivisor;
    f->sim.boundsloop = s->boundsloop;
    const double saveclock = runstart; // the auto-save's interval runs on across the builds
    if (queued == 1 && (!reruns.on || reruns.next < reruns.end)) {
        // The next rerun of the quarantine, with its own run index (and so its seed).
        if (!reruns.on)
            reruns = Reruns{true, headruns, headruns, needed};
        f->rerun = reruns.next;
        f->genome = probe;
        queue->count = f->rerun;
        printmessage("New simulation");
        platform_stopendsprocess(false);
        RunSimulation_build(&f->sim, probelattice.c_str(), &f->genome, cmdline, queue);
        runstart = saveclock;
        newdesignqueue(queue);
        if (!f->sim.hasmachine) {
            if (latticestopped)
                quitbeforerun();
            return nullptr; // it runs alone, where a build that fails is handled
        }
        reruns.next++;
    } else {
        Genome_free(&probe);
        newdesignqueue(queue);
        // A test entry runs alone; "-q" starts no new design.
        if ((queued != 0 && !reruns.on) || queued == 2 || s->queueonly)
            return nullptr;
        printmessage("New simulation");
        buildrun(cmdline, lattice, s, &f->sim, results, &f->genome, queue);
        runstart = saveclock;
        if (Genome_get(&f->genome, "#queued") > 0) { // the queue gained an entry meanwhile
            newdesignqueue(queue);
            return nullptr;
        }
    }
    f->recordable = fitparamoverrides(f->sim.lattice.c_str(), &f->genome, cmdline);
    f->sim.run.tracker.threads = 1;
    printmessage("- Starting -");
    if (!flight_start(f.get()))
        return nullptr;
    return f;
}

// Runs designs in flight until a queue entry is due or the settings no longer allow
// it; returns with none in flight. A quit ends the client here.
void flightloop(const char* cmdline, RunSettings* s, ResultList* results, RecheckQueue* queue)
{
    Flights flights;
    reruns = Reruns{};
    flying = &flights;
    flyingresults = results;
    flyingqueue = queue;
    bool starting = true;
    double laststatus = seconds(), lastthrottle = laststatus, lastbattery = laststatus - 1;
    while (starting || !flights.empty()) {
        if (platform_stoprequests() > 0 || (s->displaymode == 2 && pollwindow() == 1))
            quitflights(s, results, queue, &flights);
        recordended(s, &flights, results, queue);
        if (starting && (int)flights.size() < s->threadcount) {
            refreshfiles(cmdline, s);
            if (settings.samplehours >= 1)
                samplefilecheck();
            if (settings.latticehours >= 1)
                latticedownloadcheck();
            if (!flightallowed(s)) {
                starting = false;
                continue;
            }
            std::unique_ptr<FlightRun> f = startflight(cmdline, s, results, queue);
            if (!f) {
                starting = false;
                continue;
            }
            flights.push_back(std::move(f));
            runsinflight.store((int)flights.size());
            continue;
        }
        // The auto-save holds the oldest run still stepping.
        FlightRun* oldest = nullptr;
        for (auto& f : flights)
            if (!flight_done(f.get()) && f->rerun < 0) {
                oldest = f.get();
                break;
            }
        const AutosaveSettings a = runautosavesettings(s, &settings);
        if (oldest && !a.off && runstart + a.interval <= seconds()) {
            flight_pause(oldest);
            newdesignqueue(queue);
            stopcode = 0;
            autosaverun(s, &settings, &oldest->sim, queue, &oldest->genome, false);
            if (stopcode == 0 && platform_isfile(s->autosavefile.c_str()))
                savedflight = oldest;
            stopcode = 0; // a run that ended on the way is recorded when its thread sees it
            flight_resume(oldest);
        }
        const double now = seconds();
        if (s->displaymode == 1 && laststatus < now && !flights.empty()) {
            const FlightRun* f = oldest ? oldest : flights.front().get();
            fputs(flightstatusline(f->t.load(), f->active.load(), f->total.load(), f->work.load(), (int)flights.size())
                      .c_str(),
                  stdout);
            fflush(stdout);
            laststatus = now + 0.05;
        }
        // Battery sleep and throttle hold every run in flight.
        const bool battery = settings.sleeponbattery && now - lastbattery >= 1;
        int ms = settings.cputhrottle < 100 ? throttlesleepms(now - lastthrottle, settings.cputhrottle) : -1;
        if (battery || ms > 0) {
            for (auto& f : flights)
                flight_pause(f.get());
            if (battery) {
                batterysleep();
                lastbattery = seconds();
            }
            if (ms > 0)
                sleepunlessstopped(ms);
            for (auto& f : flights)
                flight_resume(f.get());
        }
        if (ms >= 0)
            lastthrottle = seconds();
        sleepunlessstopped(5);
    }
    flying = nullptr;
    flyingresults = nullptr;
    flyingqueue = nullptr;
    runsinflight.store(0);
}

} // namespace

void applyswitches(const char* cmdline, RunSettings* s)
{
    SwitchAction action = processswitches(cmdline, s);
    displaymode = s->displaymode;
    applynetworksettings(); // the project server of "-project:"
    switch (action) {
    case SWITCH_RUN:
        return;
    case SWITCH_VERSION:
        platform_endline();
        fputs(versiontext().c_str(), stdout);
        fflush(stdout);
        platform_setlineopen(false);
        getchar();
        break;
    case SWITCH_BINTOTXT:
    case SWITCH_TXTTOBIN:
        convert(cmdline, action);
        break;
    case SWITCH_CONFIGSET:
        configset(cmdline, "config.txt");
        break;
    case SWITCH_HELP:
        platform_endline();
        fputs(HELPTEXT, stdout);
        if (hasswitch(cmdline, "--help"))
            fputs(HELPMORE, stdout);
        platform_setlineopen(false);
        break;
    }
    zelvar_exit(0);
}

const char* resolutiontext(int w, int h, char* buf, int size)
{
    if (w == 0 && h == 0)
        return "auto";
    if (w == -1 && h == -1)
        return "span";
    snprintf(buf, (size_t)size, "%dx%d", w, h);
    return buf;
}

int zelvar_main(const char* cmdline)
{
    RunSettings* s = &runsettings;

    // Start-up, in this order: working directory, configuration, switches, window,
    // priority, random seed, tables, user name, display settings.
    platform_enterprogramfolder();
    s->checksumfn = resultchecksum;
    readconfiguration(s);
    applyswitches(cmdline, s);
    // SIGINT, SIGTERM and SIGHUP quit like Q: before the first run starts they end
    // the client at the next check, in a run they end the run loop.
    platform_catchstopsignals();
    latticestopcheck = buildquitasked;
    if (displaymode == 0) {
        // The window and its fonts; a window that cannot open ends the client here.
        if (!screen_open(settings.resolutionw, settings.resolutionh, ZELVAR_WINDOWTITLE)) {
            char buf[40];
            fatalf("Could not open the graphics window at resolution %s.\n"
                   "Set \"Resolution\" in config.txt (XxY, 'auto' or 'span'), or run with -c.",
                   resolutiontext(settings.resolutionw, settings.resolutionh, buf, sizeof buf));
        }
        screen_loadfonts();
        resetdisplay(screenw, screenh);
        installloadscreen();
    }
    printmessage("Zelvar initialising...");
    if (displaymode != 0 || s->screensaver)
        platform_setpriority(settings.priority);
    seedrnd(platform_seed());
    run_setuptables(s);
    if (settings.autosend || s->sendandquit)
        readusername();
    screen_loaddisplaysettings(s);

    // A crash's leftovers are mended before any results file is read or sent.
    RecheckQueue queue;
    bool settled = recoverrecords(s, &queue);
    networkstartup();
    if (s->sendandquit) {
        if (settled)
            networkmanualsend();
        zelvar_exit(0);
    }

    // The working records of the cycle.
    RunSimulation sim;
    sim.particledivisor = s->particledivisor;
    sim.boundsloop = s->boundsloop;
    ResultList results;
    Genome genome;
    bool firstpass = true;
    configtime = notedtime("config.txt");
    usertime = notedtime("user.txt");

    for (;;) {
        // A stop that arrived between two runs: the last run is recorded already.
        if (platform_stoprequests() > 0)
            zelvar_exit(0);
        refreshfiles(cmdline, s);
        if (firstpass)
            results = Results_load("results.dat", nullptr);
        if (settings.samplehours >= 1)
            samplefilecheck();
        if (settings.latticehours >= 1)
            latticedownloadcheck();
        if (s->threadcount < 1) {
            int n = platform_processorcount();
            printmessagef("Detected %d logical processors", n);
            s->threadcount = n < 1 ? 1 : n;
        }

        printmessage("New simulation");
        std::string lattice = cmdlinelattice(cmdline);
        queue.path = s->queuefile;
        queue.autosavefile = s->autosavefile;
        queue.rechecks = settings.rechecks;
        bool restored = false;
        if (firstpass && lattice.empty() && !s->queueonly && !s->recheckmode)
            restored = restorerun(s, &settings, &sim, &queue, &genome);
        if (!restored)
            buildrun(cmdline, lattice, s, &sim, &results, &genome, &queue);
        lattice.clear();
        // A "-param:" setting that overrides what the genome sets is recorded with the
        // level it corresponds to, or the run is not recorded.
        bool recordable = s->viewonly || s->haltafterinit || fitparamoverrides(sim.lattice.c_str(), &genome, cmdline);
        runlistings(cmdline, &sim, &genome);
        if (s->haltafterinit)
            zelvar_exit(0);

        firstpass = false;
        stopcode = 0;
        printmessage("- Starting -");
        if (displaymode == 0) {
            screen_startrun(&sim, restored);
            stepsperframe = 1;
        }
        if (displaymode == 1)
            fputs("\n", stdout);
        if (displaymode != 0)
            simulating = true;
        if (s->viewonly)
            simulating = false;
        if (s->outerloop)
            sim.run.t_max = sim.tmax = 4e-9;
        runloop(s, &settings, &sim, &results, &genome, &queue);

        freelatticecache();
        if (stopcode == 2)
            savedisplaysettings("display.dat");
        if (s->viewonly)
            zelvar_exit(0);
        mergethreadfiles();
        if (stopcode == 2) {
            autosaverun(s, &settings, &sim, &queue, &genome, true);
            if (displaymode == 0)
                closeglwindow();
            zelvar_exit(0);
        }

        // A finished run: record (its auto-save goes once it is recorded), beam file,
        // send, prune. Sending and pruning wait while records wait for the disk.
        double score = Simulation_score(&sim.run);
        std::string name = sim.lattice;
        if (recordable) {
            recordresult(&genome, score, sim.work, name.c_str(), s->checksumfn, "", &results, resultformat_client(), &queue,
                         Simulation_scoreerror(&sim.run));
        } else {
            if (Genome_get(&genome, "#queued") == 2)
                Queue_pop(&queue); // a test entry is consumed even so
            platform_removefile(s->autosavefile.c_str());
        }

        afterrecord(s, &sim, name, &queue);
        Genome_free(&genome);
        if (s->runsleft > 0)
            s->runsleft--;
        if (s->runsleft == 0)
            break;
        // Then designs in flight until a queue entry is due.
        if (flightallowed(s)) {
            if (platform_stoprequests() > 0)
                zelvar_exit(0);
            flightloop(cmdline, s, &results, &queue);
        }
    }
    if (displaymode == 0)
        closeglwindow();
    return 0;
}
