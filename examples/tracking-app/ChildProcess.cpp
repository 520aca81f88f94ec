/*
 * Starts a program with posix_spawn, then polls for its end against a steady-clock deadline, so
 * that changes of the system time do not alter the timeout. Failures become -1 with a text; an
 * ordinary exit passes its status through.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace example {

namespace {

// Waits for the child until the deadline; true with its wait status when
// it ended.
bool WaitUntil(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG yields 0 while the child still runs, so its end is noticed up to about 20 ms
        // late.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return true;
        if (done < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, int timeoutSeconds, std::string& error) {
    if (argv.empty()) {
        error = "no program given";
        return -1;
    }
    // The pointers borrow the strings of argv, and the null entry ends the array as posix_spawn
    // requires.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return -1;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    if (!WaitUntil(child, deadline, status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        error = argv[0] + " did not end within " + std::to_string(timeoutSeconds) + " s";
        return -1;
    }
    if (!WIFEXITED(status)) {
        error = argv[0] + " ended by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    // An exit status is 0 to 255, so it cannot be mistaken for -1.
    return WEXITSTATUS(status);
}

}  // namespace example
