#pragma once
// Pose helpers shared by the prediction, filter and optimisation tests.

#include <algorithm>
#include <cmath>

#include "foundation/TMatrix.h"
#include "foundation/TQuaternion.h"
#include "foundation/TVector.h"

namespace posetest {

constexpr double kPi = 3.141592653589793;

// A rotation of `degrees` about the (unit) axis, as the system's quaternions
// describe it, with translation t.
inline TMatrix<float> Pose(TVector<float> axis, double degrees, TVector<float> t) {
    axis.Normalize();
    const double half = degrees * kPi / 360.0;
    const float s = static_cast<float>(std::sin(half));
    const TQuaternion<float> q(static_cast<float>(std::cos(half)), axis.x * s, axis.y * s,
                               axis.z * s);
    TMatrix<float> pose = q.ToRotationMatrix();
    pose.SetTranslation(t);
    return pose;
}

inline TQuaternion<float> Orientation(const TMatrix<float>& pose) {
    TQuaternion<float> q;
    q.CreateFromMatrix(pose);
    return q;
}

// The angle in degrees between the orientations of two poses.
inline float AngleBetween(const TMatrix<float>& a, const TMatrix<float>& b) {
    return Orientation(a).GetAngularDifference(Orientation(b));
}

inline float Distance(const TVector<float>& a, const TVector<float>& b) {
    return (a - b).Length();
}

// The largest difference between the components of two matrices.
inline float MaxDifference(const TMatrix<float>& a, const TMatrix<float>& b) {
    float worst = 0.0f;
    for (int i = 0; i < 16; ++i) {
        worst = std::max(worst, std::fabs(a.m[i] - b.m[i]));
    }
    return worst;
}

inline bool IsFinite(const TMatrix<float>& pose) {
    return std::all_of(pose.m, pose.m + 16, [](float v) { return std::isfinite(v); });
}

}  // namespace posetest
