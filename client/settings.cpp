// Reading "config.txt" into the client's settings, and the "-cfg:" predefined sets.
#include "client/settings.h"

#include "client/config.h"
#include "core/messages.h"
#include "core/strings.h"
#include "net/project.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "lattice/genome.h"
#include "results/trialratios.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the text of the configuration file into the global settings and writes the completed text
// back. readconfig reads the file, Config_complete moves old keys to their present names and fills
// in defaults, Config_apply converts the values, and Config_write stores the result. The order
// matters: values are looked up under the present keys, and corrections made while applying reach
// the file only because writing comes last. configset edits the file for a predefined set without
// touching settings, so its values take effect when the file is next read through readconfig.
Settings settings;

namespace {

// Keys of the file, in the order of a new file.
const char KEY_RESOLUTION[] = "Resolution (XxY, 'auto' or 'span')";
const char KEY_PRIORITY[] = "Priority for background running ([N]ormal, [L]ow, [B]ackground)";
const char KEY_THREADS[] = "Threads (number or 'auto')";
const char KEY_AUTOSEND[] = "Auto-send results ([Y]es, [N]o)";
const char KEY_UPLOAD[] = "Results upload method ('FTP' or 'HTTP')";
const char KEY_PROXY[] = "Use proxy server for HTTP downloads ('auto', 'no' or server,port)";
const char KEY_AUTOSAVE[] = "Auto-save interval (seconds; 0 for no save)";
const char KEY_LATTICEUPDATE[] = "Update lattice files from web every N hours (0=don't)";
const char KEY_SAMPLEHOURS[] = "Download sample results file after a number of hours (0=don't, min. 6)";
const char KEY_SAMPLEBEHAVIOUR[] = "Sample file behaviour - use [L]atest only, or [A]ccumulate";
const char KEY_SAMPLEURL[] = "Sample file URL (.bin allowed)";
const char KEY_MAXSIZE[] = "Results file maximum size before pruning (MB, 0 to disable)";
const char KEY_KEEPMODE[] = "Keep mode ([B]est results, [F]irst, [L]atest or [R]andom)";
const char KEY_KEEPPROPORTION[] = "Keep proportion (%)";
const char KEY_REMOVEDSTORE[] = "Removed results store (or 'none')";
const char KEY_BATTERY[] = "Sleep on battery power";
const char KEY_THROTTLE[] = "CPU throttle (%)";
const char KEY_PREFERRED[] = "Preferred lattices (comma-separated list or 'none')";
const char KEY_RATIOS[] = "TrialType ratios";
const char KEY_PERTHREAD[] = "Particles per extra thread (limits threading overhead)";
const char KEY_RECHECKS[] = "Rechecks for best-so-far results (min. 5)";
const char KEY_FTPCOMMAND[] = "FTP command call";
const char KEY_PASSIVE[] = "Use passive (PASV) mode for FTP transfers";
const char KEY_OLDFTP[] = "Use old FTP calling method (as pre-v4.34; can hang, but more compatible with ZoneAlarm)";
const char KEY_PROJECTSERVER[] = "Project server (host name and port)";

// Keys of older releases.
const char OLDKEY_RESOLUTION1[] = "Resolution";
const char OLDKEY_RESOLUTION2[] = "Resolution (XxY or 'auto')";
const char OLDKEY_THREADS[] = "Threads";
const char OLDKEY_PROXY[] = "Use proxy server for HTTP downloads (server,port or 'no')";
const char OLDKEY_SAMPLEDAYS[] = "Download sample results file after a number of days (0=don't)";
const char OLDKEY_SAMPLEURL[] = "Sample file URL";

// The FTP program's command line: the script goes to its standard input.
const char DEFAULT_FTPCOMMAND[] = "ftp -inv";

enum { FTPCOMMAND_MAX = 999, PREFERRED_MAX = 499 };

// atoi with the value saturated to the int range instead of overflowing.
int toint(const char* s)
{
    errno = 0;
    long v = strtol(s, nullptr, 10);
    // Where long is wider than int, the clamp does the saturating; where they are equal, strtol
    // has done it already. Text without a leading number gives 0.
    return (int)std::clamp<long>(v, INT_MIN, INT_MAX);
}

double toreal(const char* s)
{
    return strtod(s, nullptr);
}

char firstlower(const char* s)
{
    return lc(s[0]);
}

std::string limited(const char* s, size_t n)
{
    // strnlen stops at n, so a longer value is cut to its first n characters and a shorter one is
    // copied whole.
    return std::string(s, strnlen(s, n));
}

// Bytes of a size in MB, truncated into the unsigned 32-bit range.
uint32_t megabytes(double mb)
{
    double bytes = mb * 1048576.0;
    // The negated test catches NaN along with zero and negative sizes; converting those to an
    // unsigned type could be undefined.
    if (!(bytes > 0))
        return 0;
    // 50 MB gives 52428800 bytes, while 4096 MB would be one more than the type holds and
    // saturates instead of wrapping.
    if (bytes >= 4294967295.0)
        return UINT32_MAX;
    return (uint32_t)bytes;
}

// Stores 0 for "auto" and -1 for "span", the same special sizes that screen_open takes. A text
// such as "1280x720" sets both numbers, and text that does not begin with a number leaves them as
// they were.
void applyresolution(const char* v)
{
    if (strsamei(v, "auto"))
        settings.resolutionw = settings.resolutionh = 0;
    else if (strsamei(v, "span"))
        settings.resolutionw = settings.resolutionh = -1;
    else
        sscanf(v, "%dx%d", &settings.resolutionw, &settings.resolutionh);
}

void applyproxy(const char* v)
{
    if (strsamei(v, "auto")) {
        settings.proxymode = PROXY_AUTO;
        return;
    }
    if (strsamei(v, "no")) {
        settings.proxymode = PROXY_NONE;
        return;
    }
    const char* comma = strchr(v, ',');
    if (!comma)
        return; // a bare host name changes nothing
    settings.proxymode = PROXY_SERVER;
    // The host is everything before the first comma, so "proxy,8080" gives host "proxy" and port
    // 8080. The two word settings above leave host and port untouched.
    settings.proxyhost.assign(v, comma);
    settings.proxyport = (uint16_t)toint(comma + 1);
}

void applyratios(const char* v)
{
    // Names and numbers hold no blanks: those around them ("Mutate = 3; ") go.
    std::string text;
    for (const char* c = v; *c; c++)
        if ((unsigned char)*c > 32)
            text += *c;
    // The ratios line has the same "name=value;" form as a genome, so the genome parser reads it.
    // The loop goes over the known trial types rather than the parsed names, so a name that is not
    // a trial type has no effect and a type left out keeps its ratio.
    Genome g = Genome_parse(text.c_str(), false);
    for (int i = 0; i < TRIALTYPE_COUNT; i++) {
        int at = Genome_find(&g, trialtypenames[i]);
        if (at >= 0)
            trialtyperatios[i] = g.values[at];
    }
}

} // namespace

