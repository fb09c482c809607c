// The listing switches.
#include "client/listings.h"

#include "client/switches.h"
#include "core/messages.h"
#include "lattice/cell.h"
#include "lattice/listing.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The format must take the int first and then doubles. Doubles it doesn't use are ignored, so the
// drift line can pass just one, and text past 255 characters is cut off.
void appendf(std::string* out, const char* format, int i, double a, double b = 0, double c = 0)
{
    char buf[256];
    snprintf(buf, sizeof buf, format, i, a, b, c);
    *out += buf;
}

// "table_<lattice>_<yyyyMMdd>_<HHmmss>" in local time.
std::string tablename(const std::string& lattice)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    return "table_" + lattice + "_" + stamp;
}

// Ends the process, so a caller's code after it never runs.
[[noreturn]] void done(const std::string& file)
{
    printstatus(("Outputting " + file + "... Done").c_str());
    zelvar_exit(0);
}

void writelisting(const std::string& file, const std::string& text)
{
    if (!platform_replacefile(file.c_str(), text.data(), text.size()))
        fatalf("Cannot write %s.", file.c_str());
}

} // namespace

// A lookup of a missing parameter draws a level and adds the entry, so changing the order of the
// lookups changes which random level each gets and the order of the added entries.
std::string l42listing(Genome* g)
{
    std::string out;
    char buf[160];
    snprintf(buf, sizeof buf, "Z position of rod relative to centre of S1: %lf\n", Genome_getreal(g, "zsrc", -0.15, 0.15));
    out += buf;
    snprintf(buf, sizeof buf, "Rod angle: %lf\n", Genome_getreal(g, "rotsrc", 0, 0.5));
    out += buf;
    double z = 0;
    // z is where solenoid i begins, measured from the centre of S1, and it is tested only before
    // each solenoid and drift pair, so the last pair may pass 30. With every length at its top, z
    // is 1.225 after D1 and 30.025 after 18 more pairs, so the list stops at D19; with every
    // length at its bottom, the count of 34 ends it.
    for (int i = 1; i <= 34 && z < 30; i++) {
        char name[16];
        snprintf(name, sizeof name, "S%df", i);
        double field = i == 1 ? Genome_getreal(g, name, 0, 20)
                     : i <= 4 ? Genome_getreal(g, name, -4, 4)
                              : Genome_getreal(g, name, -5, 5);
        snprintf(name, sizeof name, "S%dr", i);
        // The radius of S1 is fixed, so "S1r" is never looked up in the genome.
        double radius = i == 1 ? 0.1 : Genome_getreal(g, name, 0.1, 0.4);
        snprintf(name, sizeof name, "S%dl", i);
        double length = i == 1 ? Genome_getreal(g, name, 0.2, 0.45) : Genome_getreal(g, name, 0.2, 0.6);
        if (i == 1)
            z = -0.5 * length;
        appendf(&out, "S%d: Field=%lf Length=%lf Radius=%lf\n", i, field, length, radius);
        z += length;
        snprintf(name, sizeof name, "D%dl", i);
        double drift = i <= 33 ? Genome_getreal(g, name, 0.5, 1) : Genome_getreal(g, name, 0, 1);
        appendf(&out, "D%d: Length=%lf\n", i, drift);
        z += drift;
    }
    return out;
}

// Each branch ends in done(), so one listing at most is written and the order of the tests decides
// which.
void runlistings(const char* cmdline, RunSimulation* sim, Genome* g)
{
    const std::string list = "listcomponents.txt";
    Cell* machine = sim->run.machine;
    if (hasswitch(cmdline, "-l42")) {
        printmessagef("Outputting %s...", list.c_str());
        writelisting(list, l42listing(g));
        done(list);
    }
    if (hasswitch(cmdline, "-l")) {
        printmessagef("Outputting %s...", list.c_str());
        // This test is case-sensitive: only a capital L after the blank turns the option on.
        writelisting(list, Cell_print(machine, strstr(cmdline, " -L") != nullptr, 0));
        done(list);
    }
    const std::string cellname = machine ? machine->name : sim->lattice;
    if (hasswitch(cmdline, "-latextable")) {
        std::string file = tablename(cellname) + ".tex";
        printmessagef("Outputting %s...", file.c_str());
        writelisting(file, Cell_latex(machine));
        done(file);
    }
    if (hasswitch(cmdline, "-latextablepdf")) {
        std::string name = tablename(cellname);
        printmessagef("Outputting %s...", name.c_str());
        // The name goes without an extension, and the output is left to Cell_latexpdf instead of
        // writelisting.
        Cell_latexpdf(machine, name.c_str());
        done(name);
    }
}
