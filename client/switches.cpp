// The switch table of the client's command line.
#include "client/switches.h"

#include "core/strings.h"
#include "core/version.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The set is spelled out rather than taken from the C library, so the locale has no say and a char
// with a negative value is simply not a space.
bool isspacechar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// First occurrence of needle in text, ASCII case ignored; null when absent.
const char* findi(const char* text, const char* needle)
{
    // The p[i] test ends a comparison at the end of the text, so a needle longer than what remains
    // fails without reading past the terminator.
    size_t n = strlen(needle);
    for (const char* p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] && lc(p[i]) == lc(needle[i]))
            i++;
        if (i == n)
            return p;
    }
    return nullptr;
}

// The decimal integer that starts at p (atoi's rules), clamped to the int range.
int leadingint(const char* p)
{
    // strtoll stops at the first character that is no digit, so "123abc" gives 123 and a text
    // without digits gives 0. It saturates on overflow, and the clamp then brings the value into
    // int range; the lower bound is -2147483647, so the result can be negated.
    long long v = strtoll(p, nullptr, 10);
    return v > 2147483647LL ? 2147483647 : v < -2147483647LL ? -2147483647 : (int)v;
}

// " " + word, the text that a switch occurrence starts with.
std::string spaced(const char* word)
{
    return std::string(" ") + word;
}

// The recheck switches: the first space-dash-r decides.
void recheckswitches(const char* cmdline, RunSettings* s)
{
    // Case is ignored here, so this finds both -r and -R; the two are told apart further down.
    const char* p = findi(cmdline, " -r");
    if (!p)
        return;
    char next = p[3];
    bool digit = next >= '0' && next <= '9';
    // Another letter after the r means a different switch, such as -rfsync, and leaves the recheck
    // settings alone.
    if (!digit && next != 0 && !isspacechar(next))
        return;
    s->recheckmode = true;
    // A count wins over the case of the letter: "-r123" and "-R123" both give 123 runs. Without
    // digits, -R gives -1, which stands for no limit, and a plain -r gives one run with frame
    // skipping and the second view turned off.
    if (digit)
        s->runsleft = leadingint(p + 3);
    else if (strstr(cmdline, " -R"))
        s->runsleft = -1;
    else {
        s->runsleft = 1;
        s->frameskipping = false;
        s->secondview = false;
    }
}

} // namespace

// The text is kept by hand and not derived from the tests in processswitches, so a new switch has
// to be added in both places.
const char* const HELPTEXT =
    "Zelvar Commandline Switches: (usually override configuration)\n"
    "-b\tBackground mode\n"
    "-c\tConsole output mode\n"
    "-g\tGraphics mode, show every timestep\n"
    "-l\tSave component list from last results.dat result, -L also shows coords\n"
    "-q\tComplete what is in queue and quit\n"
    "-r\tRecheck last result in results.dat once, -R forever, -r123 times\n"
    "-s\tSend results and quit\n"
    "-scr\tScreensaver mode\n"
    "-/123\tDivide number of particles by 123\n"
    "-cfg:net -cfg:nonet\tApply pre-defined configuration sets\n"
    "-bintotxt file\tConvert a file from .bin to .txt format\n"
    "-txttobin file\tConvert a file from .txt to .bin format\n"
    "-init\tHalt after initialisation phases (at commandline, for debugging)\n"
    "-loadbalancing\tMultithread timing debugging output\n"
    "-once\tDo one run and quit\n"
    "-outerloop\tOuter-loop debugging\n"
    "-param:name=value\tSet simulation parameter\n"
    "-param:cell.attrib=value\tSet lattice cell attribute\n"
    "-parse\tLattice file parse debug output\n"
    "-rfsync\tPrint RF cavity synchronisation times to rfsync.log\n"
    "-savebeam\tSave final beam as CSV file\n"
    "-singlethread\tRun in single threaded mode\n"
    "-ver -version\tPrint version identifier\n"
    "-view\tLattice viewing mode (paused, no simulation)\n"
    ;

