#include "pool/registration/FrameMatching.h"

bool IsUsableFrame(const ImageData& image, unsigned cameraCount) {
    if (image.image_points.size() != cameraCount) return false;
    for (const auto& markers : image.image_points) {
        if (markers.size() < 2 || markers.size() > kMaxFrameMarkers) return false;
    }
    return true;
}
