// The client's window and simulation display: opening the window with its fonts,
// the display settings file, and one frame of the running simulation with the
// keys the run loop watches. Graphics mode only; the driver calls the window layer
// (endframe, pollwindow, closeglwindow) directly for the rest.
#pragma once
#include "client/run.h"
#include "client/switches.h"
#include "results/result.h"

// Opens the full-screen window (0 = screen size, -1 = all monitors) for the
// simulation view, with the message panel drawn into it; false when it cannot be
// opened. Without an X display the fatal message ends the process.
bool screen_open(int w, int h, const char* title);
// Loads "font.dat" as "normal" and "fontsmall.dat" as "small" (also "profile").
void screen_loadfonts();
// Reads "display.dat" (the display toggles it holds replace the switches' ones).
void screen_loaddisplaysettings(RunSettings* s);
// Starts the display of a run (told whether it was restored); centres the mouse.
void screen_startrun(RunSimulation* sim, bool restored);
// The auto frame-rate toggle in force (the display's A key in graphics mode).
bool screen_frameskipping(const RunSettings* s);
// Draws one frame of the simulation display and handles its keys; true = quit asked.
bool screen_drawframe(RunSimulation* sim, ResultList* results);
// Q or Escape held down.
bool screen_quitkeydown();
// A key with a code 16..255 held, or the mouse moved far from the centre.
bool screen_screensaverwake();
