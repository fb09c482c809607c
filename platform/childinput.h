// Starting a program with a text on its standard input, and ending a child.
#pragma once
#include <string>
#include <vector>

// Largest input text that platform_spawnwithinput hands over.
constexpr size_t PLATFORM_CHILDINPUT_MAX = 60000;
// Like platform_spawn (argument vector, never a shell; output appended to the file
// when not null), with input as the child's standard input through a pipe; nothing
// of it is written to a file. -1 when the program could not be started or the
// input is longer than PLATFORM_CHILDINPUT_MAX.
int platform_spawnwithinput(const std::vector<std::string>& argv, const char* workdir, const char* output,
                            const std::string& input);
// Ends a child of this process (SIGKILL) and reaps it.
void platform_killchild(int pid);
