#include "sdk/SdkState.h"

#include "foundation/ZAVException.h"

#include <cstdlib>

namespace Norvek {
namespace zavsdk {

namespace {

// ZAV_SHM_SUFFIX, as for zav-server: lets a test run an application's
// command server beside a live one without touching its segments.
std::string SegmentSuffixFromEnvironment() {
    const char* suffix = std::getenv("ZAV_SHM_SUFFIX");
    return suffix != nullptr ? std::string(suffix) : std::string();
}

}  // namespace

// Defined in one file so that they are made in this order when the library
// is loaded and destroyed in the reverse order.
boost::mutex _mutex;
boost::mutex _image_mutex;
RawImageData _image_data;
std::vector<Listener*> _listeners;
HubListener _hub_listener;
TrackerInterfaceCreator _server;
TrackerInterface* _shm_tracker = nullptr;
std::string _shm_segment_suffix = SegmentSuffixFromEnvironment();
std::shared_ptr<DoroSocketServer> _shm_server;
std::shared_ptr<DoroRestServer> _rest_server;
std::atomic<int> _tracker_count{0};

std::shared_ptr<TrackerInterface> CurrentTracker() {
    return _server();
}

std::shared_ptr<TrackerInterface> RequireTracker() {
    std::shared_ptr<TrackerInterface> tracker = CurrentTracker();
    if (!tracker) throw NotInitializedException("There is no tracker: construct a Tracker first.");
    return tracker;
}

std::string Text(const Utils::ZavString& text) {
    return text.c_str() != nullptr ? std::string(text.c_str()) : std::string();
}

}  // namespace zavsdk
}  // namespace Norvek
