/*
 * Exercises the refinement of camera poses against measured marker positions. Tests build a
 * synthetic scene with known true poses, usually disturb them, run the adjustment and compare the
 * poses, which are changed in place, with the truth or with a copy taken beforehand. They cover
 * recovery on clean and noisy data, the rule that the reported mean error does not grow, slots
 * that are left out, and input that is refused without changes. Where the error itself is in
 * question, it is measured again independently with MeanReprojectionError.
 */
#include "pool/registration/RunBundleAdjustment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pool/registration/ReprojectionError.h"
#include "registration/BundleScene.h"

namespace {

using bundletest::BundleScene;
using bundletest::CentreDistance;
using bundletest::MakeBundleScene;
using bundletest::PerturbAll;
using bundletest::RotationAngleBetween;

// An iteration limit, within which the clean scenes must converge to a mean error below 1e-3.
constexpr int kIterations = 50;

// Runs with fixed points. The adjuster takes the points by mutable reference, so it gets a copy
// and the scene stays usable for measuring the error afterwards; the extrinsics are the caller's
// and receive the result.
BundleAdjustmentResult Adjust(const BundleScene& scene, std::vector<TMatrix<float>>& extrinsics,
                              int mode = 0) {
    std::vector<TVector<float>> points = scene.points;
    return RunBundleAdjustment(mode, scene.intrinsics, extrinsics, points, scene.measurements,
                               false, kIterations);
}

void ExpectPosesNear(const std::vector<TMatrix<float>>& actual,
                     const std::vector<TMatrix<float>>& truth, double metres, double radians) {
    // A failed ASSERT returns from this helper, not from the calling test; it keeps the loop from
    // indexing past the end of a shorter vector.
    ASSERT_EQ(actual.size(), truth.size());
    for (std::size_t c = 0; c < truth.size(); ++c) {
        EXPECT_LT(CentreDistance(actual[c], truth[c]), metres) << "camera " << c;
        EXPECT_LT(RotationAngleBetween(actual[c], truth[c]), radians) << "camera " << c;
    }
}

// A camera slot that belongs to no camera group: zero-filled.
BundleIntrinsics NoFocalLength() {
    return BundleIntrinsics{};
}

// Filled explicitly, so the result does not depend on what the default constructor leaves in the
// matrix.
TMatrix<float> Zero() {
    TMatrix<float> m;
    std::fill(m.m, m.m + 16, 0.0f);
    return m;
}

struct RecoveryCase {
    int units;
    int moments;
    int mode;
};

// Holds no state; it exists to carry the parameter into the test.
class RecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RecoveryTest, RecoversPerturbedPosesOnNoiseFreeData) {
    const RecoveryCase param = GetParam();
    const BundleScene scene = MakeBundleScene(param.units, param.moments);
    std::vector<TMatrix<float>> extrinsics = PerturbAll(scene.truth);

    const BundleAdjustmentResult result = Adjust(scene, extrinsics, param.mode);

    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.usedMeasurements, static_cast<int>(scene.measurements.size()));
    // Three markers per moment are seen by two cameras per unit: 2 units over 100 moments give 100
    // * 3 * 2 * 2 = 1200 measurements, none of them skipped.
    EXPECT_EQ(result.usedMeasurements, param.moments * 3 * 2 * param.units);
    // Proves that the disturbed start is clearly wrong; without it, a run that changes nothing
    // could go unnoticed if the disturbance were tiny.
    EXPECT_GT(result.errorBefore, 5.0);
    EXPECT_LT(result.errorAfter, 1e-3);
    EXPECT_EQ(result.adjusted, std::vector<bool>(scene.truth.size(), true));
    ExpectPosesNear(extrinsics, scene.truth, 1e-5, 1e-5);
    for (const TMatrix<float>& m : extrinsics) EXPECT_TRUE(m.IsHomogenised());
}

