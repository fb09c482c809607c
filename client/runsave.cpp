// The run's auto-save file, its restore and the final beam file.
#include "client/runsave.h"

#include "client/runloop.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/version.h"
#include "display/font.h"
#include "display/simdisplay.h"
#include "display/window.h"
#include "net/downloads.h"
#include "platform/files.h"
#include "results/resultsfile.h"
#include "tracking/autosave.h"
#include "tracking/scatter.h"
#include "tracking/threads.h"

#include <cstdio>
#include <string>

AutosaveSettings runautosavesettings(const RunSettings* s, const Settings* cfg)
{
    AutosaveSettings a;
    a.file = s->autosavefile;
    a.interval = cfg->autosaveinterval;
    a.off = cfg->autosaveoff;
    return a;
}

bool recoverrecords(const RunSettings* s, RecheckQueue* q)
{
    const char* results[] = {"results.dat", "results.txt"};
    platform_removetemporaries("");
    for (const char* f : results)
        Results_repairtail(f);
    Results_repairtail(s->queuefile.c_str());
    q->path = s->queuefile;
    q->autosavefile = s->autosavefile;
    return Queue_recover(q);
}

bool restorerun(const RunSettings* s, const Settings* cfg, RunSimulation* sim, RecheckQueue* queue, Genome* g)
{
    if (!Simulation_restore(&sim->run, queue, g, runautosavesettings(s, cfg), &runstart, autosavetag))
        return false;
    if (Queue_recordedrun(queue, g)) {
        // The run finished and reached the queue before its auto-save could go.
        printmessage("The auto-saved run is recorded already: a new run starts");
        platform_removefile(s->autosavefile.c_str());
        queue->scores.clear();
        queue->count = 0;
        queue->work = 0;
        queue->active = false;
        Genome_free(g);
        return false;
    }
    run_trackersettings();
    RunSimulation_refresh(sim);
    return true;
}

namespace {

bool runended(const RunSimulation* sim) { return !(sim->t < sim->tmax) || sim->active == 0; }

} // namespace

void autosaverun(const RunSettings* s, const Settings* cfg, RunSimulation* sim, RecheckQueue* queue,
                 const Genome* g, bool final)
{
    const AutosaveSettings a = runautosavesettings(s, cfg);
    if (Queue_unsettled(queue)) {
        if (!final && runstart + a.interval > seconds())
            return;
        if (!Queue_settle(queue)) {
            runstart = seconds(); // tried again at the next interval
            return;
        }
    }
    if (!a.off && sim->run.machine && (final || runstart + a.interval <= seconds())) {
        // A restore refills every nearby list, while the run refreshes them only
        // every bounds-loop steps: the run is saved after the next step that
        // refreshes them (one block of at most bounds-loop - 1 steps on), so the
        // restored run refreshes on the same steps as the run left alone and ends
        // alike.
        if (!Simulation_listsfresh(&sim->run) && !runended(sim))
            RunSimulation_advanceblock(sim, Simulation_stepstorefresh(&sim->run));
        if (!final && runended(sim)) {
            stopcode = 1; // the run ended on the way: it is recorded, not saved
            return;
        }
    }
    Simulation_autosave(&sim->run, queue, g, a, &runstart, autosavetag, final);
}

void writebeam(const RunSimulation* sim, const char* file, int format, double value)
{
    if (!Simulation_writebeam(&sim->run.particles, file, format, value))
        printmessagef("[WARNING] Could not write the beam file '%s'", file);
}

void drawrunversionnotice()
{
    drawversionnotice(announcedversion.c_str(), ZELVAR_VERSION, announcednews.c_str());
}

namespace {

// Palette entry i as 0xRRGGBB.
int palettecolour(int i)
{
    float r[256], g[256], b[256];
    buildpalette(r, g, b);
    auto byte = [](float v) { return (int)(v * 255.0f + 0.5f); };
    return byte(r[i]) << 16 | byte(g[i]) << 8 | byte(b[i]);
}

// The kind counts so far, one a line from line 1, each in the palette colour of its
// kind number, and the file just loaded centred on the screen in white.
void loadscreen(const long kindcounts[SCATTER_KINDS], const char* file, int records)
{
    if (windowgl()) {
        begin2d();
        char line[200];
        for (int k = 1; k < SCATTER_KINDS; k++) {
            snprintf(line, sizeof line, "%s: %ld", scatter_kindname[k], kindcounts[k]);
            drawtext((screenw - textwidth(line)) / 2, k * lineh, 0, line, palettecolour(k));
        }
        snprintf(line, sizeof line, "Loaded %s: %d records", file, records);
        drawtext((screenw - textwidth(line)) / 2, (screenh - lineh) / 2, 0, line, 0xFFFFFF);
        end2d();
    }
    endframe(0);
}

} // namespace

void installloadscreen()
{
    scatterloadscreen = loadscreen;
}
