/*
 * Checks the pinhole projection of a single point and the mean pixel distance built on it. A small
 * rig with one camera and two points gives projections that can be worked out by hand. The mean is
 * an optional, so input without a meaningful mean must give an empty result instead of a number.
 */
#include "pool/registration/ReprojectionError.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A camera at the origin looking along +z, 500 px focal length, principal
// point (320, 240).
struct PinholeRig {
    std::vector<BundleIntrinsics> intrinsics{BundleIntrinsics{500, 500, 0, 320, 240, {0, 0}}};
    std::vector<TMatrix<float>> extrinsics{TMatrix<float>::Identity()};
    std::vector<TVector<float>> points{TVector<float>(0.1f, -0.2f, 2.0f),
                                       TVector<float>(0.0f, 0.0f, 1.0f)};
};

TEST(ReprojectionErrorTest, ProjectsThroughThePinhole) {
    PinholeRig s;
    s.intrinsics[0].fy = 400;
    s.intrinsics[0].skew = 10;
    s.extrinsics[0].SetTranslation(TVector<float>(0.1f, 0.0f, 0.0f));
    double u = 0;
    double v = 0;
    ASSERT_TRUE(ProjectPinhole(s.intrinsics[0], s.extrinsics[0], s.points[0], &u, &v));
    // The translation moves the point to (0.2, -0.2, 2), giving u = 50 - 1 + 320 = 369 and v = -40
    // + 240 = 200.
    EXPECT_NEAR(u, 500 * 0.1 + 10 * -0.1 + 320, 1e-4);  // x = 0.2 / 2, y = -0.2 / 2
    EXPECT_NEAR(v, 400 * -0.1 + 240, 1e-4);
    // Depth 0 leaves nothing to divide by, so the projection reports failure.
    EXPECT_FALSE(ProjectPinhole(s.intrinsics[0], s.extrinsics[0], TVector<float>(1, 1, 0), &u, &v));
}

TEST(ReprojectionErrorTest, MeanOfTheDistances) {
    // The fields are x, y, point, camera. The offsets are (3, 4) and (0, -1), so the distances 5
    // and 1 average to 3.
    const PinholeRig s;
    // Point 0 projects to (345, 190), point 1 to (320, 240).
    const std::vector<BundleMeasurement> measurements = {{348, 194, 0, 0}, {320, 239, 1, 0}};
    const std::optional<double> error =
        MeanReprojectionError(s.intrinsics, s.extrinsics, s.points, measurements);
    ASSERT_TRUE(error.has_value());
    EXPECT_NEAR(*error, (5.0 + 1.0) / 2.0, 1e-4);
}

TEST(ReprojectionErrorTest, NoErrorThatCannotBeStated) {
    const PinholeRig s;
    struct Case {
        const char* name;
        std::vector<BundleMeasurement> measurements;
        std::vector<TVector<float>> points;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With two points and one camera, point 2 and camera 1 are the first indices past the end.
    const std::vector<Case> cases = {
        {"no measurement", {}, s.points},
        {"point index out of range", {{0, 0, 2, 0}}, s.points},
        {"camera index out of range", {{0, 0, 0, 1}}, s.points},
        {"negative index", {{0, 0, -1, 0}}, s.points},
        {"point on the camera plane", {{0, 0, 0, 0}}, {TVector<float>(1, 1, 0)}},
        {"measurement not a number", {{nan, 0, 0, 0}}, s.points},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(MeanReprojectionError(s.intrinsics, s.extrinsics, c.points, c.measurements))
            << c.name;
    }
}

}  // namespace