const char* const HELPMORE =
    "\nAlso:\n"
    "-l42\tSave the 34-solenoid channel of the last results.dat result to listcomponents.txt\n"
    "-latextable\tSave the component list as a LaTeX table (table_<lattice>_<date>_<time>.tex)\n"
    "-latextablepdf\tThe same table made into a PDF by pdflatex\n"
    "-project:host:port\tUse this project server for downloads, this run only\n"
    "--help\tThis list\n"
    "--version\tPrint version identifier\n"
    ;

// A switch counts only as a whole word, with a space before it and white space or the end of the
// line after it. So "-s" is not found in "-scr", nor "-l" in "-l42".
bool hasswitch(const char* cmdline, const char* word)
{
    std::string probe = spaced(word);
    const char* p = findi(cmdline, probe.c_str());
    if (!p)
        return false;
    // The match covers the whole probe, so this index is at most that of the terminator.
    char after = p[probe.size()];
    return after == 0 || isspacechar(after);
}

std::string versiontext()
{
    return "Zelvar version identifier [" ZELVAR_VERSION "]\nPress any key to continue...\n";
}

// The tests run in the order of the code, not of the command line, and a later one overrides an
// earlier one. Display mode 0 is graphics, 1 console and 2 background. An early return leaves
// everything below it unapplied, including the choice of the auto-save and queue files.
SwitchAction processswitches(const char* cmdline, RunSettings* s)
{
    s->displaymode = 0;
    if (hasswitch(cmdline, "-s")) {
        s->displaymode = 1;
        s->sendandquit = true;
    }
    if (hasswitch(cmdline, "-q") || hasswitch(cmdline, "-queue"))
        s->queueonly = true;
    // The listings are written before any window would open: they never need one.
    for (const char* listing : {"-l", "-l42", "-latextable", "-latextablepdf"})
        if (hasswitch(cmdline, listing))
            s->displaymode = 1;
    if (hasswitch(cmdline, "-ver") || hasswitch(cmdline, "-version") || hasswitch(cmdline, "--version"))
        return SWITCH_VERSION;
    // A recheck switch, handled further down, replaces this count: "-once -r5" ends with 5 runs.
    if (hasswitch(cmdline, "-once"))
        s->runsleft = 1;
    if (hasswitch(cmdline, "-parse")) {
        s->parsereport = "PARSEreport.log";
        s->parseflag = true;
        s->displaymode = 1;
        s->haltafterinit = true;
    }
    if (hasswitch(cmdline, "-outerloop")) {
        s->outerloop = true;
        s->checksumfn = nullptr;
    }
    if (hasswitch(cmdline, "-rfsync")) {
        s->displaymode = 1;
        s->rfsync = true;
        s->haltafterinit = true;
    }
    if (hasswitch(cmdline, "-loadbalancing")) {
        s->displaymode = 1;
        s->loadbalancing = true;
        s->loadbalancelog = "load_balance.log";
    }
    if (hasswitch(cmdline, "-savebeam"))
        s->savebeamformat = 5;
    if (hasswitch(cmdline, "-init")) {
        s->displaymode = 1;
        s->haltafterinit = true;
    }
    // Viewing needs the window, so this takes back a console mode set by the switches above; an
    // explicit -c or -b below still wins.
    if (hasswitch(cmdline, "-view")) {
        s->displaymode = 0;
        s->viewonly = true;
        s->secondview = false;
        s->checksumfn = nullptr;
    }
    if (hasswitch(cmdline, "-singlethread"))
        s->threadcount = 1;
    if (findi(cmdline, " -bintotxt"))
        return SWITCH_BINTOTXT;
    if (findi(cmdline, " -txttobin"))
        return SWITCH_TXTTOBIN;
    recheckswitches(cmdline, s);
    if (findi(cmdline, "-cfg:"))
        return SWITCH_CONFIGSET;
    // The explicit mode switches come after those that merely imply a mode, so they have the last
    // word: "-parse -b" ends in background mode. Among themselves the order is -c, -b, -scr, -g.
    bool console = hasswitch(cmdline, "-c");
    bool background = hasswitch(cmdline, "-b");
    bool saver = hasswitch(cmdline, "-scr");
    if (console)
        s->displaymode = 1;
    else if (background)
        s->displaymode = 2;
    else if (saver) {
        s->displaymode = 0;
        s->screensaver = true;
    } else if (hasswitch(cmdline, "-g")) {
        s->displaymode = 0;
        s->frameskipping = false;
    }
    if (strchr(cmdline, '?') || hasswitch(cmdline, "--help"))
        return SWITCH_HELP;
    if (const char* p = strstr(cmdline, " -/")) {
        // A divisor below 1 would divide the particle count by zero or flip its sign.
        int n = leadingint(p + 3);
        s->particledivisor = n < 1 ? 1 : n;
        s->checksumfn = nullptr;
    }
    // The value runs to the next white space and keeps its case; nothing checks here that it is a
    // usable host.
    if (const char* p = findi(cmdline, " -project:")) {
        p += strlen(" -project:");
        size_t n = 0;
        while (p[n] && !isspacechar(p[n]))
            n++;
        s->projectserver.assign(p, n);
    }
    if (const char* p = strstr(cmdline, " -bounds_loop=")) {
        int n = leadingint(p + strlen(" -bounds_loop="));
        s->boundsloop = n < 1 ? 1 : n > 1000 ? 1000 : n;
        // The flag tells stub_setuptables to put this count over the template's default.
        s->boundsloopset = true;
    }
    // This has to follow every change of the display mode. Graphics and console runs get separate
    // files, while background mode keeps the names already in the settings.
    if (s->displaymode == 0) {
        s->autosavefile = "autogfx.sav";
        s->queuefile = "queuegfx.txt";
    } else if (s->displaymode == 1) {
        s->autosavefile = "autocli.sav";
        s->queuefile = "queuecli.txt";
    }
    return SWITCH_RUN;
}

