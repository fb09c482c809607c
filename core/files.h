// Whole-file reading, folder walking and the seconds clock.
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

// Monotonic seconds from an arbitrary origin.
double seconds();
