// The console device: cursor moves, blanking and single-key input on the
// controlling terminal, whatever standard output is redirected to. Without a
// terminal every operation does nothing.
#pragma once

// Moves the cursor to column x, row y (both 1-based).
void conmoveto(int x, int y);
// Blanks from the cursor to the end of its line in the current colour; the cursor stays.
void conclearline();
// Blanks the whole screen in the current colour and puts the cursor top left.
void conclearscreen();

// True when a terminal can be opened for key input.
bool platform_console_available();
// Reads one key press without echo and without waiting for Enter.
// Returns the byte read (0..255), or -1 when there is no terminal to ask.
int platform_console_readkey();
