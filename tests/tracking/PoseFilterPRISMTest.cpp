#include "tracking/PoseFilterPRISM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tracking/PoseTestSupport.h"

using posetest::AngleBetween;
using posetest::Distance;
using posetest::Pose;

namespace {

const TVector<float> kAxis(0.0f, 0.6f, 0.8f);
const TVector<float> kRest(0.1f, -0.2f, 1.5f);
constexpr int kHistory = 30;

TEST(Prism, GainAgainstTheRanges) {
    struct Case {
        float speed, offset, gain;
    } cases[] = {
        {0.0f, 0.0f, 0.0f},       // at rest, on the held pose: hold
        {0.0005f, 0.005f, 0.0f},  // below both lower ends
        {0.05f, 0.0f, 1.0f},      // speed exactly at the upper end: follow
        {0.0255f, 0.0f, 0.5f},    // half way up the speed range
        {0.0f, 0.055f, 0.5f},     // half way up the offset range
        {0.0f, 0.1f, 0.0f},       // offset exactly at the upper end: its term is 0
        {0.0f, 0.1001f, 1.0f},    // beyond it: follow
        {0.0255f, 0.0775f, 0.5f + 0.5f * std::sin(0.25f * 3.14159265f)},  // larger term wins
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(PrismGain(c.speed, c.offset, 0.001f, 0.05f, 0.01f, 0.1f), c.gain, 1e-5f)
            << c.speed << " " << c.offset;
    }
}

// Until its history is full the filter passes the target through; then a
// target at rest with noise below the ranges is held almost still.
TEST(Prism, PassesThroughThenHoldsARestingTarget) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    std::normal_distribution<float> wobble(0.0f, 0.1f);
    PoseFilterPRISM filter;
    double inPos = 0, outPos = 0, inAngle = 0, outAngle = 0;
    TMatrix<float> previous = TMatrix<float>::Identity();
    for (int i = 0; i < 400; ++i) {
        const TVector<float> tilt(wobble(random), wobble(random), wobble(random));
        const TMatrix<float> measured =
            Pose(kAxis, 30, kRest + TVector<float>(noise(random), noise(random), noise(random))) *
            Pose(tilt, tilt.Length(), TVector<float>(0, 0, 0));
        const TMatrix<float> out = filter.Filter(measured);
        if (i < kHistory - 1) {
            EXPECT_LT(posetest::MaxDifference(out, measured), 1e-6f) << i;
        } else if (i >= kHistory) {
            inPos += std::pow(Distance(measured.GetTranslation(), previous.GetTranslation()), 2);
            outPos += std::pow(Distance(out.GetTranslation(), previous.GetTranslation()), 2);
            inAngle += std::pow(AngleBetween(measured, previous), 2);
            outAngle += std::pow(AngleBetween(out, previous), 2);
        }
        previous = i >= kHistory - 1 ? out : measured;
    }
    // Frame-to-frame movement of the output against that of the measurement.
    EXPECT_LT(outPos, 0.01 * inPos);
    EXPECT_LT(outAngle, 0.01 * inAngle);
}

TEST(Prism, FollowsAFastTargetWithoutLag) {
    PoseFilterPRISM filter;
    const float speed = 0.2f;    // m/s, above the upper end 0.05
    const float turnRate = 300;  // degrees/s, above the orientation's upper end
    for (int i = 0; i < 100; ++i) {
        const float t = i / 55.0f;
        const TMatrix<float> measured =
            Pose(kAxis, turnRate * t, kRest + TVector<float>(speed * t, 0, 0));
        const TMatrix<float> out = filter.Filter(measured);
        ASSERT_LT(Distance(out.GetTranslation(), measured.GetTranslation()), 1e-5f) << i;
        ASSERT_LT(AngleBetween(out, measured), 0.05f) << i;
    }
}

// With the speed kept out of play, the offset alone decides: a jump beyond the
// upper offset end is followed at once, a smaller one only in part.
TEST(Prism, OffsetBeyondTheUpperEndIsFollowed) {
    for (float jump : {0.15f, 0.05f}) {
        TranslationFilterPRISM filter;
        filter.SetSpeedRange(10.0f, 20.0f);
        filter.SetNframesOffsethist(1);
        for (int i = 0; i < kHistory + 5; ++i) filter.Filter(kRest);
        const TVector<float> moved = kRest + TVector<float>(0, jump, 0);
        EXPECT_EQ(filter.Filter(moved), kRest) << "the offset history did not know the jump yet";
        const TVector<float> out = filter.Filter(moved);
        const float gain = PrismGain(0.0f, jump, 10.0f, 20.0f, 0.01f, 0.1f);
        EXPECT_NEAR(out.y, kRest.y + jump * gain, 1e-6f) << jump;
        if (jump > 0.1f) {
            EXPECT_EQ(out, moved);
        }
    }
}

