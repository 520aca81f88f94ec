#pragma once
// Runs another program in a process of its own and waits for it.

#include <string>
#include <vector>

namespace example {

// Runs `argv` (argv[0] is the program's path) with this process's
// environment and waits at most `timeoutSeconds` for it to end; a program
// still running then is killed. Returns its exit status, or -1 with `error`
// set when it could not be started, was killed or ended by a signal.
int RunProgram(const std::vector<std::string>& argv, int timeoutSeconds, std::string& error);

}  // namespace example
