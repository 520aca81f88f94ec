/*
 * Scales a rotation through its half-angle vector, and converts between a pose and its orientation
 * quaternion and translation.
 */
#include "tracking/RotationStep.h"

#include <algorithm>
#include <cmath>

TQuaternion<float> ScaleRotationStep(const TQuaternion<float>& d, float factor) {
    const double cosHalf = std::clamp(static_cast<double>(d.w), -1.0, 1.0);
    const float h = static_cast<float>(std::acos(cosHalf));
    const float sn = std::sin(h);
    TVector<float> r(d.x, d.y, d.z);
    // With w = 1, h is 0 and sn / h would be 0 / 0, so the vector stays unscaled.
    if (std::fabs(sn) > 1e-8f) {
        r *= sn / h;
    }
    r *= factor;
    // Half the scaled angle, since w is a half-angle cosine: h = 0.1 with factor 2 gives about
    // 0.2.
    const float theta = r.Length();
    // A zero factor ends here, before the division by theta.
    if (theta < 1e-8f) {
        return TQuaternion<float>::Identity();
    }
    const float s = std::sin(theta) / theta;
    return TQuaternion<float>(std::cos(theta), r.x * s, r.y * s, r.z * s);
}

TMatrix<float> ComposePose(const TQuaternion<float>& q, const TVector<float>& t) {
    TMatrix<float> pose = q.ToRotationMatrix();
    pose.SetTranslation(t);
    return pose;
}

TQuaternion<float> OrientationOfPose(const TMatrix<float>& pose) {
    TQuaternion<float> q;
    q.CreateFromMatrix(pose);
    return q;
}

bool IsFinitePose(const TMatrix<float>& pose) {
    return std::all_of(pose.m, pose.m + 16, [](float v) { return std::isfinite(v); });
}
