#pragma once
// The application's callbacks. Both run on the tracker's processing thread:
// - OnTrackerData gets each converted frame while the library's lock is held;
//   the reference is valid only during the call, and the callback must not
//   call Tracker::AddTrackerListener, RemoveTrackerListener or
//   GetSingleMeasurement (they take that same lock).
// - OnTrackerMode gets each mode change, without the library's lock.
// An exception that escapes a callback is logged and dropped; the other
// listeners and the processing thread go on. The library never copies,
// owns or deletes a listener.

#include "zavsdk/Export.h"
#include "zavsdk/TrackerData.h"
#include "zavsdk/TrackerMode.h"

namespace Norvek {
namespace zavsdk {

class ZAVSDK_API Listener {
public:
    virtual void OnTrackerData(const TrackerData& data);
    virtual void OnTrackerMode(TrackerMode mode);
    virtual ~Listener();
};

}  // namespace zavsdk
}  // namespace Norvek