// The order is that of the Config_default calls in Config_complete. A new key needs an entry here,
// room in CONFIG_KEYCOUNT and a default there; an array longer than its list would end in null
// pointers.
const char* const configkeys[CONFIG_KEYCOUNT] = {
    KEY_RESOLUTION, KEY_PRIORITY, KEY_THREADS, KEY_AUTOSEND, KEY_UPLOAD, KEY_PROXY,
    KEY_AUTOSAVE, KEY_LATTICEUPDATE, KEY_SAMPLEHOURS, KEY_SAMPLEBEHAVIOUR, KEY_SAMPLEURL, KEY_MAXSIZE,
    KEY_KEEPMODE, KEY_KEEPPROPORTION, KEY_REMOVEDSTORE, KEY_BATTERY, KEY_THROTTLE, KEY_PREFERRED,
    KEY_RATIOS, KEY_PERTHREAD, KEY_RECHECKS, KEY_FTPCOMMAND, KEY_PASSIVE, KEY_OLDFTP, KEY_PROJECTSERVER,
};

std::string defaultsampleurl()
{
    return PROJECT_SAMPLE_URL;
}

// Builds the ratios in force as "name=value;" pairs, the form that applyratios reads back. %g
// writes a ratio of 3 as "3" and keeps six significant digits.
std::string trialratiostext()
{
    std::string s;
    char buffer[64];
    for (int i = 0; i < TRIALTYPE_COUNT; i++) {
        snprintf(buffer, sizeof buffer, "%s=%g;", trialtypenames[i], (double)trialtyperatios[i]);
        s += buffer;
    }
    return s;
}