// Modes other than 1 to 4 refine the poses as mode 0 does.
INSTANTIATE_TEST_SUITE_P(Scenes, RecoveryTest,
                         ::testing::Values(RecoveryCase{2, 100, 0}, RecoveryCase{3, 100, 0},
                                           RecoveryCase{1, 20, 0}, RecoveryCase{2, 10, 5},
                                           RecoveryCase{2, 10, -1}),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) {
                             // Test names may not contain a minus sign, so it is spelled out: {2,
                             // 10, -1} becomes 2units10momentsModeMinus1.
                             const RecoveryCase& c = info.param;
                             return std::to_string(c.units) + "units" + std::to_string(c.moments) +
                                    "moments" + "Mode" + (c.mode < 0 ? "Minus" : "") +
                                    std::to_string(std::abs(c.mode));
                         });

TEST(RunBundleAdjustmentTest, KeepsPosesWithinNoiseAndLowersTheError) {
    const BundleScene scene = MakeBundleScene(3, 200, 0.1, 7);
    std::vector<TMatrix<float>> extrinsics = PerturbAll(scene.truth);

    const BundleAdjustmentResult result = Adjust(scene, extrinsics);

    ASSERT_TRUE(result.ok()) << result.message;
    // Noise leaves an error that no pose can remove, so the bound is 0.2 here instead of the 1e-3
    // used for clean data.
    EXPECT_LT(result.errorAfter, 0.2);
    EXPECT_LT(result.errorAfter, result.errorBefore);
    // The angle limit is 0.05 degrees, about 8.7e-4 radians.
    ExpectPosesNear(extrinsics, scene.truth, 1e-3, 0.05 * M_PI / 180.0);
}

// The mean distance is what the registration reports, while the optimiser
// minimises a robust sum of squares; a run must never leave a larger mean.
// Starting at the true poses with noise and gross outliers puts the given
// poses close to or at the smallest mean already.
TEST(RunBundleAdjustmentTest, NeverIncreasesTheError) {
    // The seed also sets the difficulty: noise grows from 0.3 to 1.8 and the outlier shift from 25
    // to 150 pixels.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        BundleScene scene = MakeBundleScene(2, 30, 0.3 * seed, seed);
        // Spoils every 17th measurement from index seed on. The scene has 30 * 3 * 2 * 2 = 360
        // measurements, so seed 1 hits indices 1, 18, ... 358, which makes 22 outliers.
        for (std::size_t i = seed; i < scene.measurements.size(); i += 17) {
            scene.measurements[i].x += 25.0f * static_cast<float>(seed);
        }
        // The true poses leave little or nothing to gain, while the disturbed ones leave much; the
        // rule must hold from both starts.
        for (const std::vector<TMatrix<float>>& start : {scene.truth, PerturbAll(scene.truth)}) {
            std::vector<TMatrix<float>> extrinsics = start;
            const BundleAdjustmentResult result = Adjust(scene, extrinsics);
            ASSERT_TRUE(result.ok()) << result.message;
            // Equality is allowed because a run may end with the poses it was given.
            EXPECT_LE(result.errorAfter, result.errorBefore);
            const std::optional<double> measured = MeanReprojectionError(
                scene.intrinsics, extrinsics, scene.points, scene.measurements);
            ASSERT_TRUE(measured.has_value());
            // The reported error must belong to the poses actually handed back, not to an optimum
            // that was found and then discarded.
            EXPECT_DOUBLE_EQ(*measured, result.errorAfter);
        }
    }
}

// At the true poses with one gross outlier, every inlier projects exactly;
// the optimiser's least-squares pull towards the outlier would spread error
// over all of them, so the given poses are kept as they are.
TEST(RunBundleAdjustmentTest, KeepsTheGivenPosesWhenTheOptimumProjectsWorse) {
    BundleScene scene = MakeBundleScene(2, 20);
    // The shift of (40, -30) is 50 pixels long and the other measurements fit exactly, so the mean
    // starts at 50 / 240, about 0.208.
    scene.measurements[7].x += 40.0f;
    scene.measurements[7].y -= 30.0f;
    std::vector<TMatrix<float>> extrinsics = scene.truth;

    const BundleAdjustmentResult result = Adjust(scene, extrinsics);

    ASSERT_TRUE(result.ok()) << result.message;
    // Shows that the optimiser really ran and its result was turned down, rather than the run
    // having ended before the first step.
    EXPECT_GT(result.iterations, 0);
    EXPECT_NEAR(result.errorBefore, 50.0 / scene.measurements.size(), 1e-3);
    // Exact comparison is right here: keeping the given poses means the same matrices and
    // therefore the same mean, with no rounding in between.
    EXPECT_EQ(result.errorAfter, result.errorBefore);
    EXPECT_EQ(extrinsics, scene.truth);
}

