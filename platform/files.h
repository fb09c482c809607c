// Files and folders: program folder, listings, times, atomic replace and appends.
// Paths use '/' as separator; platform_path() turns '\' from files into '/'.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Folder that holds the running executable (no trailing '/'); "." if unknown.
std::string platform_programfolder();
// Makes the program folder the working directory; false on failure.
bool platform_enterprogramfolder();

// Turns every '\' of a path read from a file into '/'.
std::string platform_path(const char* path);

// Calls fn(name, user) for every entry of dir that is (wantdirs ? a folder : not a folder).
// "." and ".." are never passed. Entries come in listing order. Nothing happens when
// the folder cannot be listed. Returns the number of entries passed.
int platform_listfolder(const char* dir, bool wantdirs, void (*fn)(const char* name, void* user), void* user);

bool platform_isfolder(const char* path);
bool platform_isfile(const char* path);
// Last-write time in seconds since 1970 (with fraction); false if the file is missing.
bool platform_filetime(const char* path, double* when);
// Size in bytes, or -1 if the file is missing.
int64_t platform_filesize(const char* path);
bool platform_makefolder(const char* path);
bool platform_removefile(const char* path);
// Removes a folder tree without following symbolic links.
bool platform_removetree(const char* path);
bool platform_renamefile(const char* from, const char* to);
bool platform_copyfile(const char* from, const char* to);

// Replaces the file's content atomically: a temporary file in the same folder is
// written, flushed to disk and renamed over the target. A reader sees the old or the
// new content, never a mixture. False (and the old file untouched) on failure.
bool platform_replacefile(const char* path, const void* data, size_t size);
// Appends the bytes to a file opened for appending (created if missing) and flushes
// them to disk. A failing or short write is undone (the file is cut back to its old
// length), so the file holds the whole record or none of it; a crash can leave at
// most a torn tail of this record. False on failure.
bool platform_appendfile(const char* path, const void* data, size_t size);
// The error number (errno) of the last failing call of this layer in this thread.
int platform_fileerror();
// True for errors that mean the disk (or the user's quota) is full.
bool platform_isdiskfull(int error);
// The system's text for an error number ("No space left on device").
std::string platform_errortext(int error);
// Cuts the file to size bytes and flushes it; false on failure.
bool platform_truncatefile(const char* path, int64_t size);
// The last (at most) maxbytes of the file into out; *filesize receives its size.
// False if it cannot be read.
bool platform_readtail(const char* path, size_t maxbytes, std::string& out, int64_t* filesize);
// Removes the temporaries that interrupted platform_replacefile calls left in the
// folder (".NAME.tmp" and six characters). Returns how many went.
int platform_removetemporaries(const char* folder);
// Reads the whole file into out; false if it cannot be opened.
bool platform_readwhole(const char* path, std::string& out);

// Temporary folder ($TMPDIR, else /tmp), without trailing '/'.
std::string platform_tempfolder();