// Each rename stands before the default of the same key, so a value stored under an old name is
// moved over before the default could take its place. The two resolution renames form a chain: the
// oldest name passes through the middle one to reach the present key, so their order must stay.
void Config_complete(Config* c)
{
    Config_rename(c, OLDKEY_RESOLUTION1, OLDKEY_RESOLUTION2);
    Config_rename(c, OLDKEY_RESOLUTION2, KEY_RESOLUTION);
    Config_default(c, KEY_RESOLUTION, "auto");
    Config_default(c, KEY_PRIORITY, "L");
    Config_rename(c, OLDKEY_THREADS, KEY_THREADS);
    Config_default(c, KEY_THREADS, "auto");
    Config_default(c, KEY_AUTOSEND, "Y");
    Config_default(c, KEY_UPLOAD, "HTTP");
    Config_rename(c, OLDKEY_PROXY, KEY_PROXY);
    Config_default(c, KEY_PROXY, "auto");
    Config_default(c, KEY_AUTOSAVE, "240");
    Config_default(c, KEY_LATTICEUPDATE, "12");
    if (Config_has(c, OLDKEY_SAMPLEDAYS)) {
        // Days become hours; 3 days (the old "-cfg:net" value) becomes one day.
        int days = toint(Config_get(c, OLDKEY_SAMPLEDAYS));
        // The product is formed in long long, so a huge day count is clamped to the int range
        // instead of overflowing. Two days become 48 hours, and 0 stays 0, which keeps the
        // download off.
        Config_setint(c, KEY_SAMPLEHOURS, days == 3 ? 24 : (int)std::clamp<long long>(days * 24LL, INT_MIN, INT_MAX));
        Config_delete(c, OLDKEY_SAMPLEDAYS);
    } else
        Config_default(c, KEY_SAMPLEHOURS, "24");
    Config_default(c, KEY_SAMPLEBEHAVIOUR, "L");
    // The old address is dropped rather than renamed, so the line below supplies the default
    // unless the present key is already there.
    Config_delete(c, OLDKEY_SAMPLEURL);
    Config_default(c, KEY_SAMPLEURL, defaultsampleurl().c_str());
    Config_default(c, KEY_MAXSIZE, "50");
    Config_default(c, KEY_KEEPMODE, "B");
    Config_default(c, KEY_KEEPPROPORTION, "50");
    Config_default(c, KEY_REMOVEDSTORE, "results_removed.dat");
    Config_default(c, KEY_BATTERY, "Y");
    Config_default(c, KEY_THROTTLE, "100");
    Config_default(c, KEY_PREFERRED, "none");
    // The default is taken from the ratios in force at this moment, so this must run before
    // Config_apply changes them.
    Config_default(c, KEY_RATIOS, trialratiostext().c_str());
    Config_default(c, KEY_PERTHREAD, "100");
    Config_default(c, KEY_RECHECKS, "5");
    Config_default(c, KEY_FTPCOMMAND, DEFAULT_FTPCOMMAND);
    Config_default(c, KEY_PASSIVE, "N");
    Config_default(c, KEY_OLDFTP, "N");
    Config_default(c, KEY_PROJECTSERVER, PROJECT_WEB_HOST);
}