// Calls the adjuster directly because Adjust always passes kIterations. A limit of 0 is valid and
// succeeds, unlike a negative one, which is refused as invalid input.
TEST(RunBundleAdjustmentTest, NoIterationsOnlyMeasuresTheError) {
    const BundleScene scene = MakeBundleScene(2, 10);
    std::vector<TMatrix<float>> extrinsics = PerturbAll(scene.truth);
    const std::vector<TMatrix<float>> before = extrinsics;
    std::vector<TVector<float>> points = scene.points;

    const BundleAdjustmentResult result =
        RunBundleAdjustment(0, scene.intrinsics, extrinsics, points, scene.measurements, false, 0);

    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_GT(result.errorBefore, 5.0);
    EXPECT_EQ(result.errorAfter, result.errorBefore);
    EXPECT_EQ(extrinsics, before);
}

// Slots without measurements and slots without a focal length keep their
// transforms exactly; the others are still refined.
TEST(RunBundleAdjustmentTest, LeavesOutSlotsWithoutMeasurementsOrFocalLength) {
    BundleScene scene = MakeBundleScene(2, 50);
    std::vector<TMatrix<float>> extrinsics = PerturbAll(scene.truth);
    // Slot 4: no measurement at all, any transform.
    scene.intrinsics.push_back(bundletest::SceneIntrinsics());
    // This slot has a valid pose and a focal length, so the lack of measurements is the sole
    // reason for leaving it out.
    extrinsics.push_back(bundletest::LookAt(Eigen::Vector3d(5, 5, 5), Eigen::Vector3d::Zero()));
    // Slot 5: zero-filled (no focal length, singular transform), with
    // measurements copied from camera 1.
    scene.intrinsics.push_back(NoFocalLength());
    // A zero matrix is refused as an extrinsic in a slot that is used. That this run succeeds
    // shows that a slot without focal length is not held to that rule.
    extrinsics.push_back(Zero());
    int copied = 0;
    // Taken before the loop appends to the same vector: it bounds the loop to the scene's own
    // measurements and is later the expected number of used ones.
    const std::size_t original = scene.measurements.size();
    for (std::size_t i = 0; i < original; ++i) {
        if (scene.measurements[i].camera != 1) continue;
        // Must be a copy. A reference would turn camera 1's own measurement into one of slot 5,
        // and push_back may move the elements it refers to.
        BundleMeasurement m = scene.measurements[i];
        m.camera = 5;
        scene.measurements.push_back(m);
        ++copied;
    }
    ASSERT_GT(copied, 0);
    const std::vector<TMatrix<float>> before = extrinsics;

    const BundleAdjustmentResult result = Adjust(scene, extrinsics);

    ASSERT_TRUE(result.ok()) << result.message;
    // Measurements of a slot without focal length are counted as skipped and do not fail the run.
    EXPECT_EQ(result.skippedMeasurements, copied);
    EXPECT_EQ(result.usedMeasurements, static_cast<int>(original));
    EXPECT_EQ(result.adjusted, (std::vector<bool>{true, true, true, true, false, false}));
    EXPECT_EQ(extrinsics[4], before[4]);
    EXPECT_EQ(extrinsics[5], before[5]);
    EXPECT_LT(result.errorAfter, 1e-3);
    // The truth covers the four real cameras, and ExpectPosesNear insists on equal sizes, so the
    // two extra slots are dropped first.
    extrinsics.resize(4);
    ExpectPosesNear(extrinsics, scene.truth, 1e-5, 1e-5);
}

