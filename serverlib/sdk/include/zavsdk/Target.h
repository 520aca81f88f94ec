#pragma once
// The records that describe a target: its identity (Target), its identity
// with its tracking switch (TargetStatus) and its pose in one frame
// (TargetPose). The identity fields come first in each, in the same order.

#include <cstdint>

#include "zavsdk/Export.h"
#include "zavsdk/Point.h"
#include "zavsdk/ZavArray.h"
#include "zavsdk/ZavString.h"
#include "zavsdk/ZavVector.h"

namespace Norvek {
namespace zavsdk {

struct Target {
    Utils::ZavString name;
    Utils::ZavString uuid;
    std::int32_t id = 0;
};

struct TargetStatus : Target {
    // Tracking of this target is enabled.
    bool status = false;
};

struct TargetPose : Target {
    // 4x4 transformation, row-major, translation in the last column (metres).
    // A default pose is all zeros, not the identity.
    Utils::ZavArray<float, 16> pose{};
    // The marker points matched to the target, in ascending point id.
    Utils::ZavVector<Point> points;
};

}  // namespace zavsdk

namespace Utils {
extern template class ZAVSDK_API ZavVector<zavsdk::Target>;
extern template class ZAVSDK_API ZavVector<zavsdk::TargetStatus>;
extern template class ZAVSDK_API ZavVector<zavsdk::TargetPose>;
}  // namespace Utils
}  // namespace Norvek
