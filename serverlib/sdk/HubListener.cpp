#include "sdk/HubListener.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <boost/thread/lock_guard.hpp>

#include "foundation/ZAVException.h"
#include "sdk/ExportedTypeConversions.h"
#include "sdk/SdkState.h"

namespace Norvek {
namespace zavsdk {

namespace {

void LogListenerFailure(const char* callbackName, const char* description) {
    // Logging must not turn a contained failure into a new one.
    try {
        Poco::Logger::get("zavsdk.HubListener")
            .error(std::string("Listener::") + callbackName +
                   " failed: " + (description != nullptr ? description : ""));
    } catch (...) {
    }
}

// Runs one application callback; what it throws is logged and dropped.
template <typename Call>
void CallAndContain(const char* callbackName, Call call) {
    try {
        call();
    } catch (const ZAVException& failure) {
        LogListenerFailure(callbackName, failure.full_description());
    } catch (const std::exception& failure) {
        LogListenerFailure(callbackName, failure.what());
    } catch (...) {
        LogListenerFailure(callbackName, "unknown exception");
    }
}

}  // namespace

void HubListener::OnTrackerData(::TrackerData& data) {
    boost::lock_guard<boost::mutex> lock(_mutex);
    // The frame is kept even without listeners, for GetSingleMeasurement.
    ExportedTypeConversions::ConvertInto(data, m_frame);
    for (Listener* listener : _listeners) {
        CallAndContain("OnTrackerData", [&] { listener->OnTrackerData(m_frame); });
    }
}

void HubListener::OnTrackerMode(DoroMode& mode) {
    const TrackerMode reported = ToTrackerMode(static_cast<int>(mode));
    // A copy taken under the lock: another thread may add or remove
    // listeners while the reports go out.
    std::vector<Listener*> listeners;
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        listeners = _listeners;
    }
    for (Listener* listener : listeners) {
        // A listener that an earlier report removed (and may have deleted)
        // is not called.
        {
            boost::lock_guard<boost::mutex> lock(_mutex);
            if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
                continue;
            }
        }
        CallAndContain("OnTrackerMode", [&] { listener->OnTrackerMode(reported); });
    }
}

TrackerMode HubListener::ToTrackerMode(int coreMode) {
    // Indexed by the core's mode: training, tracking, image, paused, error,
    // waiting, wait ended.
    static const TrackerMode kModes[] = {MODE_TRAINING,    MODE_TRACKING, MODE_IMAGE,
                                         MODE_PAUSED,      MODE_ERROR,    MODE_WAITING,
                                         MODE_DISCONNECTED};
    const unsigned int index = static_cast<unsigned int>(coreMode);
    return index < sizeof(kModes) / sizeof(kModes[0]) ? kModes[index] : MODE_UNKNOWN;
}

}  // namespace zavsdk
}  // namespace Norvek
