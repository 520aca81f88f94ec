#pragma once
// The library's one tracker listener. It receives every frame and mode
// change of the processing thread, converts the frame into the exported
// record, keeps it as the last frame and hands it on to the application's
// listeners. Its address is also the library's caller identity towards the
// tracker (Start, Pause, image polling).
//
// Both callbacks run on the processing thread while it holds its processing
// and data locks. OnTrackerData holds the SDK lock (_mutex) while it
// converts and calls the listeners; OnTrackerMode takes it only to copy the
// listener list and calls the listeners without it, so a listener may add or
// remove listeners from OnTrackerMode. An exception that escapes an
// application's callback is logged and dropped: the remaining listeners
// still get the report and the processing thread goes on.

#include "server/DoroMode.h"
#include "server/TrackerListener.h"
#include "zavsdk/TrackerData.h"
#include "zavsdk/TrackerMode.h"

namespace Norvek {
namespace zavsdk {

class HubListener : public ::TrackerListener {
public:
    void OnTrackerData(::TrackerData& data) override;
    void OnTrackerMode(DoroMode& mode) override;

    // The last converted frame; read and written only under _mutex.
    const TrackerData& LastFrame() const { return m_frame; }

    // The exported mode for a core mode; MODE_UNKNOWN for a value the core
    // does not define.
    static TrackerMode ToTrackerMode(int coreMode);

private:
    TrackerData m_frame;
};

}  // namespace zavsdk
}  // namespace Norvek
