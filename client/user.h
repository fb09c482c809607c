// The volunteer's user name, read from "user.txt" and asked for when missing.
#pragma once
#include <string>

// The name read by readusername ("" before).
extern std::string username;
// Reads "user.txt" until it holds a usable name, asking for one when it is missing or
// empty; a name with one of the characters "/\:?*<>|" is fatal. Shows "Hello, %s".
void readusername();
// Asks for a name in the display mode's way and writes it to "user.txt". Graphics:
// the window's name entry (an empty name is written and asked for again; Escape or
// closing the window exits with status 1). Console (and graphics before the window
// is open): one line from standard input, an empty line exits with status 0.
// Background: a message box, then exit with status 0.
void askusername();
// Forgets the name (before reading a changed "user.txt").
void dropusername();
