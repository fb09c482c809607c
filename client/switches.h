// The client's command line: switch matching, the run settings that the switches
// set, and the word splitting of the conversion switches.
//
// The command line is one string, program path first, so every switch is preceded
// by a space. processswitches() walks the switch table in its fixed order; it stops
// at the first switch that ends the process (version, conversion, "-cfg:", help) and
// reports it, leaving the exit to the caller.
#pragma once
#include <string>
#include <vector>

// Signs a new result and checks loaded ones: the checksum bytes of a genome text and
// a result text. A null checksumfn turns signing and checking off.
using ChecksumFn = std::string (*)(const char* genometext, const char* resulttext);

// Process-wide run settings, set by the switches, the configuration file or both.
struct RunSettings {
    int displaymode = 0;         // 0 graphics, 1 console, 2 background
    bool sendandquit = false;    // "-s": send results.txt and exit
    bool haltafterinit = false;  // stop after the first run's beamline is built
    bool queueonly = false;      // "-q": only recheck queue entries, then exit
    bool recheckmode = false;    // "-r", "-R", "-r123": run the last result again
    int runsleft = -1;           // runs still to do; negative = no limit
    bool screensaver = false;    // "-scr": quit on any key or mouse movement
    bool viewonly = false;       // "-view": build, show, never record
    int threadcount = 0;         // worker threads; 0 or less = detect
    ChecksumFn checksumfn = nullptr; // result signing; null = off
    int savebeamformat = 0;      // "-savebeam": 5, the beam writer's format code
    bool outerloop = false;      // "-outerloop": every run ends at 4 ns
    bool rfsync = false;         // "-rfsync": RF timing output
    bool loadbalancing = false;  // "-loadbalancing": multithread timing output
    std::string loadbalancelog;  // "load_balance.log" with "-loadbalancing", else empty
    std::string parsereport;     // "-parse": "PARSEreport.log", else empty (none)
    bool parseflag = false;      // the lattice reader's parse-report flag
    std::string autosavefile = "auto.sav";
    std::string queuefile = "queue.txt";
    std::string projectserver;   // "-project:host[:port]": the project server for this run; empty = config.txt's
    // Two values of the simulation template.
    int particledivisor = 1;     // "-/123"
    int boundsloop = 10;         // "-bounds_loop=N", clamped to 1..1000
    bool boundsloopset = false;  // given on the command line: the defaults keep it
    // Display toggles that switches change (the display settings own them).
    bool frameskipping = true;   // auto frame-rate; "-g" and "-r" turn it off
    bool secondview = true;      // auto view; "-view" and "-r" turn it off
};

// What processswitches found that ends the process after its own work.
enum SwitchAction {
    SWITCH_RUN = 0,        // no ending switch: start the client
    SWITCH_VERSION,        // "-ver", "-version" or "--version"
    SWITCH_BINTOTXT,       // "-bintotxt": convert, exit 0
    SWITCH_TXTTOBIN,       // "-txttobin": convert, exit 0
    SWITCH_CONFIGSET,      // "-cfg:": apply a predefined configuration set, exit 0
    SWITCH_HELP,           // '?' anywhere or "--help": help text, exit 0
};

// True when a space and the switch (given with its dash, "-s") occur in the line
// (ASCII case ignored) and the character right after their first occurrence is
// the end of the line or white space. Only the first occurrence counts.
bool hasswitch(const char* cmdline, const char* word);

// The switch table, in its order. Sets s->displaymode to 0 first; everything else
// that no switch names keeps its value (so the configuration's values stand).
SwitchAction processswitches(const char* cmdline, RunSettings* s);

// The help text of '?', byte for byte.
extern const char* const HELPTEXT;
// The switches that list leaves out, printed after it by "--help".
extern const char* const HELPMORE;
// "Zelvar version identifier [v4.45]\nPress any key to continue...\n"
std::string versiontext();

// Words of a command line: separated by white space; a word that begins with a
// double quote runs to the next one and the quotes are dropped.
std::vector<std::string> commandwords(const char* cmdline);
// The output file of a conversion: word 3 if given, else the input with its
// extension replaced by ext (a name without a dot gets "." and ext).
std::string conversionoutput(const std::vector<std::string>& words, const char* ext);
// The usage line of a conversion switch (SWITCH_BINTOTXT or SWITCH_TXTTOBIN).
const char* conversionusage(SwitchAction which);

// The one command-line string from argv: program path first, words joined by single
// spaces, words holding white space (or empty) wrapped in double quotes.
std::string buildcommandline(int argc, const char* const* argv);
