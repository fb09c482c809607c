// Processors, power, priorities, message boxes and stop signals on Linux.
#include "platform/system.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Asks the kernel about processors and power, lowers the priority of the process's threads, and
// handles stop signals and the last output line. The signal handler and ordinary code share three
// atomics: the count of stop requests, whether a stop ends the process at once, and whether a line
// is open. The run loop can poll the count, or work that cannot poll turns on the immediate end.
int platform_processorcount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

static std::string readline(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return "";
    char buf[64] = {0};
    if (!fgets(buf, sizeof buf, f))
        buf[0] = 0;
    fclose(f);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

PowerStatus platform_powerstatus()
{
    const char* root = "/sys/class/power_supply";
    DIR* d = opendir(root);
    if (!d)
        return POWER_UNKNOWN;
    PowerStatus status = POWER_UNKNOWN;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string base = std::string(root) + "/" + e->d_name;
        // Other supplies, such as batteries, are passed over, so a machine listing no mains supply
        // stays unknown. An offline mains supply sets battery but the scan goes on, as a later one
        // may be online.
        if (readline(base + "/type") != "Mains")
            continue;
        if (readline(base + "/online") == "1") {
            status = POWER_MAINS;
            break;
        }
        status = POWER_BATTERY;
    }
    closedir(d);
    return status;
}

namespace {

// On Linux the nice value and the scheduling class belong to each thread: a
// thread started later inherits its starter's, but one already running keeps
// its own. So the priority is given to every thread of the process.
void prioritise(pid_t tid, char letter)
{
    if (letter == 'L') {
        setpriority(PRIO_PROCESS, (id_t)tid, 10);
        return;
    }
    sched_param p{};
    p.sched_priority = 0;
    // If the idle class is refused, the nice value below still lowers the thread.
    sched_setscheduler(tid, SCHED_IDLE, &p);
    setpriority(PRIO_PROCESS, (id_t)tid, 19);
}

} // namespace

void platform_setpriority(char letter)
{
    if (letter == 'N')
        return;
    // 0 means the calling thread, which is thus covered even when /proc cannot be listed.
    prioritise(0, letter);
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            long tid = strtol(e->d_name, &end, 10);
            if (tid > 0 && end && *end == 0)
                prioritise((pid_t)tid, letter);
        }
        closedir(d);
    }
}

static std::atomic<bool> lineopen{false};

void platform_setlineopen(bool open)
{
    lineopen.store(open);
}

void platform_endline()
{
    // Testing and clearing in one step lets just one caller write the newline, even when the
    // signal handler runs at the same moment.
    if (lineopen.exchange(false)) {
        fputc('\n', stdout);
        fflush(stdout);
    }
}

bool platform_hasdisplay()
{
    const char* d = getenv("DISPLAY");
    return d && *d;
}

void platform_messagebox(const char* caption, const char* text)
{
    platform_endline();
    fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    fflush(stderr);
}

static std::atomic<int> stoprequests{0};
static std::atomic<bool> stopexits{false};

// Ends the process at once from a signal handler: only async-signal-safe calls.
static void endnow()
{
    if (lineopen.exchange(false))
        (void)!write(1, "\n", 1);
    _exit(0);
}

static void onstopsignal(int)
{
    stoprequests.fetch_add(1);
    if (stopexits.load())
        endnow();
}

void platform_stopendsprocess(bool on)
{
    // The flag is stored before the count is read. A signal before the store is found in the count
    // here, and one after it ends the process in the handler; the other order would leave a gap.
    stopexits.store(on);
    if (on && stoprequests.load() > 0) {
        fflush(stdout);
        endnow();
    }
}

void platform_catchstopsignals()
{
    struct sigaction sa;
    // Zeroed flags mean no SA_RESTART, so a blocking call such as poll returns with EINTR when a
    // stop signal arrives.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onstopsignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

int platform_stoprequests()
{
    return stoprequests.load();
}