// Speeds are per second: the same physical motion gives the same speed, and
// so the same gain, at any camera frame rate once the filter knows the rate.
TEST(Prism, SpeedFollowsTheFrameRate) {
    const float velocity = 0.03f;  // m/s
    const float turnRate = 45.0f;  // degrees/s
    auto speedsAt = [&](float hz, bool tellRate) {
        PoseFilterPRISM filter;
        if (tellRate) filter.SetFramerate(hz);
        for (int i = 0; i < kHistory; ++i) {
            const float t = i / hz;
            filter.Filter(Pose(kAxis, turnRate * t, kRest + TVector<float>(velocity * t, 0, 0)));
        }
        return std::make_pair(filter.translationFilter.CalcAverageSpeed().Length(),
                              filter.orientationFilter.CalcAverageSpeed());
    };
    const auto at55 = speedsAt(55.0f, true);
    EXPECT_NEAR(at55.first, velocity * (kHistory - 1) / kHistory, 1e-5f);
    EXPECT_NEAR(at55.second, turnRate / kHistory * (kHistory - 1) / kHistory, 1e-3f);
    for (float hz : {30.0f, 120.0f, 240.0f}) {
        const auto told = speedsAt(hz, true);
        EXPECT_NEAR(told.first, at55.first, 1e-5f) << hz;
        // Angles between quaternions a fraction of a degree apart carry the
        // rounding of a float acos, hence the looser bound.
        EXPECT_NEAR(told.second, at55.second, 0.03f * at55.second) << hz;
        // Without the rate the filter assumes 55 Hz and misjudges the speed.
        EXPECT_NEAR(speedsAt(hz, false).first, at55.first * 55.0f / hz, 1e-5f) << hz;
    }
    // Rates that are no rate at all are ignored.
    PoseFilterPRISM filter;
    filter.SetFramerate(100.0f);
    for (float bad : {0.0f, -55.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        filter.SetFramerate(bad);
        EXPECT_EQ(filter.translationFilter.framerate, 100.0f);
        EXPECT_EQ(filter.orientationFilter.framerate, 100.0f);
    }
}

TEST(Prism, ResetPassesThroughAgainButKeepsTheHeldPose) {
    PoseFilterPRISM filter;
    for (int i = 0; i < kHistory + 10; ++i) filter.Filter(Pose(kAxis, 5, kRest));
    const TVector<float> held = filter.translationFilter.filteredTranslation;
    filter.Reset();
    EXPECT_TRUE(filter.translationFilter.translations.empty());
    EXPECT_TRUE(filter.orientationFilter.angleOffsets.empty());
    EXPECT_EQ(filter.translationFilter.filteredTranslation, held);
    for (int i = 0; i < kHistory - 1; ++i) {
        const TMatrix<float> measured =
            Pose(kAxis, 5 + i, kRest + TVector<float>(0.001f * i, 0, 0));
        EXPECT_LT(posetest::MaxDifference(filter.Filter(measured), measured), 1e-6f) << i;
    }
}

TEST(Prism, ShorterHistoryKeepsTheNewestAndGoesOnFiltering) {
    TranslationFilterPRISM filter;
    for (int i = 0; i < kHistory; ++i) filter.Filter(TVector<float>(0.001f * i, 0, 0));
    filter.SetNframesTranshist(10);
    ASSERT_EQ(filter.translations.size(), 10u);
    EXPECT_EQ(filter.translations.front().x, 0.001f * 20);
    EXPECT_EQ(filter.translations.back().x, 0.001f * 29);
    const TVector<float> held = filter.filteredTranslation;
    const TVector<float> out = filter.Filter(TVector<float>(0.0295f, 0, 0));
    EXPECT_EQ(filter.translations.size(), 10u);
    EXPECT_GT(out.x, held.x);
    EXPECT_LT(out.x, 0.0295f) << "filtered, not passed through";
}

TEST(Prism, QuaternionDifference) {
    const TQuaternion<float> a = posetest::Orientation(Pose(kAxis, 40, {}));
    const TQuaternion<float> b = posetest::Orientation(Pose(TVector<float>(1, 0, 0), 70, {}));
    for (const TQuaternion<float>& other : {a, -a}) {
        const TQuaternion<float> d = GetQDifference(a, other);
        EXPECT_NEAR(d.w, 1.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z), 0.0f, 1e-6f);
    }
    // The difference carries a onto b, whichever sign a comes in.
    for (const TQuaternion<float>& from : {a, -a}) {
        const TQuaternion<float> reached = GetQDifference(from, b) * from;
        EXPECT_LT(reached.GetAngularDifference(b), 1e-3f);
    }
}

TEST(Prism, ABadPoseDoesNotPoisonTheFilter) {
    PoseFilterPRISM filter;
    const TMatrix<float> good = Pose(kAxis, 20, kRest);
    for (int i = 0; i < kHistory + 5; ++i) filter.Filter(good);
    TMatrix<float> bad = good;
    bad(0, 0) = std::numeric_limits<float>::infinity();
    EXPECT_EQ(filter.Filter(bad)(0, 0), bad(0, 0));
    EXPECT_EQ(filter.translationFilter.translations.size(), static_cast<size_t>(kHistory));
    const TMatrix<float> out = filter.Filter(good);
    EXPECT_TRUE(posetest::IsFinite(out));
    EXPECT_LT(posetest::MaxDifference(out, good), 1e-5f);
}

}  // namespace
