#pragma once
// The tracker's mode as Listener::OnTrackerMode reports it.

namespace Norvek {
namespace zavsdk {

enum TrackerMode {
    MODE_PAUSED = 0,
    MODE_IMAGE = 1,
    MODE_TRACKING = 2,
    MODE_TRAINING = 3,
    MODE_WAITING = 4,
    MODE_DISCONNECTED = 5,
    MODE_ERROR = 6,
    MODE_UNKNOWN = 7
};

}  // namespace zavsdk
}  // namespace Norvek
