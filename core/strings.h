// Owned 8-bit strings and splitting. Every string is NUL-terminated and owned by
// whoever holds the pointer; all of them come from malloc and go back to free.
#pragma once

// Splits text at every non-overlapping occurrence of sep (exact, case-sensitive,
// scanned left to right). The result P holds the segment count in the word before
// P[0]; P[0..count-1] are owned strings. There is always at least one segment.
char** explode(const char* sep, const char* text);
// Number of segments of an explode result.
int explodesegs(char** segs);
// Frees every segment (last to first), then the block.
void explodefree(char** segs);
// Frees the block only; the caller has taken the segments.
void explodefreeshallow(char** segs);

// Assigns a fresh copy of text to *dst without looking at the old value; returns its length.
int streqi(char** dst, const char* text);
// Like streqi, but frees the string the field held first (null allowed).
int strset(char** field, const char* text);
// Appends text to the owned string *dst (reallocating it); returns dst.
char** strconcat(char** dst, const char* text);
// A malloc'd copy of text (null gives null).
char* strown(const char* text);

// ASCII case of one character; every other value is returned unchanged.
char lc(char c);
char uc(char c);
// Code 0..255 of a character.
int ubyte(char c);
// ASCII case-insensitive comparison of whole texts: true when equal.
bool strsamei(const char* a, const char* b);

#include <cstdarg>
#include <string>

// Appends the printf-style formatted text to *out, whatever its length (ap is used once).
void strappendv(std::string* out, const char* format, va_list ap);
void strappendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text from outside (a file, a server) made fit for a message: control characters
// become '?', and the severity markers "[FATAL]" and "[WARNING]" become "(FATAL)"
// and "(WARNING)", so that no such text can end the process or stop it at a prompt.
std::string strmessagesafe(const std::string& text);
