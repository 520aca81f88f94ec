#pragma once
// One 3D marker point of a frame: its identifier and its position in metres.

#include <cstdint>

#include "zavsdk/Export.h"
#include "zavsdk/ZavArray.h"
#include "zavsdk/ZavVector.h"

namespace Norvek {
namespace zavsdk {

struct Point {
    std::int32_t id = 0;
    Utils::ZavArray<float, 3> position{};
};

}  // namespace zavsdk

namespace Utils {
extern template class ZAVSDK_API ZavVector<zavsdk::Point>;
}  // namespace Utils
}  // namespace Norvek
