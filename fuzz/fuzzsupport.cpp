// Messages for the fuzz targets and their working folder; see fuzzsupport.h.
#include "fuzz/fuzzsupport.h"

#include "core/messages.h"
#include "core/strings.h"
#include "platform/files.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

// Fatal messages and exits all end in the target's fuzz_fatal, and other messages are dropped. The
// working folder lasts until an exit handler removes it.
int displaymode = 2;

[[noreturn]] void zelvar_exit(int)
{
    fuzz_fatal("zelvar_exit");
}

void printmessage(const char* text)
{
    if (text && strstr(text, "[FATAL]"))
        fuzz_fatal(text);
}

void printmessagef(const char* format, ...)
{
    std::string text;
    va_list ap;
    va_start(ap, format);
    strappendv(&text, format, ap);
    va_end(ap);
    printmessage(text.c_str());
}

void printstatus(const char*) {}

namespace {
std::string workfolder;
void (*workend)() = nullptr;

void removeworkfolder()
{
    // Runs while the folder is still current, so atend can reach its files by relative path.
    if (workend)
        workend();
    if (chdir("/") == 0)
        platform_removetree(workfolder.c_str());
}
} // namespace

void fuzz_workfolder(const char* name, void (*atend)())
{
    // mkdtemp overwrites the X's in place, so templ then holds the real folder name.
    std::string templ = std::string(platform_isfolder("/dev/shm") ? "/dev/shm/" : "/tmp/") + name + ".XXXXXX";
    if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0)
        abort();
    workfolder = templ;
    workend = atend;
    atexit(removeworkfolder);
}