// Converts each value that is found and leaves the setting alone when its key is absent. Keys are
// given by the opening words of their full text, so rewording a key constant can break its lookup
// here. Some branches also write a corrected value into c, so that the file shows what is really
// in force.
void Config_apply(Config* c)
{
    const char* v;
    if ((v = Config_get(c, "Resolution")))
        applyresolution(v);
    if ((v = Config_get(c, "Priority")))
        settings.priority = uc(v[0]);
    // "auto" has no leading digits and so becomes 0.
    if ((v = Config_get(c, "Threads")))
        settings.threads = toint(v);
    if ((v = Config_get(c, "Auto-send")))
        settings.autosend = firstlower(v) == 'y';
    if ((v = Config_get(c, "Auto-save"))) {
        settings.autosaveinterval = toreal(v);
        // Text without a number also reads as 0 and sets the flag. Nothing in this function clears
        // it again.
        if (settings.autosaveinterval == 0)
            settings.autosaveoff = true;
    }
    if ((v = Config_get(c, "Rechecks"))) {
        settings.rechecks = toint(v);
        // The count is stored as given; below 5 it also sets checksumsoff.
        if (settings.rechecks < 5)
            settings.checksumsoff = true;
    }
    if ((v = Config_get(c, "Download sample"))) {
        settings.samplehours = toint(v);
        // Only 1 to 5 are raised to the minimum of 6; 0 keeps its meaning of no download.
        if (settings.samplehours >= 1 && settings.samplehours <= 5) {
            settings.samplehours = 6;
            Config_setint(c, "Download sample", 6);
        }
    }
    if ((v = Config_get(c, "Sample file behaviour")))
        settings.sampleaccumulate = uc(v[0]) == 'A';
    if ((v = Config_get(c, "Sample file URL")))
        settings.sampleurl = v;
    if ((v = Config_get(c, "Update lattice")))
        settings.latticehours = toint(v);
    if ((v = Config_get(c, "Use proxy server")))
        applyproxy(v);
    // Any text that does not match "HTTP" selects the other method.
    if ((v = Config_get(c, "Results upload method")))
        settings.httpupload = strsamei(v, "HTTP");
    if ((v = Config_get(c, "FTP command")))
        settings.ftpcommand = limited(v, FTPCOMMAND_MAX);
    if ((v = Config_get(c, "Use passive")))
        settings.ftppassive = firstlower(v) == 'y';
    if ((v = Config_get(c, "Use old FTP calling")))
        settings.ftpoldcall = firstlower(v) == 'y';
    if ((v = Config_get(c, "TrialType ratios"))) {
        applyratios(v);
        // Written back whole: every TrialType the client draws from shows in the file,
        // also one the line did not name (it keeps its previous ratio).
        Config_set(c, "TrialType ratios", trialratiostext().c_str());
    }
    // Zero, negative and non-numeric values all become 1.
    if ((v = Config_get(c, "Particles per extra thread")))
        settings.particlesperthread = std::max(1, toint(v));
    if ((v = Config_get(c, "Preferred lattices")))
        settings.preferredlattices = limited(v, PREFERRED_MAX);
    if ((v = Config_get(c, "Sleep on battery")))
        settings.sleeponbattery = firstlower(v) == 'y';
    if ((v = Config_get(c, "CPU throttle"))) {
        // The lower bound matters to throttlesleepms, which divides by this value. At 100 the run
        // loop skips the throttle altogether.
        settings.cputhrottle = std::clamp(toint(v), 1, 100);
        Config_setint(c, "CPU throttle", settings.cputhrottle);
    }
    if ((v = Config_get(c, "Results file maximum size")))
        settings.resultsmaxbytes = megabytes(toreal(v));
    if ((v = Config_get(c, "Keep mode"))) {
        char mode = uc(v[0]);
        // The zero test is needed because strchr also finds the terminating null of "BFLR":
        // without it an empty value would pass as a valid mode.
        if (mode == 0 || !strchr("BFLR", mode)) {
            mode = 'B';
            Config_set(c, "Keep mode", "B");
        }
        settings.keepmode = mode;
    }
    // The file holds a percentage and the setting a fraction: 50 becomes 0.5.
    if ((v = Config_get(c, "Keep proportion (%)")))
        settings.keepproportion = toreal(v) * 0.01;
    if ((v = Config_get(c, "Removed results store")))
        settings.removedstore = strsamei(v, "none") ? std::string() : std::string(v);
    if ((v = Config_get(c, "Project server"))) {
        std::string host;
        // A refused value leaves projectserver as it was, and the message names the server that
        // stays in use.
        if (projectserverfrom(v, &host))
            settings.projectserver = host;
        else
            printmessagef("Project server '%s' in config.txt is not a host or host:port; %s is used",
                          strmessagesafe(limited(v, 200)).c_str(), settings.projectserver.c_str());
    }
}

