#pragma once
// The camera images of one image set. The pixel buffers belong to the
// library: they stay valid until the next Tracker::GetImage in the process.

#include <cstdint>

#include "zavsdk/ZavVector.h"

namespace Norvek {
namespace zavsdk {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // One pointer per camera image, each to width * height bytes.
    Utils::ZavVector<unsigned char*> images;
};

}  // namespace zavsdk
}  // namespace Norvek
