#pragma once
// One converted frame of tracking results as the application receives it.

#include <cstdint>

#include "zavsdk/Point.h"
#include "zavsdk/Target.h"
#include "zavsdk/ZavVector.h"

namespace Norvek {
namespace zavsdk {

struct TrackerData {
    double timestamp = 0.0;
    // Counts 0 to 31 and wraps.
    std::int32_t seqnumber = 0;
    // One entry per target found in the frame, in the tracker's order.
    Utils::ZavVector<TargetPose> targets;
    // Every 3D marker point of the frame, in the tracker's order.
    Utils::ZavVector<Point> points;
};

}  // namespace zavsdk
}  // namespace Norvek
