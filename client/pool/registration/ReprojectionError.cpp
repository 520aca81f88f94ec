/*
 * Projects points through pinhole cameras and averages their pixel distance from the measured
 * positions. A single measurement that cannot be evaluated voids the whole mean, so a returned
 * value always covers the full list.
 */
#include "pool/registration/ReprojectionError.h"

#include <cmath>
#include <cstddef>

bool ProjectPinhole(const BundleIntrinsics& intrinsics, const TMatrix<float>& unitToCamera,
                    const TVector<float>& point, double* u, double* v) {
    const double p[3] = {point.x, point.y, point.z};
    double c[3];
    for (int row = 0; row < 3; ++row) {
        // The sum starts from the translation, so the point counts as a position with an implied
        // fourth coordinate of 1.
        c[row] = unitToCamera(row, 3);
        for (int col = 0; col < 3; ++col) c[row] += unitToCamera(row, col) * p[col];
    }
    // Only a depth of exactly zero is refused; a point behind the camera has a negative depth and
    // still gets a pixel position.
    if (c[2] == 0.0) return false;
    const double x = c[0] / c[2];
    const double y = c[1] / c[2];
    *u = intrinsics.fx * x + intrinsics.skew * y + intrinsics.cx;
    *v = intrinsics.fy * y + intrinsics.cy;
    return true;
}

std::optional<double> MeanReprojectionError(const std::vector<BundleIntrinsics>& intrinsics,
                                            const std::vector<TMatrix<float>>& extrinsics,
                                            const std::vector<TVector<float>>& points,
                                            const std::vector<BundleMeasurement>& measurements) {
    if (measurements.empty()) return std::nullopt;
    double sum = 0;
    for (const BundleMeasurement& m : measurements) {
        // The sign is tested while the index is still an int, ahead of the unsigned comparison
        // with the list sizes.
        if (m.point < 0 || static_cast<std::size_t>(m.point) >= points.size() || m.camera < 0 ||
            static_cast<std::size_t>(m.camera) >= intrinsics.size() ||
            static_cast<std::size_t>(m.camera) >= extrinsics.size()) {
            return std::nullopt;
        }
        double u = 0;
        double v = 0;
        if (!ProjectPinhole(intrinsics[m.camera], extrinsics[m.camera], points[m.point], &u, &v)) {
            return std::nullopt;
        }
        const float du = static_cast<float>(u) - m.x;
        const float dv = static_cast<float>(v) - m.y;
        // Plain distances are averaged, not their squares: offsets of 3 and 4 pixels add 5.
        sum += std::sqrt(du * du + dv * dv);
    }
    const double mean = sum / static_cast<double>(measurements.size());
    // A nan or infinite term carries through the sum, so one test here covers all measurements.
    if (!std::isfinite(mean)) return std::nullopt;
    return mean;
}
