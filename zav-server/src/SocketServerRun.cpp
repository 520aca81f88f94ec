#include "SocketServerRun.h"

#include <iostream>
#include <vector>

#include <Poco/Logger.h>

#include "ServerSignals.h"
#include "ServerStart.h"
#include "foundation/Logger.h"
#include "foundation/ZAVException.h"

namespace zavserver {

namespace {

constexpr int kJoinPollMs = 200;

Poco::Logger& GetServerLogger() {
    static Poco::Logger& logger = Poco::Logger::get("server");
    return logger;
}

// Names the cameras that have no calibration file yet, so that the user
// knows to install them.
void ReportUncalibratedCameras(Norvek::TrackerInterface& tracker) {
    std::vector<unsigned int> cameras;
    tracker.GetUncalibratedCameras(cameras);
    for (unsigned int camera : cameras) {
        const std::string key = tracker.GetCameraUUID(camera);
        std::cout << "Camera " << camera << " (" << key << ") has no calibration file."
                  << std::endl;
        LOG << "Camera " << camera << " (" << key << ") has no calibration file." << std::endl;
    }
}

// Serves until a signal clears the running flag or the command server's
// thread ends by itself; then the thread is stopped and joined, so that it
// has left the tracker before the tracker goes.
void Serve(Norvek::TrackerInterface& tracker,
           const std::shared_ptr<Norvek::DoroSocketServer>& server) {
    tracker.Init();
    ReportUncalibratedCameras(tracker);
    server->StartThread();
    bool joined = false;
    while (Running() && !joined) joined = server->TryJoinFor(kJoinPollMs);
    if (!joined) {
        StopSocketServer(server);
        server->Join();
    }
}

}  // namespace

void StopSocketServer(const std::shared_ptr<Norvek::DoroSocketServer>& server) {
    if (server) server->StopThread();
}

int RunServer(Norvek::TrackerInterfaceCreator& creator,
              std::shared_ptr<Norvek::DoroSocketServer>& server) {
    int status = 0;
    if (Running() && server && creator()) {
        try {
            Serve(*creator(), server);
        } catch (const Norvek::TrackerException& e) {
            GetServerLogger().error(e.full_description(), "zav-server/src/server", 258);
            status = 1;
        }
    }
    server.reset();
    ShutDownCore(creator);
    return status;
}

}  // namespace zavserver
