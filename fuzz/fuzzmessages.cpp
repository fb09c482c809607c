// The printmessage family of the harnesses that catch the exit path.
#include "fuzz/fuzzmessages.h"

#include "core/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Messages are dropped unless they hold "[FATAL]"; those go through fatal, which throws or hands
// over to zelvar_exit.
int displaymode = 2;
jmp_buf fuzzmessages_ended;
bool fuzzmessages_armed = false;
bool fuzzmessages_fatalthrows = false;
int fuzzmessages_fatals = 0;

[[noreturn]] void zelvar_exit(int)
{
    // Valid only while the function that called setjmp is still running.
    if (fuzzmessages_armed)
        longjmp(fuzzmessages_ended, 1);
    abort();
}

void printmessage(const char* text)
{
    if (text && strstr(text, "[FATAL]"))
        fatal(text);
}

void fatal(const char*)
{
    // Counted first, since neither the throw nor zelvar_exit comes back here.
    fuzzmessages_fatals++;
    if (fuzzmessages_fatalthrows)
        throw FuzzFatal{};
    zelvar_exit(1);
}

void fatalf(const char* format, ...)
{
    (void)format;
    fatal("");
}

void printmessagef(const char* format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    // Expanded before the test, so a "[FATAL]" brought in by an argument counts too.
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    printmessage(buf);
}

void printstatus(const char*) {}
