#include "zavsdk/Tracker.h"

#include <string>

#include <boost/filesystem/path.hpp>

#include "foundation/ZAVException.h"
#include "sdk/SdkState.h"

namespace Norvek {
namespace zavsdk {

namespace {

// A file of the configuration folder: the folder, a separator and the name,
// so that a name starting with a separator still lands inside the folder.
std::string InConfigFolder(const std::string& folder, const Utils::ZavString& name,
                           const char* fallback) {
    return folder + "/" + (name.empty() ? std::string(fallback) : Text(name));
}

// The download hints for cameras without calibration files, when the
// tracker can still tell which those are; a failure here must not replace
// the one being reported.
void PrintCalibrationHints(Tracker& tracker) {
    try {
        tracker.GetUncalibratedCameraUrls(false);
    } catch (...) {
    }
}

}  // namespace

Tracker::Tracker(const Utils::ZavString& configFolder, const Utils::ZavString& configFile,
                 const Utils::ZavString& modelDb, const Utils::ZavString& grabber) {
    // A tracker that could not even be made leaves the current one, which
    // other Tracker objects may be using, in place.
    try {
        _server.Create(boost::filesystem::path(Text(configFolder)), Text(grabber));
    } catch (const TrackerException&) {
        if (_tracker_count.load() == 0) Shutdown();
        throw;
    }
    try {
        std::shared_ptr<TrackerInterface> tracker = CurrentTracker();
        const std::string folder = tracker->GetConfigPath();
        tracker->LoadTrackerConfig(InConfigFolder(folder, configFile, "server.cfg"));
        tracker->LoadModelDB(InConfigFolder(folder, modelDb, "models.db"));
        try {
            tracker->Init();
        } catch (const TrackerException&) {
            // The cameras do not start without their calibration files: tell
            // the user where to get them before the failure goes on.
            PrintCalibrationHints(*this);
            throw;
        }
        tracker->AddTrackerListener(&_hub_listener);
        GetUncalibratedCameraUrls(false);
    } catch (const TrackerException&) {
        Shutdown();
        throw;
    }
    _tracker_count.fetch_add(1);
}

Tracker::~Tracker() {
    // Every Tracker drives the same tracker: only the last one to go shuts
    // it down.
    if (_tracker_count.fetch_sub(1) == 1) {
        Shutdown();
    }
}

void Tracker::Shutdown() {
    DisableRestServer();
    DisableSharedMemory();
    std::shared_ptr<TrackerInterface> tracker = CurrentTracker();
    if (tracker) {
        tracker->DestroyServer();
    }
}

void Tracker::EnableSharedMemory() {
    std::shared_ptr<TrackerInterface> tracker = CurrentTracker();
    if (!tracker) {
        throw NotInitializedException(
            "A Tracker object must be initialized before enabling shared memory.");
    }
    // A server made for an earlier tracker would serve one that no longer
    // has a tracking server: replace it. Releasing it stops its thread and
    // frees the segment names for the new one.
    if (_shm_server && _shm_tracker != tracker.get()) {
        DisableSharedMemory();
        _shm_server.reset();
        _shm_tracker = nullptr;
    }
    if (!_shm_server) {
        _shm_server = std::make_shared<DoroSocketServer>(tracker, boost::filesystem::path(), 0,
                                                         _shm_segment_suffix);
        _shm_tracker = tracker.get();
    }
    _shm_server->StartThread();
}

void Tracker::DisableSharedMemory() {
    if (_shm_server) {
        _shm_server->StopThread();
        _shm_server->TryJoinFor(1000);
    }
}

void Tracker::EnableRestServer(const Utils::ZavString& host, const Utils::ZavString& port,
                               int unused) {
    std::shared_ptr<TrackerInterface> tracker = CurrentTracker();
    if (!tracker) {
        throw NotInitializedException(
            "A Tracker object must be initialized before enabling the REST server.");
    }
    // At most one REST server, and its address is free again for the new one.
    DisableRestServer();
    _rest_server = std::make_shared<DoroRestServer>(
        Text(host), Text(port), "ZAVapi", tracker, unused);
    _rest_server->start();
}

void Tracker::DisableRestServer() {
    if (_rest_server) {
        _rest_server->stop();
        _rest_server.reset();
    }
}

}  // namespace zavsdk
}  // namespace Norvek
