/*
 * Connects the termination signals to the program's loops through one atomic flag.
 * InstallSignalHandlers stores the stop text and registers OnSignal, which clears the flag and
 * writes the text; a loop that polls Running() then ends by itself.
 */
#include "ServerSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace zavserver {

namespace {

std::atomic<bool> g_running{true};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");
// Set once before the handler is installed, only read afterwards.
const char* g_stopText = "";

void WriteAll(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        // write may take only part of the text, so the loop sends the rest; an error or zero ends
        // it.
        const ssize_t written = ::write(STDOUT_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

bool Running() {
    return g_running.load();
}

void OnSignal(int /*signalNumber*/) {
    // write can change errno, which the interrupted code may still be about to read.
    const int savedErrno = errno;
    g_running.store(false);
    WriteAll("\n");
    WriteAll(g_stopText);
    WriteAll("\n");
    errno = savedErrno;
}

void InstallSignalHandlers(const char* stopText) {
    g_stopText = stopText;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGQUIT, SIGINT, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace zavserver
