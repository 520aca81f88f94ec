#pragma once
// Starting the project's programs from the zav-rest tests: a process of its
// own with HOME set and its standard output and error in files, started by
// the spawn that calls nothing unsafe between the split and the program.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/SpawnProgram.h"

namespace resttest {

// Runs a program (`arguments`' first entry, the others its arguments) with
// HOME set and its output in the given files; returns the child's id, or -1
// when it could not be started.
inline pid_t Spawn(const std::vector<std::string>& arguments, const std::string& home,
                   const std::string& out, const std::string& err) {
    const std::vector<std::string> args(arguments.begin() + 1, arguments.end());
    return zavtest::SpawnProgram(arguments.front(), args,
                                 zavtest::ChildEnvironment({{"HOME", home}}, {}),
                                 {out, false, err});
}

}  // namespace resttest
