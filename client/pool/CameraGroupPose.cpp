#include "pool/CameraGroupPose.h"
#include "tracking/RotationStep.h"

#include <cmath>

namespace {

// Below this |determinant| the reference counts as singular: its inverse
// would be dominated by rounding.
constexpr double kSingularDeterminant = 1e-8;
// Shortest baseline and shortest orthogonalised y axis (before scaling) that
// still give a frame.
constexpr double kShortestAxis = 1e-9;

struct Vec3 {
    double x, y, z;
};

Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(const Vec3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Column `k` of a row-major pose; column 3 is the translation.
Vec3 Column(const TMatrix<float>& m, int k) {
    return {m.m[k], m.m[4 + k], m.m[8 + k]};
}

double Determinant(const TMatrix<float>& matrix) {
    // Laplace expansion along the first row, in double.
    double a[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) a[r][c] = matrix(r, c);
    }
    auto minor3 = [&a](int skip) {
        int cols[3];
        for (int c = 0, k = 0; c < 4; ++c) {
            if (c != skip) cols[k++] = c;
        }
        return a[1][cols[0]] * (a[2][cols[1]] * a[3][cols[2]] - a[2][cols[2]] * a[3][cols[1]]) -
               a[1][cols[1]] * (a[2][cols[0]] * a[3][cols[2]] - a[2][cols[2]] * a[3][cols[0]]) +
               a[1][cols[2]] * (a[2][cols[0]] * a[3][cols[1]] - a[2][cols[1]] * a[3][cols[0]]);
    };
    return a[0][0] * minor3(0) - a[0][1] * minor3(1) + a[0][2] * minor3(2) - a[0][3] * minor3(3);
}

// The pair frame of two camera poses (columns x, y, z, midpoint), or false
// when it is undefined.
bool PairFrame(const TMatrix<float>& a, const TMatrix<float>& b, TMatrix<float>& frame) {
    Vec3 x = Column(a, 3) - Column(b, 3);
    const double baseline = std::sqrt(Dot(x, x));
    if (!(baseline > kShortestAxis)) return false;
    x = x * (1.0 / baseline);

    // The mean of the two y axes, with its part along the baseline removed,
    // so that the frame's axes are orthonormal.
    const Vec3 meanY = (Column(a, 1) + Column(b, 1)) * 0.5;
    Vec3 y = meanY - x * Dot(meanY, x);
    const double yLength = std::sqrt(Dot(y, y));
    if (!(yLength > kShortestAxis)) return false;
    y = y * (1.0 / yLength);

    Vec3 z = Cross(x, y);
    if (Dot(Column(a, 2), z) > 0) {
        // Turning x and z together keeps the frame right-handed.
        x = x * -1.0;
        z = z * -1.0;
    }
    const Vec3 middle = (Column(a, 3) + Column(b, 3)) * 0.5;
    const Vec3 columns[4] = {x, y, z, middle};
    frame = TMatrix<float>::Identity();
    for (int k = 0; k < 4; ++k) {
        frame(0, k) = static_cast<float>(columns[k].x);
        frame(1, k) = static_cast<float>(columns[k].y);
        frame(2, k) = static_cast<float>(columns[k].z);
    }
    return true;
}

}  // namespace

int ComputeCameraGroupPose(const TMatrix<float>& reference, const ExtrinsicParameters& extrinsics,
                           const std::vector<CameraGroup>& groups, unsigned groupIndex,
                           TMatrix<float>& pose) {
    if (!IsFinitePose(reference) || !(std::fabs(Determinant(reference)) >= kSingularDeterminant)) {
        return kCameraGroupPoseInvalid;
    }
    if (groupIndex >= groups.size() || groups[groupIndex].camera_indices.size() < 2) {
        return kCameraGroupPoseInvalid;
    }
    const unsigned first = groups[groupIndex].camera_indices[0];
    const unsigned second = groups[groupIndex].camera_indices[1];
    if (first >= extrinsics.matrices.size() || second >= extrinsics.matrices.size()) {
        return kCameraGroupPoseInvalid;
    }
    const TMatrix<float>& a = extrinsics.matrices[first];
    const TMatrix<float>& b = extrinsics.matrices[second];
    TMatrix<float> frame;
    if (!IsFinitePose(a) || !IsFinitePose(b) || !PairFrame(a, b, frame)) {
        return kCameraGroupPoseInvalid;
    }
    TMatrix<float> inverse = reference;
    inverse.Inverse();
    pose = inverse * frame;
    return 0;
}
