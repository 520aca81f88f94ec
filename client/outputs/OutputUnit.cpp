/*
 * Keeps one process-wide unit behind a mutex and converts lengths between it and metres. Any value
 * other than 1 is treated as metres.
 */
#include "outputs/OutputUnit.h"

#include <mutex>

#include "protocol/TrackerData.h"

namespace {

constexpr int kMillimetres = 1;

std::mutex& UnitMutex() {
    static std::mutex mutex;
    return mutex;
}

int g_outputUnit = 0;  // guarded by UnitMutex()

}  // namespace

int GetOutputUnit() {
    std::lock_guard<std::mutex> lock(UnitMutex());
    return g_outputUnit;
}

void SetOutputUnit(int unit) {
    std::lock_guard<std::mutex> lock(UnitMutex());
    g_outputUnit = unit;
}

float UnitToMeters(float value) {
    return GetOutputUnit() == kMillimetres ? value * 0.001f : value;
}

float MetersToUnit(float value) {
    return GetOutputUnit() == kMillimetres ? value * 1000.0f : value;
}

void ScaleToOutputUnit(TrackerData& frame) {
    // Held for the whole frame; calling GetOutputUnit here would lock the same non-recursive mutex
    // twice. Scaling is in place, so a second call multiplies again.
    std::lock_guard<std::mutex> lock(UnitMutex());
    if (g_outputUnit != kMillimetres) return;
    for (DevicePose& target : frame.target_poses) {
        TMatrix<float>& pose = target.transformation_matrix;
        // Elements 3, 7 and 11 hold the translation: 0.25 becomes 250.
        pose.m[3] *= 1000.0f;
        pose.m[7] *= 1000.0f;
        pose.m[11] *= 1000.0f;
    }
    for (DataPoint& marker : frame.data_points) {
        marker.position.x *= 1000.0f;
        marker.position.y *= 1000.0f;
        marker.position.z *= 1000.0f;
    }
}
