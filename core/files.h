// Whole-file reading, folder walking, the seconds clock and the test that a name
// from outside may become a file name.
#pragma once
#include <cstddef>

// Whole file into a new malloc'd buffer (not NUL-terminated); size through *size.
// A file that cannot be opened gives null with *size untouched; an empty one null with 0.
char* readfile(const char* path, size_t* size);
// Like readfile, but the buffer has a NUL after the last byte (size excludes it).
char* readtextfile(const char* path, size_t* size);

// Calls fn(path, user) for every entry of dir that is not a folder. The path is
// dir + "/" + name (no separator added when dir ends in one) and is freed when fn returns.
void foreachfilein(const char* dir, void (*fn)(const char* path, void* user), void* user);
// The same for every subfolder except "." and "..".
void foreachdirin(const char* dir, void (*fn)(const char* path, void* user), void* user);

// True when a name from outside (a server's list, an upload) may become a file name:
// not empty, no path separator, no "..", no control character, no leading '.', no
// message severity marker ("[FATAL]", "[WARNING]").
bool safefilename(const char* name);

// Monotonic seconds from an arbitrary origin.
double seconds();
