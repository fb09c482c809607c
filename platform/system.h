// Processors, power, priorities, message boxes and stop signals.
#pragma once

// Number of processors this process may run on (at least 1).
int platform_processorcount();

enum PowerStatus { POWER_UNKNOWN = 0, POWER_MAINS = 1, POWER_BATTERY = 2 };
// Mains or battery from the kernel's power-supply class; unknown when no mains supply exists.
PowerStatus platform_powerstatus();

// Sets the process priority from the answer letter: 'B' idle, 'L' low, 'N' unchanged,
// anything else idle: for every thread of the process now running, and so for every
// thread they start later (which inherits it).
void platform_setpriority(char letter);

// A message box: the caption and text go to standard error, and the program goes on
// as if OK had been pressed.
void platform_messagebox(const char* caption, const char* text);

// Whether a desktop is there to open windows on (an X display is named).
bool platform_hasdisplay();

// The writers of standard output say whether they left its last line open (text
// with no newline after it), so that a message box and the program's end start a
// fresh line.
void platform_setlineopen(bool open);
// Ends an open last line of standard output with a newline.
void platform_endline();

// Installs handlers so that SIGINT, SIGTERM and SIGHUP ask the run loop to stop.
void platform_catchstopsignals();
// Number of stop signals received so far (0 = none).
int platform_stoprequests();
// While on, a stop signal ends the process at once with status 0, for work that
// has nothing to save and no point at which it could ask (reading a lattice,
// building a beamline). Turning it on after a stop signal ends the process too.
void platform_stopendsprocess(bool on);
