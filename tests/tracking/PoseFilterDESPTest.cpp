/*
 * Checks exponential smoothing of poses at three levels: a scalar filter, an orientation filter on
 * quaternions and a pose filter that smooths translation and rotation with separate factors. Each
 * test builds its own filter and feeds it a sequence, because an output depends on the frames
 * before it. The first input after construction, a reset or a change of factor comes back
 * unchanged, and most expectations either rely on that restart or feed several frames first to get
 * past it.
 */
#include "tracking/PoseFilterDESP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tracking/PoseTestSupport.h"

using posetest::AngleBetween;
using posetest::Distance;
using posetest::Pose;

namespace {

const TVector<float> kAxis(0.2f, 0.9f, -0.3f);

TEST(Desp, ScalarSmoothing) {
    DESP filter(0.3);
    EXPECT_EQ(filter.Filter(0.0), 0.0) << "the first value passes unchanged";
    // Smoothing twice with 0.3 gives 0.3 * 1 = 0.3, then 0.3 * 0.3 = 0.09; the output is 2 * 0.3 -
    // 0.09 = 0.51.
    EXPECT_NEAR(filter.Filter(1.0), 0.51, 1e-12);
    filter.Reset();
    EXPECT_EQ(filter.Filter(7.0), 7.0);
    filter.Filter(8.0);
    filter.SetAlpha(0.5);  // a new factor also starts afresh
    EXPECT_EQ(filter.Filter(-3.0), -3.0);
}

// Measurement noise shrinks: the spread of the output about the true pose is
// well below the spread of the input, in position and in orientation.
TEST(Desp, SmoothsANoisyConstantPose) {
    const TVector<float> t(0.1f, 0.2f, 1.2f);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.001f);  // metres
    std::normal_distribution<float> wobble(0.0f, 0.3f);   // degrees
    PoseFilterDESP filter(0.21, 0.16);
    double inPos = 0, outPos = 0, inAngle = 0, outAngle = 0;
    const TMatrix<float> truth = Pose(kAxis, 25, t);
    const int frames = 600;
    for (int i = 0; i < frames; ++i) {
        const TVector<float> jitter(noise(random), noise(random), noise(random));
        const TVector<float> tilt(wobble(random), wobble(random), wobble(random));
        // The direction of tilt is the axis and its length the angle in degrees. Multiplied on the
        // right with zero translation, it disturbs only the orientation, so the position error
        // comes from jitter alone.
        const TMatrix<float> measured =
            Pose(kAxis, 25, t + jitter) * Pose(tilt, tilt.Length(), TVector<float>(0, 0, 0));
        const TMatrix<float> out = filter.Filter(measured);
        if (i < 50) continue;  // let the filter settle
        inPos += std::pow(Distance(measured.GetTranslation(), t), 2);
        outPos += std::pow(Distance(out.GetTranslation(), t), 2);
        inAngle += std::pow(AngleBetween(measured, truth), 2);
        outAngle += std::pow(AngleBetween(out, truth), 2);
        ASSERT_TRUE(out.IsHomogenised());
    }
    // Both sums cover the same 550 frames, so they compare without dividing. Half the squared
    // error means about 0.71 of the RMS error.
    EXPECT_LT(outPos, 0.5 * inPos);
    EXPECT_LT(outAngle, 0.5 * inAngle);
}

TEST(Desp, FollowsAStep) {
    PoseFilterDESP filter;
    const TMatrix<float> before = Pose(kAxis, 10, TVector<float>(0, 0, 1));
    const TMatrix<float> after = Pose(kAxis, 40, TVector<float>(0.1f, 0, 1));
    for (int i = 0; i < 20; ++i) filter.Filter(before);
    const TMatrix<float> first = filter.Filter(after);
    EXPECT_GT(first(0, 3), 0.0f);
    EXPECT_LT(first(0, 3), 0.1f);
    // The step is 30 degrees, so the first output must have left the old pose without reaching the
    // new one.
    EXPECT_GT(AngleBetween(first, before), 0.5f);
    EXPECT_LT(AngleBetween(first, before), 30.0f);
    TMatrix<float> out = first;
    for (int i = 0; i < 60; ++i) out = filter.Filter(after);
    EXPECT_NEAR(out(0, 3), 0.1f, 1e-5f);
    EXPECT_LT(AngleBetween(out, after), 0.05f);
}

TEST(Desp, ResetAndFactorChangesRestartOnlyTheirPart) {
    PoseFilterDESP filter;
    filter.Filter(Pose(kAxis, 0, TVector<float>(0, 0, 0)));
    filter.Filter(Pose(kAxis, 0, TVector<float>(0, 0, 0)));

    const TMatrix<float> moved = Pose(kAxis, 30, TVector<float>(1, 0, 0));
    filter.SetPositionAlpha(0.5);
    const TMatrix<float> out = filter.Filter(moved);
    EXPECT_EQ(out(0, 3), 1.0f) << "the translation passes unchanged after its reset";
    // The orientation still remembers the two frames at 0 degrees, so it trails the 30 degree
    // input.
    EXPECT_GT(AngleBetween(out, moved), 1.0f) << "the orientation kept smoothing";

    filter.SetOrientationAlpha(0.5);
    EXPECT_LT(AngleBetween(filter.Filter(moved), moved), 1e-3f);

    // Moves the state away from the pose compared next; otherwise the check could pass without a
    // working reset.
    filter.Filter(Pose(kAxis, -30, TVector<float>(-1, 0, 0)));
    filter.Reset();
    EXPECT_LT(posetest::MaxDifference(filter.Filter(moved), moved), 1e-6f);
}

// q and -q are one orientation; an input that flips sign must not drag the
// smoothed quaternion through zero.
TEST(Desp, OrientationDoesNotFlipWithTheQuaternionSign) {
    OrientationFilterDESP filter(0.2);
    TQuaternion<float> q(0.8f, 0.6f, 0.0f, 0.0f);
    filter.Filter(q);
    for (int i = 0; i < 5; ++i) {
        const TQuaternion<float> out = filter.Filter(i % 2 ? q : -q);
        // The signed dot product is deliberate: an output near -q would give about -1 and fail,
        // although it is the same orientation.
        EXPECT_GT(out.Dot(q), 0.9999f) << i;
    }
}

// One pose that is not a number must not spoil the frames after it.
TEST(Desp, ABadPoseDoesNotPoisonTheFilter) {
    PoseFilterDESP filter;
    const TMatrix<float> good = Pose(kAxis, 20, TVector<float>(0.5f, 0, 1));
    for (int i = 0; i < 5; ++i) filter.Filter(good);
    TMatrix<float> bad = good;
    bad(1, 3) = std::numeric_limits<float>::quiet_NaN();
    // Only the y translation is NaN, and it is handed back to the caller rather than replaced by
    // an older value.
    EXPECT_TRUE(std::isnan(filter.Filter(bad)(1, 3)));
    const TMatrix<float> out = filter.Filter(good);
    // Smoothing feeds its state into later outputs, so a NaN kept there would show up here.
    EXPECT_TRUE(posetest::IsFinite(out));
    EXPECT_LT(posetest::MaxDifference(out, good), 1e-5f);
}

}  // namespace