// No usable measurement fails the run with a stated error of 0, never a NaN
// mean reported as success.
TEST(RunBundleAdjustmentTest, FailsWithoutUsableMeasurements) {
    const BundleScene scene = MakeBundleScene(2, 5);
    struct Case {
        const char* name;
        std::vector<BundleIntrinsics> intrinsics;
        std::vector<BundleMeasurement> measurements;
    };
    // Measurements can be missing outright or be present but all belong to slots that are left
    // out; both must end in the same status.
    const std::vector<Case> cases = {
        {"no measurement", scene.intrinsics, {}},
        {"only slots without focal length",
         std::vector<BundleIntrinsics>(scene.intrinsics.size(), NoFocalLength()),
         scene.measurements},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TMatrix<float>> extrinsics = PerturbAll(scene.truth);
        const std::vector<TMatrix<float>> before = extrinsics;
        std::vector<TVector<float>> points = scene.points;
        const BundleAdjustmentResult result = RunBundleAdjustment(
            0, c.intrinsics, extrinsics, points, c.measurements, false, kIterations);
        // This status is separate from InvalidInput: the data is well formed, but there is nothing
        // to fit.
        EXPECT_EQ(result.status, BundleAdjustmentStatus::NoMeasurements);
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(result.errorBefore, 0.0);
        EXPECT_EQ(result.errorAfter, 0.0);
        EXPECT_EQ(result.usedMeasurements, 0);
        EXPECT_EQ(extrinsics, before);
    }
}

