#pragma once
// A body run in a child process whose output and exit code are collected:
// for tests of code that ends the process (the client's command line with
// its usage and its errors, say).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "TestSupport.h"

namespace shelltest {

struct ChildResult {
    bool exited = false;  // ended through exit (not a signal)
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `body` in a forked child with its standard output and error output
// going to files, and collects them with the exit code. The body should end
// the process itself; when it returns, the child ends with 99. The body must
// not use GoogleTest assertions.
inline ChildResult RunInChild(const std::function<void()>& body) {
    zavtest::TempDir dir;
    const std::string outPath = dir.file("out");
    const std::string errPath = dir.file("err");
    // Buffered output of this process would otherwise be flushed by the child
    // into its files as well.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) _exit(98);
        if (std::freopen(errPath.c_str(), "w", stderr) == nullptr) _exit(98);
        body();
        std::fflush(nullptr);
        _exit(99);
    }
    ChildResult result;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    result.exited = WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    result.out = zavtest::ReadFile(outPath);
    result.err = zavtest::ReadFile(errPath);
    return result;
}

}  // namespace shelltest
