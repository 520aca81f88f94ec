#pragma once
// The server program's running flag and its handler for the termination
// signals (SIGTERM, SIGQUIT, SIGINT, SIGHUP). The handler only clears the
// flag and writes a fixed text with write(2): nothing in it takes a lock or
// touches a stream, so it is safe whichever thread the signal interrupts.

namespace zavserver {

// True until a termination signal arrives; never set again.
bool Running();

// Installs the handler; `stopText` is printed on a line of its own (after a
// line end) at every signal. The text must live as long as the process.
void InstallSignalHandlers(const char* stopText);

// The handler itself, exposed so that it can be exercised directly.
void OnSignal(int signalNumber);

}  // namespace zavserver
