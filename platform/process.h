// Programs and processes: starting a program with an argument vector (never
// through a shell), waiting for it with a deadline, and finding and ending the
// running processes of this user by the executable file they run.
#pragma once
#include <string>
#include <vector>

// Starts argv[0] (looked up on PATH when it holds no '/') with the arguments argv,
// the parent's environment and, when workdir is not null, that working folder.
// When output is not null, standard output and standard error are appended to
// that file. Returns the process id, or -1 when the program could not be started.
int platform_spawn(const std::vector<std::string>& argv, const char* workdir, const char* output);
// platform_spawn with the descriptor stdinfd (when >= 0) as the child's standard input.
int platform_spawnwithfd(const std::vector<std::string>& argv, const char* workdir, const char* output, int stdinfd);
// Waits at most timeoutms for the child pid to end. True once it has ended, with
// its exit status (or 128 + signal number) in *status when status is not null.
bool platform_waitchild(int pid, int timeoutms, int* status);

// Full path of the running executable (symbolic links resolved); "" if unknown.
std::string platform_ownexecutable();
// Process id of the running program.
int platform_ownprocessid();
// Process id of the program that started it (or of the process that adopted it).
int platform_parentprocessid();

// Calls fn(pid, exe, user) for every running process of this user whose executable
// can be read: exe is its full path (the " (deleted)" that the kernel adds for a
// removed file is dropped). Zombies and kernel threads are not passed.
void platform_listprocesses(void (*fn)(int pid, const char* exe, void* user), void* user);
// Ends process pid if it still runs the executable exe: SIGTERM first, SIGKILL
// when it is still there after gracems. True when it has ended (within a bounded wait).
bool platform_endprocess(int pid, const char* exe, int gracems);

// Creates the new file to (never replacing an existing file, never through a
// symbolic link) with the content of from, readable and executable by the owner
// only. False, and no file left behind, on failure; errno EEXIST when to exists.
bool platform_copynewexecutable(const char* from, const char* to);
