// Messages, the warning prompt and the process exit path.
#include "core/messages.h"

#include "core/array.h"
#include "core/strings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/system.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int displaymode = 1;

namespace {

char* panel[MESSAGE_PANEL_LINES];
const MessageBackend* backend = nullptr;
Array suppressed;          // owned strings answered with "These"
bool suppressedmade = false;
bool allflag = false;

bool graphicspanel()
{
    return displaymode == 0 && backend;
}

void show(const char* text)
{
    if (graphicspanel()) {
        free(panel[0]);
        memmove(panel, panel + 1, (MESSAGE_PANEL_LINES - 1) * sizeof(char*));
        panel[MESSAGE_PANEL_LINES - 1] = strown(text);
        backend->drawpanel(panel, MESSAGE_PANEL_LINES);
    } else if (displaymode != 2) {
        printf("\n%s", text);
        fflush(stdout);
        size_t n = strlen(text);
        platform_setlineopen(n > 0 && text[n - 1] != '\n');
    }
}

bool issuppressed(const char* text)
{
    if (!suppressedmade)
        return false;
    char** entries = (char**)suppressed.data;
    for (uint32_t i = 0; i < suppressed.count; i++)
        if (strsamei(entries[i], text))
            return true;
    return false;
}

// One answer key, or -1 when nobody can be asked.
int readanswer()
{
    if (graphicspanel()) {
        for (;;) {
            int c = backend->nexttypedchar();
            if (c >= 0)
                return c;
            backend->pump();
            // A stop signal declines as Escape does: nobody waits at a window that
            // was asked to end.
            if (backend->abortrequested() || platform_stoprequests() > 0)
                return 'N';
            platform_sleepms(10);
        }
    }
    return platform_console_readkey();
}

void warningprompt(const char* text)
{
    if (!suppressedmade) {
        Array_init(&suppressed, sizeof(char*));
        suppressedmade = true;
    }
    if (allflag || issuppressed(text) || displaymode == 2)
        return;
    // With no terminal to ask (a service or CI run), go on as a background run would.
    if (!graphicspanel() && !platform_console_available())
        return;
    printmessage("Continue (Y/N/These/All)? ");
    int key = readanswer();
    if (key < 0)
        return;
    switch (lc((char)key)) {
    case 'a':
        printmessage("All");
        allflag = true;
        return;
    case 't': {
        printmessage("These");
        char* copy = strown(text);
        Array_add(&suppressed, &copy);
        return;
    }
    case 'y':
        printmessage("Y");
        return;
    default:
        printmessage("N");
        zelvar_exit(2);
    }
}

} // namespace

void zelvar_exit(int status)
{
    // The last message line is ended, so the shell's prompt starts a line of its own.
    platform_endline();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void messages_setbackend(const MessageBackend* b)
{
    backend = b;
}

char* const* messages_panel()
{
    return panel;
}

void printmessage(const char* text)
{
    if (!text)
        return;
    show(text);
    if (strstr(text, "[FATAL]")) {
        if (displaymode == 2)
            platform_messagebox("Zelvar Error", text);
        else if (graphicspanel()) {
            // Also on standard error: the window goes with the process, and whoever
            // started the program (a terminal, the desktop's log) keeps the reason.
            fprintf(stderr, "%s\n", text);
            fflush(stderr);
            for (int i = 0; i < 7 && platform_stoprequests() == 0; i++) {
                platform_sleepms(500);
                backend->pump();
            }
        } else if (displaymode == 0)
            fflush(stdout);
        zelvar_exit(1);
    }
    if (strstr(text, "[WARNING]"))
        warningprompt(text);
}

void printmessagef(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text;
    strappendv(&text, format, ap);
    va_end(ap);
    printmessage(text.c_str());
}

void fatal(const char* text)
{
    std::string line = "[FATAL] ";
    line += text ? text : "";
    printmessage(line.c_str());
    zelvar_exit(1); // not reached: the marker ends the process in printmessage
}

void fatalf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text;
    strappendv(&text, format, ap);
    va_end(ap);
    fatal(text.c_str());
}

void printstatus(const char* text)
{
    if (!text)
        return;
    if (graphicspanel()) {
        free(panel[MESSAGE_PANEL_LINES - 1]);
        panel[MESSAGE_PANEL_LINES - 1] = strown(text);
        backend->drawpanel(panel, MESSAGE_PANEL_LINES);
    } else if (displaymode != 2) {
        printf("\r%s", text);
        conclearline();
        fflush(stdout);
        platform_setlineopen(true);
    }
}

CalendarFields calendarfields(double t)
{
    // The count of 100 ns intervals since 1601-01-01, split into 32-bit words as the
    // platform's file-time record holds it, then back into days and time of day.
    double v = (t + 11644473600.0) * 1e7;
    double high = std::floor(v / 4294967296.0);
    double low = std::floor(v - high * 4294967296.0);
    uint64_t ticks = (uint64_t)high * 4294967296ULL + (uint64_t)low;
    uint64_t ms = ticks / 10000;
    int64_t days = (int64_t)(ms / 86400000ULL);
    uint64_t msday = ms % 86400000ULL;
    CalendarFields f;
    f.hour = (int)(msday / 3600000);
    f.minute = (int)(msday / 60000 % 60);
    f.second = (int)(msday / 1000 % 60);
    f.millisecond = (int)(msday % 1000);
    f.weekday = (int)((days + 1) % 7); // 1601-01-01 was a Monday
    // Days since 1601-01-01 to a civil date (proleptic Gregorian).
    int64_t z = days - 134774 + 719468; // days since 1970-01-01, then since 0000-03-01
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    f.day = (int)(doy - (153 * mp + 2) / 5 + 1);
    f.month = (int)(mp < 10 ? mp + 3 : mp - 9);
    f.year = (int)(y + (f.month <= 2));
    return f;
}
