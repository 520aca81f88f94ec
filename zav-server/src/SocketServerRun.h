#pragma once
// The run routine of zav-server: initialises the tracker, runs the command
// server's thread until a termination signal or until the thread ends by
// itself, then shuts the process down in order.

#include <memory>

#include "remote/shm/DoroSocketServer.h"
#include "server/TrackerInterfaceCreator.h"

namespace zavserver {

// The channel number the program hands to its command server.
constexpr int kChannelNumber = 27536;

// Runs and shuts down; the exit status: 0, or 1 when the tracker could not
// be initialised.
// Ends the loop of the command server's thread, when the holder holds a
// command server; the thread finishes its pass and the caller joins it.
void StopSocketServer(const std::shared_ptr<Norvek::DoroSocketServer>& server);

int RunServer(Norvek::TrackerInterfaceCreator& creator,
              std::shared_ptr<Norvek::DoroSocketServer>& server);

}  // namespace zavserver
