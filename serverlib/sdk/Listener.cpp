/*
 * Callbacks that ignore their report, so a listener can override just the one it needs.
 */
#include "zavsdk/Listener.h"

namespace Norvek {
namespace zavsdk {

void Listener::OnTrackerData(const TrackerData& data) {
    static_cast<void>(data);
}

void Listener::OnTrackerMode(TrackerMode mode) {
    static_cast<void>(mode);
}

Listener::~Listener() = default;

}  // namespace zavsdk
}  // namespace Norvek
