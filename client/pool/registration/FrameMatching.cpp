#include "pool/registration/FrameMatching.h"

#include <cmath>

bool IsUsableFrame(const ImageData& image, unsigned cameraCount) {
    // The time keys the recorded histories: a time that is not a number
    // would break their order.
    if (!std::isfinite(image.timestamp)) return false;
    if (image.image_points.size() != cameraCount) return false;
    for (const auto& markers : image.image_points) {
        if (markers.size() < 2 || markers.size() > kMaxFrameMarkers) return false;
    }
    return true;
}
