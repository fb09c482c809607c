// The viewer's start-up: the "Resolution" setting of "config.txt", the window, the
// fonts, the files list and the first file, then the histogram screen.
#pragma once
#include "viewer/data.h"

#include <string>

// Renames and completes the "Resolution" keys of the file's settings, writes the file
// back and returns the window size the answer gives (0 x 0 the primary screen, -1 x -1
// all monitors). *unwritable (if given) is set when the file could not be written.
void viewer_readresolution(const char* path, int* width, int* height, bool* unwritable = nullptr);
// The whole program: returns its exit status (fatal messages end the process instead).
int viewer_main(ViewerLoader loader);
