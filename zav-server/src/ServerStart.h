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

// Runs every start-up step in order, up to and including the creation of
// the tracker through `creator` (nothing is initialised yet). `stopText` is
// what the signal handler prints.
ServerFiles StartServer(const std::string& grabber, Norvek::TrackerInterfaceCreator& creator,
                        const char* stopText);

// The common end of the shut-down: releases the current interface (which
// destroys the tracking server: processing thread stopped, settings and
// models saved), closes the model database and the log.
void ShutDownCore(Norvek::TrackerInterfaceCreator& creator);

}  // namespace zavserver
