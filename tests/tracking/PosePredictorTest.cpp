#include "tracking/PosePredictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tracking/PoseTestSupport.h"
#include "tracking/RotationStep.h"

using posetest::AngleBetween;
using posetest::Distance;
using posetest::Pose;

namespace {

constexpr double kT0 = 1000.0;  // a base time: 0 would mean "no measurement"
constexpr double kPeriod = 1.0 / 55.0;
const TVector<float> kZ(0, 0, 1);

std::vector<TVector<float>> TriangleTarget() {
    return {TVector<float>(0, 0, 0), TVector<float>(0.1f, 0, 0), TVector<float>(0, 0.05f, 0.02f)};
}

// Feeds poses(i) at times kT0 + i * period for i = 0 .. count - 1.
template <typename PoseAt>
void Feed(PosePredictor& predictor, int count, double period, PoseAt poseAt) {
    for (int i = 0; i < count; ++i) {
        predictor.UpdateMeasurement(poseAt(i), kT0 + i * period);
    }
}

TEST(PosePredictor, ValidOnlyAfterThreeRecentMeasurements) {
    PosePredictor predictor(TriangleTarget());
    EXPECT_FALSE(predictor.Predict(kT0));
    EXPECT_EQ(predictor.predictedPoints.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(predictor.valid) << "after " << i << " measurements";
        predictor.UpdateMeasurement(TMatrix<float>::Identity(), kT0 + i * kPeriod);
        predictor.Predict(kT0 + i * kPeriod + 0.001);
    }
    EXPECT_TRUE(predictor.valid);
    // The wall-clock forms work the same way on the present moment.
    PosePredictor live;
    for (int i = 0; i < 3; ++i) live.UpdateMeasurement(TMatrix<float>::Identity());
    EXPECT_TRUE(live.Predict());
}

TEST(PosePredictor, ConstantVelocityIsExtrapolatedExactly) {
    const TVector<float> start(0.2f, -0.1f, 1.5f);
    const TVector<float> velocity(0.5f, -0.2f, 0.1f);  // m/s
    auto at = [&](double t) { return start + velocity * static_cast<float>(t); };
    PosePredictor predictor(TriangleTarget());
    Feed(predictor, 3, kPeriod, [&](int i) { return Pose(kZ, 30, at(i * kPeriod)); });

    for (double ahead : {0.0, 0.005, 0.02, 0.09}) {
        const double now = kT0 + 2 * kPeriod + ahead;
        ASSERT_TRUE(predictor.Predict(now)) << ahead;
        const TVector<float> expected = at(2 * kPeriod + ahead);
        EXPECT_LT(Distance(predictor.predictedPose.GetTranslation(), expected), 2e-6f) << ahead;
        EXPECT_LT(AngleBetween(predictor.predictedPose, Pose(kZ, 30, expected)), 0.02f);
        // The model points sit at the predicted pose, in model order.
        for (size_t k = 0; k < predictor.modelPoints.size(); ++k) {
            const TVector<float> placed =
                predictor.predictedPose.TransformPoint(predictor.modelPoints[k]);
            EXPECT_EQ(predictor.predictedPoints[k], placed);
            EXPECT_EQ(predictor.predictedPoints[k].w, 1.0f);
        }
    }
}

TEST(PosePredictor, ConstantAccelerationLagsByTheVelocityError) {
    // x(t) = a t^2 / 2 along x. The predictor uses the velocity of the last
    // interval, which is a (t2 - T/2): its error after dt is a dt (T + dt) / 2.
    const float a = 4.0f;  // m/s^2
    auto x = [&](double t) { return static_cast<float>(0.5 * a * t * t); };
    PosePredictor predictor;
    Feed(predictor, 3, kPeriod,
         [&](int i) { return Pose(kZ, 0, TVector<float>(x(0.3 + i * kPeriod), 0, 0)); });
    const double t2 = 0.3 + 2 * kPeriod;
    for (double dt : {0.005, 0.018, 0.05}) {
        ASSERT_TRUE(predictor.Predict(kT0 + 2 * kPeriod + dt));
        const double lag = a * dt * (kPeriod + dt) / 2;
        EXPECT_NEAR(predictor.predictedPose(0, 3), x(t2 + dt) - lag, 5e-6) << dt;
        EXPECT_GT(x(t2 + dt) - predictor.predictedPose(0, 3), 0.0f) << "lags behind";
    }
}

TEST(PosePredictor, TurnsOnceMoreWhateverTheElapsedTime) {
    const float step = 2.0f;  // degrees per measurement
    const TVector<float> axis(0.3f, -0.5f, 0.8f);
    PosePredictor predictor;
    Feed(predictor, 3, kPeriod, [&](int i) { return Pose(axis, 40 + i * step, {}); });
    const TMatrix<float> next = Pose(axis, 40 + 3 * step, {});
    for (double ahead : {0.0, 0.001, 0.08}) {
        ASSERT_TRUE(predictor.Predict(kT0 + 2 * kPeriod + ahead));
        EXPECT_LT(AngleBetween(predictor.predictedPose, next), 0.01f) << ahead;
    }
    // Two newest measurements with the same orientation predict that orientation.
    predictor.UpdateMeasurement(Pose(axis, 46, {}), kT0 + 3 * kPeriod);
    predictor.UpdateMeasurement(Pose(axis, 46, {}), kT0 + 4 * kPeriod);
    ASSERT_TRUE(predictor.Predict(kT0 + 4 * kPeriod + 0.01));
    EXPECT_LT(AngleBetween(predictor.predictedPose, Pose(axis, 46, {})), 0.01f);
}

// Misses and gaps: the prediction is given up while the newest measurement is
// too old, and after a gap it waits until the two measurements it
// extrapolates from are close together again.
TEST(PosePredictor, MissesAndGapsInvalidateThePrediction) {
    const TVector<float> v(1.0f, 0, 0);
    auto pose = [&](double t) { return Pose(kZ, 0, v * static_cast<float>(t)); };
    PosePredictor predictor;
    Feed(predictor, 3, kPeriod, [&](int i) { return pose(i * kPeriod); });
    const double t2 = 2 * kPeriod;

    // One or two missed frames: still valid, extrapolated over the whole time.
    ASSERT_TRUE(predictor.Predict(kT0 + t2 + 3 * kPeriod));
    EXPECT_NEAR(predictor.predictedPose(0, 3), t2 + 3 * kPeriod, 1e-5);

    // Too long without a measurement: not valid, but the pose is still
    // recomputed for the new moment.
    EXPECT_FALSE(predictor.Predict(kT0 + t2 + 0.15));
    EXPECT_NEAR(predictor.predictedPose(0, 3), t2 + 0.15, 1e-5);

    // The target comes back after a 0.5 s gap, now at rest somewhere else.
    const double back = t2 + 0.5;
    predictor.UpdateMeasurement(Pose(kZ, 90, TVector<float>(2, 0, 0)), kT0 + back);
    EXPECT_FALSE(predictor.Predict(kT0 + back + 0.001))
        << "velocity and turn across the gap are not a frame's motion";
    predictor.UpdateMeasurement(Pose(kZ, 90, TVector<float>(2, 0, 0)), kT0 + back + kPeriod);
    ASSERT_TRUE(predictor.Predict(kT0 + back + kPeriod + 0.001));
    EXPECT_NEAR(predictor.predictedPose(0, 3), 2.0, 1e-5);
    EXPECT_LT(AngleBetween(predictor.predictedPose, Pose(kZ, 90, {})), 0.01f);
}

TEST(PosePredictor, SimultaneousMeasurementsGiveZeroVelocity) {
    PoseMeasurement a;
    PoseMeasurement b;
    a.measureTime = kT0;
    b.measureTime = kT0 + 5e-7;
    b.measuredPose = Pose(kZ, 0, TVector<float>(1, 2, 3));
    EXPECT_EQ(PosePredictor::GetSpeed(a, b), TVector<float>(0, 0, 0));
    b.measureTime = kT0 + 0.5;
    EXPECT_EQ(PosePredictor::GetSpeed(a, b), TVector<float>(2, 4, 6));
}

TEST(PosePredictor, SetModelPointsKeepsTheMeasurements) {
    PosePredictor predictor(TriangleTarget());
    Feed(predictor, 3, kPeriod, [&](int) { return Pose(kZ, 0, TVector<float>(1, 0, 0)); });
    predictor.SetModelPoints({TVector<float>(0, 0, 0)});
    ASSERT_EQ(predictor.predictedPoints.size(), 1u);
    ASSERT_TRUE(predictor.Predict(kT0 + 2 * kPeriod));
    EXPECT_EQ(predictor.predictedPoints[0], TVector<float>(1, 0, 0));
    predictor.SetModelPoints(TriangleTarget());
    EXPECT_EQ(predictor.predictedPoints.size(), 3u);
    EXPECT_EQ(predictor.predictedPoints[2], TVector<float>(0, 0, 0, 1));
}

// Rounding can leave the scalar part of a rotation step just past +-1; the
// step must stay a finite rotation instead of turning into NaN.
TEST(PosePredictor, RotationStepSurvivesRoundedCosines) {
    const float above = std::nextafter(1.0f, 2.0f);
    const TQuaternion<float> cases[] = {
        {above, 0, 0, 0}, {above, 1e-4f, -2e-4f, 0}, {-above, 0, 1e-4f, 0}, {1.0f, 0, 0, 0}};
    for (const TQuaternion<float>& d : cases) {
        for (float factor : {0.0f, 0.5f, 1.0f, 2.0f}) {
            const TQuaternion<float> e = ScaleRotationStep(d, factor);
            EXPECT_TRUE(std::isfinite(e.w) && std::isfinite(e.x) && std::isfinite(e.y) &&
                        std::isfinite(e.z));
            EXPECT_NEAR(e.Length(), 1.0f, 1e-6f);
        }
    }
    // Measurements that differ only by rounding predict a finite pose.
    PosePredictor predictor({TVector<float>(0.1f, 0, 0)});
    TMatrix<float> wobbly = Pose(TVector<float>(1, 1, 1), 1e-3, TVector<float>(0, 0, 1));
    for (int i = 0; i < 3; ++i) {
        wobbly(0, 0) = std::nextafter(wobbly(0, 0), i % 2 ? 2.0f : 0.0f);
        predictor.UpdateMeasurement(wobbly, kT0 + i * kPeriod);
    }
    ASSERT_TRUE(predictor.Predict(kT0 + 2 * kPeriod));
    EXPECT_TRUE(posetest::IsFinite(predictor.predictedPose));
    EXPECT_LT(AngleBetween(predictor.predictedPose, wobbly), 0.01f);
}

}  // namespace
