// Messages: every user-visible line outside full-screen displays. The text decides
// the severity: "[FATAL]" ends the process with status 1, "[WARNING]" may ask
// "Continue (Y/N/These/All)? " and ends with status 2 when declined.
#pragma once

// 0 graphics (the window's panel), 1 console (standard output), 2 background (nothing).
extern int displaymode;

void printmessage(const char* text);
// printf-style convenience: formats the whole line, then printmessage.
void printmessagef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A fatal error: shows "[FATAL] " and the text as printmessage does (the message
// box in the background mode, the panel's last frames in graphics mode), then ends
// the process with status 1. Every error the program cannot go on from ends here.
[[noreturn]] void fatal(const char* text);
[[noreturn]] void fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Overwrites the newest line in place.
void printstatus(const char* text);

// The process exit path: flushes output and ends with the status; nothing is saved.
[[noreturn]] void zelvar_exit(int status);

// Graphics-mode panel: the window fills these in once it is open. Without a
// backend, graphics mode shows messages like console mode.
struct MessageBackend {
    void (*drawpanel)(char* const* slots, int count); // redraw the panel and present the frame
    int (*nexttypedchar)();                            // next typed character, or -1 when none
    bool (*abortrequested)();                          // quit message, Escape or Q down
    void (*pump)();                                    // process pending window messages
};
void messages_setbackend(const MessageBackend* backend);
enum { MESSAGE_PANEL_LINES = 20 };
// The 20 panel slots, oldest first (slot 19 newest); entries may be null.
char* const* messages_panel();

// Calendar fields (UTC) of a time in seconds since 1970-01-01 00:00 UTC.
struct CalendarFields {
    int year, month, day;          // month 1..12, day 1..31
    int hour, minute, second, millisecond;
    int weekday;                   // 0 = Sunday
};
CalendarFields calendarfields(double t);
