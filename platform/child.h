// A function run in a child process: a copy of this process that does one job and
// ends, so that whatever the job does (a fatal message, a crash, a hang, memory
// without end) cannot harm the process that asked for it.
#pragma once
#include <string>

enum {
    CHILD_NOTSTARTED = -1, // no child could be made
    CHILD_TIMEDOUT = -2,   // it ran past its deadline and was killed
    CHILD_STOPPED = -3,    // stop() asked to end it, and it was killed
};

// Runs fn(user) in a child process and waits for it, at most timeoutms. The
// child's standard input and output are /dev/null; what it writes to standard
// error (up to maxoutput bytes) is handed back in *errors. stop (may be null) is
// asked every 50 ms while the child runs. Returns the child's exit status (what fn
// returned), 128 + the signal number when a signal ended it, or a CHILD_ value.
// Call from the main thread: the child has only the calling thread.
int platform_runchild(int (*fn)(void* user), void* user, int timeoutms, bool (*stop)(), std::string* errors,
                      size_t maxoutput);
