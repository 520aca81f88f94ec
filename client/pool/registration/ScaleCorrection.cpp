/*
 * Corrects a stereo pair's baseline from the mean measured length of a device whose true length is
 * known.
 */
#include "pool/registration/ScaleCorrection.h"

#include <cmath>

#include "pool/registration/BundleCamera.h"
#include "pool/registration/RigidTransform.h"

std::optional<float> DeviceScaleFactor(const ObservationMap& observations, float longest) {
    if (observations.empty()) return std::nullopt;
    float sum = 0;
    for (const auto& entry : observations) {
        const TVector<float>& p0 = entry.second.points[0];
        const TVector<float>& p2 = entry.second.points[2];
        const float dx = p0.x - p2.x;
        const float dy = p0.y - p2.y;
        const float dz = p0.z - p2.z;
        sum += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    const float mean = sum / static_cast<float>(observations.size());
    const float factor = longest / mean;
    // A mean of 0 has already been divided by here, so the result is tested afterwards; the
    // negated comparison also turns away a NaN mean.
    if (!(mean > 0.0f) || !std::isfinite(factor)) return std::nullopt;
    return factor;
}

bool ScaleBaseline(CameraSlots& cameras, unsigned first, unsigned second, float factor) {
    const TMatrix<float> a = cameras.UnitToCamera(first);
    const TMatrix<float> b = cameras.UnitToCamera(second);
    if (!IsRigidTransform(a) || !IsRigidTransform(b)) return false;
    // Maps the first camera's coordinates to the second's. Multiplying by a again below gives back
    // a unit-to-camera transform, now with the corrected distance.
    TMatrix<float> relative = b * InvertRigidTransform(a);
    for (int row = 0; row < 3; ++row) relative(row, 3) *= factor;
    return StoreBundleExtrinsic(cameras[second], relative * a);
}