// Splits the line that buildcommandline joins. Quotes count only at the start of a word and are
// dropped, so a quoted path with spaces is one word and "" gives an empty word that keeps later
// positions in place. An unclosed quote runs to the end of the line.
std::vector<std::string> commandwords(const char* cmdline)
{
    std::vector<std::string> words;
    const char* p = cmdline;
    for (;;) {
        while (*p && isspacechar(*p))
            p++;
        if (!*p)
            break;
        std::string w;
        if (*p == '"') {
            p++;
            while (*p && *p != '"')
                w += *p++;
            if (*p == '"')
                p++;
        } else
            while (*p && !isspacechar(*p))
                w += *p++;
        words.push_back(w);
    }
    return words;
}

// Words 0 to 3 are the program, the switch, the input and the optional output. Without an output
// name the input's extension is replaced: "results.bin" with "txt" gives "results.txt".
std::string conversionoutput(const std::vector<std::string>& words, const char* ext)
{
    if (words.size() >= 4)
        return words[3];
    std::string in = words.size() >= 3 ? words[2] : "";
    size_t dot = in.rfind('.');
    // Only a dot in the last path component starts an extension.
    size_t slash = in.find_last_of("/\\");
    // In "runs.v2/results" the dot at 4 lies before the slash at 7, so the extension is appended:
    // "runs.v2/results.txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return in + "." + ext;
    return in.substr(0, dot + 1) + ext;
}

const char* conversionusage(SwitchAction which)
{
    return which == SWITCH_BINTOTXT ? "Usage: zelvar -bintotxt binary_results_file [text_results_file]\n"
                                    : "Usage: zelvar -txttobin text_results_file [binary_results_file]\n";
}

// The program name comes first, so each later argument has the space before it that the switch
// lookup needs. A null argument is treated as an empty one.
std::string buildcommandline(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 0; i < argc; i++) {
        std::string w = argv[i] ? argv[i] : "";
        // An empty word would vanish between two spaces, so it is quoted as well and commandwords
        // gets it back.
        bool quote = w.empty();
        for (char c : w)
            if (isspacechar(c))
                quote = true;
        if (i > 0)
            line += ' ';
        if (quote)
            line += '"' + w + '"';
        else
            line += w;
    }
    return line;
}
