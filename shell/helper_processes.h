#pragma once
// WebKit's helper processes (web and network) are children of this process. At the end the shell
// lets the main context run until they have exited, so that none outlives the program.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace tessivane::shell {

// The live (not yet exited) children of this process, read from /proc.
std::vector<pid_t> LiveChildProcesses();

// Iterates the default main context, where GLib reaps the children, until no live child is left or
// `limit` has passed. True when none is left.
bool WaitForChildrenToExit(std::chrono::milliseconds limit);

}  // namespace tessivane::shell
