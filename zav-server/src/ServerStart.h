#pragma once
// Start-up and shut-down of a server process: console logging, signal
// handlers, the application-data folder ($HOME/.zavkesa) with its log,
// model database and settings file, the version banner and the tracker.

#include <string>

#include "server/TrackerInterfaceCreator.h"

namespace zavserver {

// The version text that the banner and the log show.
extern const char* const kServerVersion;

// The application-data folder and the files in it.
struct ServerFiles {
    std::string folder;
    std::string log;
    std::string models;
    std::string settings;
};

// Makes standard output line-buffered. A server's output mostly goes to a
// log file or a pipe, where the C library would hold it back in blocks: the
// lines would reach the reader late, and the signal handler's stop line,
// written straight to the file, would overtake the lines before it. Called
// first in main, before anything is written.
void LineBufferStandardOutput();

// Runs every start-up step in order, up to and including the creation of
// the tracker through `creator` (nothing is initialised yet). `stopText` is
// what the signal handler prints. Throws std::runtime_error when the
// application-data folder cannot be created or written.
ServerFiles StartServer(const std::string& grabber, Norvek::TrackerInterfaceCreator& creator,
                        const char* stopText);

// The common end of the shut-down: releases the current interface (which
// destroys the tracking server: processing thread stopped, settings and
// models saved), closes the model database and the log.
void ShutDownCore(Norvek::TrackerInterfaceCreator& creator);

// Closes the model database and the log, then removes the application-data
// folder `folder` with everything in it (nothing when it does not exist).
// False when the removal failed.
bool ResetAppData(const std::string& folder);

}  // namespace zavserver
