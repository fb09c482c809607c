// The client's top level: start-up in its fixed order, then one design per pass of
// the cycle until the runs asked for are done or the user quits.
#pragma once
#include "client/switches.h"

// The process-wide run settings.
extern RunSettings runsettings;

// Processes the switches into s and sets the message facility's display mode;
// performs a switch that ends the process ("-ver", a conversion, "-cfg:", help)
// and exits with status 0.
void applyswitches(const char* cmdline, RunSettings* s);

// The window's resolution as its configuration answer reads: "auto", "span" or "WxH".
const char* resolutiontext(int w, int h, char* buf, int size);

// Runs the client with the whole command line (program path first). Returns the
// exit status when the cycle ends; every other path exits from inside.
int zelvar_main(const char* cmdline);
