// Support of the fuzz targets that run the client's or the server's code in
// process: silent messages whose fatal ones go to the target, and a working
// folder of their own.
#pragma once

// Called for a "[FATAL]" message and for zelvar_exit: the target decides whether
// that ends the input (a designed exit) or is a fault (abort). Never returns.
[[noreturn]] void fuzz_fatal(const char* text);

// Makes a fresh temporary folder (in memory when the machine has /dev/shm, since
// every replaced file is synced), enters it and removes it when the process ends;
// before that, atend runs (null: nothing). Aborts when the folder cannot be made.
void fuzz_workfolder(const char* name, void (*atend)());
