// Fuzzes Lattice_read: any bytes as a lattice text, with a genome that fills itself.
// A fatal message of the reader jumps back here instead of ending the process, so
// the frames it leaves are not unwound: run with -detect_leaks=0.
//   fuzz_latticefile -detect_leaks=0 -max_total_time=60 fuzz/corpus/latticefile
#include "core/messages.h"
#include "lattice/cell.h"
#include "lattice/latticefile.h"
#include "lattice/latticefile_internal.h"
#include "results/genome.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// ---- messages: silent, a fatal one returns to the harness ----

int displaymode = 2;
namespace {
jmp_buf fatal;
bool armed = false;
} // namespace

[[noreturn]] void zelvar_exit(int)
{
    if (armed)
        longjmp(fatal, 1);
    abort();
}
void printmessage(const char* text)
{
    if (text && strstr(text, "[FATAL]"))
        zelvar_exit(1);
}
void printmessagef(const char* format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    printmessage(buf);
}
void printstatus(const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    Genome g;
    Genome_init(&g);
    latticesteplimit = 2000;
    armed = true;
    if (setjmp(fatal) == 0) {
        Cell* params = nullptr;
        Cell* c = Lattice_read(text.c_str(), &g, "fuzz", false, &params);
        Cell_free(c, false);
        Cell_free(params, false);
    } else {
        currentparser = nullptr; // the abandoned read's cells stay allocated
    }
    armed = false;
    return 0;
}
