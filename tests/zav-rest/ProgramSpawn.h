#pragma once
// Starting the project's programs from the zav-rest tests: a child process
// with HOME set and its standard output and error in files.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace resttest {

// In a forked child: standard output and error to the given files, then
// `program` with `arguments` (the first being its name). Never returns.
[[noreturn]] inline void ExecWithOutput(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::string& out, const std::string& err) {
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
        std::_Exit(99);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::_Exit(98);
}

// Runs a program with HOME set and its output in the given files; returns
// the child's id.
inline pid_t Spawn(const std::vector<std::string>& arguments, const std::string& home,
                   const std::string& out, const std::string& err) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ExecWithOutput(arguments.front(), arguments, out, err);
    }
    return pid;
}

}  // namespace resttest