bool projectserverfrom(const char* text, std::string* host)
{
    std::string h = text ? text : "";
    if (h.size() >= 7 && strsamei(h.substr(0, 7).c_str(), "http://"))
        h.erase(0, 7);
    if (!h.empty() && h.back() == '/')
        h.pop_back();
    if (h.empty() || h.size() > 255 || h[0] == ':' || h[0] == '-')
        return false;
    // The cast is needed because isalnum is undefined for negative char values. Colons and square
    // brackets are accepted so that a port or a bracketed IPv6 address can pass.
    for (char c : h)
        if (!(isalnum((unsigned char)c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_'))
            return false;
    *host = h;
    return true;
}

void readconfig(const char* path)
{
    bool unreadable = false;
    Config c = Config_read(path, &unreadable);
    // A file that another process is still writing: wait 1, 2, 4 ... 4096 ms between reads.
    for (int attempt = 0; unreadable && c.pairs.empty() && attempt < 13; attempt++) {
        // The thirteen waits add up to 8191 ms, so a file that stays unreadable delays the start
        // by about eight seconds. The loop stops early once a read yields a pair.
        platform_sleepms(1 << attempt);
        c = Config_read(path, &unreadable);
    }
    Config_complete(&c);
    Config_apply(&c);
    Config_write(&c, path);
    Config_free(&c);
}

bool configset(const char* commandline, const char* path)
{
    const char* at = strcasestr(commandline, "-cfg:");
    if (!at)
        return false;
    const char* name = at + 5;
    size_t n = 0;
    // The name runs to the next blank or the end of the line, so "-cfg:net -s" selects "net". An
    // empty name falls through to the unknown-set message.
    while (name[n] && !(name[n] == ' ' || (name[n] >= '\t' && name[n] <= '\r')))
        n++;
    std::string set(name, n);
    displaymode = 1;
    printmessage("Applying predefined configuration settings...");
    Config c = Config_read(path);
    if (strsamei(set.c_str(), "net")) {
        Config_set(&c, KEY_AUTOSEND, "Y");
        // Written under the old key in days on purpose of effect: the next Config_complete turns 3
        // into 24 hours and, with that, replaces an hours value already in the file.
        Config_set(&c, OLDKEY_SAMPLEDAYS, "3");
        Config_set(&c, KEY_LATTICEUPDATE, "12");
        printmessage("Configuration set for always-online computer");
    } else if (strsamei(set.c_str(), "nonet")) {
        Config_set(&c, KEY_AUTOSEND, "N");
        // Becomes 0 hours at the next Config_complete, which means no sample download.
        Config_set(&c, OLDKEY_SAMPLEDAYS, "0");
        Config_set(&c, KEY_LATTICEUPDATE, "0");
        printmessage("Configuration set for seldom-online computer - use zelvar -s");
    } else
        printmessage("Unknown configuration set");
    // Reached for an unknown set too, which writes back the pairs as read. Defaults are not filled
    // in here; readconfig does that.
    Config_write(&c, path);
    Config_free(&c);
    return true;
}

void configsetandexit(const char* commandline)
{
    // The result is ignored: the process is told to exit with status 0 whether or not a set was
    // found.
    configset(commandline, "config.txt");
    zelvar_exit(0);
}