// Input that cannot be adjusted is refused as a whole and changes nothing:
// values that are not numbers, indices out of range, and transforms that
// are no rotation and translation (never inverted or used as they are).
TEST(RunBundleAdjustmentTest, RefusesInvalidInput) {
    const BundleScene base = MakeBundleScene(2, 5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, so the NaN and the
        // infinity are passed in as arguments.
        void (*spoil)(BundleScene&, std::vector<TMatrix<float>>&, float, float);
        int iterations;
    };
    const std::vector<Case> cases = {
        {"measurement x is NaN",
         [](BundleScene& s, std::vector<TMatrix<float>>&, float n, float) {
             s.measurements[3].x = n;
         },
         kIterations},
        {"measurement y is infinite",
         [](BundleScene& s, std::vector<TMatrix<float>>&, float, float i) {
             s.measurements[0].y = i;
         },
         kIterations},
        {"point is NaN",
         [](BundleScene& s, std::vector<TMatrix<float>>&, float n, float) { s.points[2].z = n; },
         kIterations},
        {"intrinsics are NaN",
         [](BundleScene& s, std::vector<TMatrix<float>>&, float n, float) {
             s.intrinsics[1].cx = n;
         },
         kIterations},
        {"focal length is NaN",
         [](BundleScene& s, std::vector<TMatrix<float>>&, float n, float) {
             s.intrinsics[0].fx = n;
         },
         kIterations},
        {"extrinsic is infinite",
         [](BundleScene&, std::vector<TMatrix<float>>& e, float, float i) { e[2](1, 3) = i; },
         kIterations},
        {"extrinsic is singular",
         [](BundleScene&, std::vector<TMatrix<float>>& e, float, float) {
             // Clearing the third row of the rotation makes its determinant 0, so the matrix has
             // no inverse.
             for (int c = 0; c < 3; ++c) e[1](2, c) = 0;
         },
         kIterations},
        {"extrinsic is scaled",
         [](BundleScene&, std::vector<TMatrix<float>>& e, float, float) {
             // A rotation scaled by 2 can still be inverted, so a test for singularity alone would
             // let it through; the rows have to be checked for unit length.
             for (int r = 0; r < 3; ++r) {
                 for (int c = 0; c < 3; ++c) e[3](r, c) *= 2.0f;
             }
         },
         kIterations},
        {"extrinsic mirrors",
         [](BundleScene&, std::vector<TMatrix<float>>& e, float, float) {
             // Flips the camera's x axis: the rows stay orthonormal, but the determinant becomes
             // -1.
             for (int c = 0; c < 4; ++c) e[0](0, c) = -e[0](0, c);
         },
         kIterations},
        {"point index out of range",
         [](BundleScene& s, std::vector<TMatrix<float>>&, float, float) {
             // The size itself is the first index past the end, which catches a bound check that
             // is off by one.
             s.measurements[1].point = static_cast<int>(s.points.size());
         },
         kIterations},
        {"negative camera slot",
         [](BundleScene& s, std::vector<TMatrix<float>>&, float, float) {
             s.measurements[4].camera = -1;
         },
         kIterations},
        {"fewer extrinsics than intrinsics",
         [](BundleScene&, std::vector<TMatrix<float>>& e, float, float) { e.pop_back(); },
         kIterations},
        {"point on a camera's plane",
         [](BundleScene& s, std::vector<TMatrix<float>>& e, float, float) {
             // Camera 0 at the origin, point 0 on its plane z = 0.
             e[0] = TMatrix<float>::Identity();
             s.points[0] = TVector<float>(0.5f, 0.25f, 0.0f);
             // Moving all measurements of point 0 to camera 0 makes sure that the projection with
             // depth 0 is really needed.
             for (BundleMeasurement& m : s.measurements) {
                 if (m.point == 0) m.camera = 0;
             }
         },
         kIterations},
        {"negative iteration count",
         [](BundleScene&, std::vector<TMatrix<float>>&, float, float) {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its own copy, so no damage carries over into the next one.
        BundleScene scene = base;
        std::vector<TMatrix<float>> extrinsics = PerturbAll(scene.truth);
        // Spoiling comes after the disturbance, so the bad transform reaches the adjuster as
        // written, and before the copies below, which must hold the spoiled input to compare
        // against.
        c.spoil(scene, extrinsics, nan, inf);
        const std::vector<TMatrix<float>> before = extrinsics;
        const std::vector<TVector<float>> pointsBefore = scene.points;
        // The points are allowed to move here, so the check below also shows that a refused run
        // does not write to them.
        const BundleAdjustmentResult result = RunBundleAdjustment(
            0, scene.intrinsics, extrinsics, scene.points, scene.measurements, true, c.iterations);
        EXPECT_EQ(result.status, BundleAdjustmentStatus::InvalidInput);
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(result.errorAfter, 0.0);
        // Bytes are compared because a NaN is unequal to itself: with ==, an untouched but
        // NaN-spoiled vector would look changed.
        EXPECT_EQ(0, std::memcmp(extrinsics.data(), before.data(),
                                 before.size() * sizeof(TMatrix<float>)));
        EXPECT_EQ(0, std::memcmp(scene.points.data(), pointsBefore.data(),
                                 pointsBefore.size() * sizeof(TVector<float>)));
    }
}

// Modes 1 to 4 would refine the intrinsics, which this adjuster does not do.
TEST(RunBundleAdjustmentTest, RefusesModesThatRefineIntrinsics) {
    // The scene is valid throughout, so the mode is the sole ground for refusal.
    const BundleScene scene = MakeBundleScene(2, 5);
    for (int mode = 1; mode <= 4; ++mode) {
        std::vector<TMatrix<float>> extrinsics = PerturbAll(scene.truth);
        const std::vector<TMatrix<float>> before = extrinsics;
        const BundleAdjustmentResult result = Adjust(scene, extrinsics, mode);
        EXPECT_EQ(result.status, BundleAdjustmentStatus::NotSupported) << "mode " << mode;
        EXPECT_EQ(extrinsics, before);
    }
}

// With moving points the cameras and the points settle together; the moved
// points are handed back and fit the measurements.
TEST(RunBundleAdjustmentTest, VaryingPointsMovesThemToFitTheMeasurements) {
    const BundleScene scene = MakeBundleScene(2, 40);
    // The cameras start at the truth, so the whole initial error comes from the shifted points.
    std::vector<TMatrix<float>> extrinsics = scene.truth;
    std::vector<TVector<float>> points = scene.points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Shifts x by -4, 0 or +4 mm for i % 3 = 0, 1 or 2, so neighbouring points are displaced
        // against each other and not just moved together.
        points[i].x += 0.004f * static_cast<float>(i % 3) - 0.004f;
        points[i].z += 0.003f;
    }

    const BundleAdjustmentResult result = RunBundleAdjustment(
        0, scene.intrinsics, extrinsics, points, scene.measurements, true, kIterations);

    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_GT(result.errorBefore, 0.5);
    // The poses are not compared with the truth: when cameras and points both move, shifting
    // everything together leaves the projections the same, so a good fit does not fix the absolute
    // poses.
    EXPECT_LT(result.errorAfter, 1e-3);
    const std::optional<double> measured =
        MeanReprojectionError(scene.intrinsics, extrinsics, points, scene.measurements);
    ASSERT_TRUE(measured.has_value());
    EXPECT_DOUBLE_EQ(*measured, result.errorAfter);
}

}  // namespace
