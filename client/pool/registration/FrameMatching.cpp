#include "pool/registration/FrameMatching.h"

#include <algorithm>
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

double UnitMomentTolerance(const std::vector<CameraHistory>& histories) {
    // A camera's intervals are whole frame periods (frames without the device
    // may be missing), so its median interval is never below the period and
    // the smallest median over the cameras is the period itself.
    double period = 0;
    std::vector<double> intervals;
    for (const CameraHistory& history : histories) {
        if (history.size() < 2) continue;
        intervals.clear();
        for (auto it = std::next(history.begin()); it != history.end(); ++it) {
            intervals.push_back(it->first - std::prev(it)->first);
        }
        const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
        std::nth_element(intervals.begin(), middle, intervals.end());
        if (period == 0 || *middle < period) period = *middle;
    }
    return std::max(kMomentTolerance, 0.5 * period);
}
