// The uninstaller's work: the copy to the temporary folder, stopping the programs
// of the installation (by the executable each process runs, from /proc) and the
// removal of the installation folder, the start-menu folder and the start-up entries.
#include "uninstaller/uninstall.h"

#include "core/files.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shellfolders.h"
#include "platform/system.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// How long a stopped program gets to save and end before it is killed, in ms.
static const int KILL_GRACE_MS = 3000;
// How long the desktop's notification service gets to take the message, in ms.
static const int NOTIFY_WAIT_MS = 5000;

// Runs a program to its end within the wait; true when it ended with status 0.
static bool runquietly(const std::vector<std::string>& argv, int waitms)
{
    int pid = platform_spawn(argv, nullptr, "/dev/null");
    if (pid < 0)
        return false;
    int status = -1;
    if (!platform_waitchild(pid, waitms, &status)) {
        kill(pid, SIGKILL);
        platform_waitchild(pid, 2000, nullptr);
        return false;
    }
    return status == 0;
}

UninstallTold uninstall_tell(const char* caption, const char* text, bool failure)
{
    platform_messagebox(caption, text);
    if (isatty(STDIN_FILENO) || isatty(STDERR_FILENO))
        return TOLD_TERMINAL;
    // Started from the menu: the desktop's notification, or else a message window
    // (which waits for its button on its own, so it is not waited for).
    std::string title = std::string("Zelvar uninstaller: ") + caption;
    if (runquietly({"notify-send", "--app-name=Zelvar", failure ? "--urgency=critical" : "--urgency=normal",
                    failure ? "--icon=dialog-error" : "--icon=dialog-information", title, text},
                   NOTIFY_WAIT_MS))
        return TOLD_NOTIFICATION;
    const char* display = getenv("DISPLAY");
    if (display && *display &&
        platform_spawn({"xmessage", "-center", "-title", title, title + "\n\n" + text}, nullptr, "/dev/null") >= 0)
        return TOLD_WINDOW;
    return TOLD_STDERR;
}

bool startswithfolder(const char* path, const char* folder)
{
    for (size_t i = 0; folder[i]; i++)
        if (lc(path[i]) != lc(folder[i]))
            return false;
    return true;
}

bool hasinstallmarker(const char* folder)
{
    std::string marker = std::string(folder) + "/" INSTALL_MARKER;
    struct stat st;
    if (lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string text;
    if (!platform_readwhole(marker.c_str(), text))
        return false;
    size_t len = strlen(INSTALL_MARKER_TEXT);
    return text.compare(0, len, INSTALL_MARKER_TEXT) == 0 &&
           (text.size() == len || text[len] == '\n' || text[len] == '\r');
}

namespace {
struct KillWalk {
    const char* path;
    int self;   // this process
    int parent; // the first run that started this copy, which may still be ending
    int found[64];
    int count;
};

void killtaskbypath_process(int pid, const char* exe, void* user)
{
    KillWalk* w = (KillWalk*)user;
    if (pid != w->self && pid != w->parent && strcmp(exe, w->path) == 0 && w->count < 64)
        w->found[w->count++] = pid;
}

void killtasksindir_dir(const char* path, void*)
{
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
        killtasksindir(path);
}

void killtasksindir_visit(const char* path, void*)
{
    killtasksindir_file(path);
}
} // namespace

void killtaskbypath(const char* path)
{
    // A walk finds at most 64 processes; walk again until none is left (bounded).
    for (int round = 0; round < 16; round++) {
        KillWalk w{path, platform_ownprocessid(), platform_parentprocessid(), {}, 0};
        platform_listprocesses(killtaskbypath_process, &w);
        if (w.count == 0)
            return;
        for (int i = 0; i < w.count; i++)
            platform_endprocess(w.found[i], path, KILL_GRACE_MS);
    }
}

void killtasksindir_file(const char* path)
{
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
        killtaskbypath(path);
}

void killtasksindir(const char* folder)
{
    foreachfilein(folder, killtasksindir_visit, nullptr);
    foreachdirin(folder, killtasksindir_dir, nullptr);
}

// First run: copies the own executable to a fresh "%07X" name in the temporary
// folder and starts it there. The name is never one that exists already, so no
// file another user left in a shared temporary folder is overwritten or run.
static UninstallOutcome startcopy(const char* ownpath, const std::string& temp)
{
    seedrnd(platform_seed());
    for (int attempt = 0; attempt < 32; attempt++) {
        char name[32];
        snprintf(name, sizeof name, "/%07X", (unsigned)rnd(0x10000000));
        std::string copy = temp + name;
        if (!platform_copynewexecutable(ownpath, copy.c_str())) {
            if (errno == EEXIST)
                continue;
            break;
        }
        if (platform_spawn({copy}, temp.c_str(), nullptr) < 0) {
            platform_removefile(copy.c_str());
            break;
        }
        return UNINSTALL_COPYSTARTED;
    }
    uninstall_tell("Uninstall failed", ("Could not copy the uninstaller into " + temp).c_str(), true);
    return UNINSTALL_COPYFAILED;
}

// True when nothing exists at path any more (a dangling link counts as existing).
static bool gone(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

UninstallOutcome douninstall(const char* ownpath, const char* appname, const char* startupitems)
{
    std::string temp = platform_tempfolder();
    // The copy's own path is free of symbolic links; the temporary folder may hold some.
    std::string realtemp = platform_canonicalpath(temp.c_str());
    bool intemp = startswithfolder(ownpath, temp.c_str()) ||
                  (!realtemp.empty() && startswithfolder(ownpath, realtemp.c_str()));
    if (!intemp)
        return startcopy(ownpath, temp);

    std::string programfiles = platform_programfilesfolder();
    std::string installfolder = programfiles + "/" + appname;
    if (programfiles.empty() || !hasinstallmarker(installfolder.c_str())) {
        std::string text = "No " + std::string(appname) + " installation in " + installfolder +
                           " (its marker file " INSTALL_MARKER " is missing)\nNothing was removed";
        uninstall_tell("Not installed", text.c_str(), true);
        return UNINSTALL_NOTINSTALLED;
    }

    std::string realinstall = platform_canonicalpath(installfolder.c_str());
    killtasksindir(realinstall.empty() ? installfolder.c_str() : realinstall.c_str());
    std::string failed;
    if (!platform_removetree(installfolder.c_str()) || !gone(installfolder))
        failed += "\n" + installfolder;

    std::string menu = platform_startmenufolder() + "/" + appname;
    if (!platform_removetree(menu.c_str()) || !gone(menu))
        failed += "\n" + menu;

    std::string startup = platform_startupfolder();
    char** items = explode(",", startupitems);
    for (int i = explodesegs(items) - 1; i >= 0; i--) {
        char** parts = explode("=", items[i]);
        if (parts[0][0] && !startup.empty()) {
            std::string entry = startup + "/" + parts[0] + ".desktop";
            platform_removefile(entry.c_str());
            if (!gone(entry))
                failed += "\n" + entry;
        }
        explodefree(parts);
    }
    explodefree(items);

    if (!failed.empty()) {
        std::string text = std::string(appname) + " could not be fully removed; still there:" + failed;
        uninstall_tell("Uninstall incomplete", text.c_str(), true);
        return UNINSTALL_INCOMPLETE;
    }
    char text[2200];
    snprintf(text, sizeof text, "%s uninstalled from %s\nStart menu shortcuts also removed", appname,
             installfolder.c_str());
    uninstall_tell("Success", text, false);
    return UNINSTALL_DONE;
}
