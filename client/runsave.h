// The run's auto-save file, its restore, the final beam file, and the graphics
// mode's new-version notice and scattering-table loading screen.
#pragma once
#include "client/settings.h"
#include "client/stubs.h"
#include "tracking/autosave.h"

// The auto-save file of the display mode ("autogfx.sav", "autocli.sav", "auto.sav"),
// its interval and the off flag from the "Auto-save" setting.
AutosaveSettings runautosavesettings(const RunSettings* s, const Settings* cfg);
// At start-up, before results are read or sent: removes the temporaries of saves that
// were cut short, cuts torn tails off the results and queue files (kept aside), and
// completes the recording of a run that a crash interrupted. q receives the queue
// and auto-save file names. True when nothing is left waiting for the disk.
bool recoverrecords(const RunSettings* s, RunQueue* q);
// Restores an auto-saved run into the records; true when one was restored (the
// tracker's settings of this process are then in force as after a build).
bool restorerun(const RunSettings* s, const Settings* cfg, RunSimulation* sim, RunQueue* queue, RunGenome* g);
// The auto-save step: writes the file when its interval has passed, always when
// final, after stepping the run on to the next refresh of the nearby lists. A run
// that ends on the way is not saved: stopcode becomes 1. While a finished run's
// records wait for the disk, they are written first; until they are, the auto-save
// is not replaced (it is their only copy on disk).
void autosaverun(const RunSettings* s, const Settings* cfg, RunSimulation* sim, RunQueue* queue,
                 const RunGenome* g, bool final);
// Writes the final beam of the run as the "-savebeam" CSV file.
void writebeam(const RunSimulation* sim, const char* file, int format, double value);
// Graphics mode: the notice of a newer client version that the server announced.
void drawrunversionnotice();
// Graphics mode: installs the loading screen shown while scattering tables load.
void installloadscreen();
