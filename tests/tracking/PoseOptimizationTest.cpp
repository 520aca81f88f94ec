#include "tracking/PoseOptimization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "tracking/PoseTestSupport.h"

using posetest::AngleBetween;
using posetest::Distance;
using posetest::MaxDifference;

namespace {

TMatrix<float> Decode(double tx, double ty, double tz, double ax, double ay, double az) {
    const double p[6] = {tx, ty, tz, ax, ay, az};
    return DecodePoseParameters(p);
}

// A six-marker target, a few centimetres across.
std::vector<TVector<float>> Target() {
    return {TVector<float>(0, 0, 0),         TVector<float>(0.1f, 0, 0),
            TVector<float>(0, 0.08f, 0),     TVector<float>(0, 0, 0.05f),
            TVector<float>(0.07f, 0.06f, 0), TVector<float>(0.03f, -0.04f, 0.02f)};
}

PoseOptimData Correspondences(const TMatrix<float>& pose, float noise, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> jitter(0.0f, noise);
    PoseOptimData data;
    data.sourcePoints = Target();
    for (const TVector<float>& p : data.sourcePoints) {
        data.targetPoints.push_back(pose.TransformPoint(p) +
                                    TVector<float>(jitter(random), jitter(random), jitter(random)));
    }
    return data;
}

WeightedPoseOptimData Weighted(const PoseOptimData& data, float weight) {
    return {data.sourcePoints, data.targetPoints,
            std::vector<float>(data.sourcePoints.size(), weight)};
}

const TMatrix<float> kTruth = Decode(0.1, -0.2, 1.5, 20, 35, 300);
const TMatrix<float> kNearTruth = Decode(0.13, -0.17, 1.46, 27, 29, 308);

TEST(PoseOptim, DecoderKnownPoses) {
    EXPECT_EQ(Decode(0, 0, 0, 0, 0, 0), TMatrix<float>::Identity());
    const TMatrix<float> rx = Decode(1, 2, 3, 90, 0, 0);
    const float expected[16] = {1, 0, 0, 1, 0, 0, -1, 2, 0, 1, 0, 3, 0, 0, 0, 1};
    EXPECT_LT(MaxDifference(rx, TMatrix<float>::FromRowMajor(expected)), 1e-7f);
    // The order is Rx * Ry * Rz: z turns first.
    const TMatrix<float> composed =
        Decode(0, 0, 0, 30, 0, 0) * Decode(0, 0, 0, 0, 40, 0) * Decode(0, 0, 0, 0, 0, 50);
    EXPECT_LT(MaxDifference(Decode(0, 0, 0, 30, 40, 50), composed), 1e-6f);
}

// The start parameters come from TMatrix::GetEulerAngles; decoding them must
// give the same pose back, or every optimisation starts from a wrong pose.
TEST(PoseOptim, EncodeThenDecodeGivesThePoseBack) {
    const double angles[][3] = {{0, 0, 0},       {-30, 0, 0},  {20, 35, 300},  {170, -80, 10},
                                {90, 90, 0},     {45, 90, 30}, {12, -90, 77},  {359, 1, 181},
                                {200, 60, -150}, {0, 180, 0},  {-120, -45, 95}};
    for (const auto& a : angles) {
        const TMatrix<float> pose = Decode(0.5, -1.25, 2, a[0], a[1], a[2]);
        double p[6];
        EncodePoseParameters(pose, p);
        for (int i = 3; i < 6; ++i) {
            EXPECT_GE(p[i], 0.0);
            EXPECT_LT(p[i], 360.0);
        }
        EXPECT_LT(MaxDifference(DecodePoseParameters(p), pose), 2e-6f)
            << a[0] << " " << a[1] << " " << a[2];
    }
}

TEST(PoseOptim, RecoversAKnownPoseFromNoisyPoints) {
    const PoseOptimData data = Correspondences(kTruth, 0.0002f, 11);
    const TMatrix<float> result = OptimizePose(data, kNearTruth);
    EXPECT_LT(Distance(result.GetTranslation(), kTruth.GetTranslation()), 0.0005f);
    EXPECT_LT(AngleBetween(result, kTruth), 0.3f);
    // It is the minimum: no better than the truth itself by more than rounding.
    double truth[6];
    double found[6];
    EncodePoseParameters(kTruth, truth);
    EncodePoseParameters(result, found);
    auto d = data;
    EXPECT_LE(PoseObjective(6, found, nullptr, &d), PoseObjective(6, truth, nullptr, &d) + 1e-7);
}

// The tolerance is tight: from a start several degrees and centimetres off,
// exact points are met to float precision, and the result is a minimum that
// no small step in any parameter improves.
TEST(PoseOptim, StopsOnlyAtTheMinimum) {
    PoseOptimData data = Correspondences(kTruth, 0.0f, 1);
    const TMatrix<float> result = OptimizePose(data, kNearTruth);
    EXPECT_LT(MaxDifference(result, kTruth), 1e-5f);

    PoseOptimData noisy = Correspondences(kTruth, 0.001f, 2);
    double p[6];
    EncodePoseParameters(OptimizePose(noisy, kNearTruth), p);
    const double best = PoseObjective(6, p, nullptr, &noisy);
    for (int i = 0; i < 6; ++i) {
        for (double step : {-1e-3, 1e-3}) {
            double q[6];
            std::copy(p, p + 6, q);
            q[i] += step * (i < 3 ? 1.0 : 10.0);  // 1 mm, or 0.01 degree
            EXPECT_GE(PoseObjective(6, q, nullptr, &noisy), best - 1e-7) << i << " " << step;
        }
    }
}

TEST(PoseOptim, StartAtTheSolutionStaysThere) {
    const PoseOptimData data = Correspondences(kTruth, 0.0f, 1);
    EXPECT_LT(MaxDifference(OptimizePose(data, kTruth), kTruth), 2e-6f);
}

TEST(PoseOptim, PureTranslationKeepsTheStartRotation) {
    const TMatrix<float> start = Decode(0, 0, 1, 10, 20, 30);
    PoseOptimData data = Correspondences(start, 0.0f, 1);
    const TVector<float> shift(0.02f, -0.01f, 0.03f);
    for (TVector<float>& t : data.targetPoints) t += shift;
    const TMatrix<float> result = OptimizePose(data, start);
    EXPECT_LT(AngleBetween(result, start), 0.01f);
    EXPECT_LT(Distance(result.GetTranslation(), start.GetTranslation() + shift), 1e-5f);
}

TEST(PoseOptim, WeightsOfOneMatchTheUnweightedForm) {
    const PoseOptimData data = Correspondences(kTruth, 0.0005f, 5);
    WeightedPoseOptimData weighted = Weighted(data, 1.0f);
    EXPECT_EQ(OptimizeWeightedPose(weighted, kNearTruth), OptimizePose(data, kNearTruth));
}

// A pair of weight 0 has no say in the result but still counts in the
// divisor of the mean.
TEST(PoseOptim, ZeroWeightsIgnoreAnOutlier) {
    PoseOptimData data = Correspondences(kTruth, 0.0f, 1);
    data.targetPoints[3] += TVector<float>(0.05f, 0.05f, 0);  // a badly matched marker
    WeightedPoseOptimData weighted = Weighted(data, 1.0f);
    weighted.weights[3] = 0.0f;

    EXPECT_LT(MaxDifference(OptimizeWeightedPose(weighted, kNearTruth), kTruth), 1e-5f);
    EXPECT_GT(MaxDifference(OptimizePose(data, kNearTruth), kTruth), 1e-3f);

    double p[6];
    EncodePoseParameters(Decode(0.1, -0.2, 1.5, 20, 35, 301), p);
    PoseOptimData rest = data;
    rest.sourcePoints.erase(rest.sourcePoints.begin() + 3);
    rest.targetPoints.erase(rest.targetPoints.begin() + 3);
    const double restObjective = PoseObjective(6, p, nullptr, &rest);
    EXPECT_NEAR(WeightedPoseObjective(6, p, nullptr, &weighted),
                restObjective * std::sqrt(5.0 / 6.0), 1e-9);
}

// Unusable input is refused before the minimisation starts: short lists would
// be read past their end, and a start that is not finite never meets the
// tolerance, so the run would not end.
TEST(PoseOptim, RefusesUnusableInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const PoseOptimData good = Correspondences(kTruth, 0.0f, 1);
    TMatrix<float> badStart = kNearTruth;
    badStart(1, 3) = nan;
    TMatrix<float> infiniteStart = kNearTruth;
    infiniteStart(0, 0) = std::numeric_limits<float>::infinity();

    PoseOptimData empty;
    PoseOptimData shortTargets = good;
    shortTargets.targetPoints.pop_back();
    PoseOptimData nanPoint = good;
    nanPoint.sourcePoints[2].y = nan;
    EXPECT_THROW(OptimizePose(empty, kNearTruth), std::invalid_argument);
    EXPECT_THROW(OptimizePose(shortTargets, kNearTruth), std::invalid_argument);
    EXPECT_THROW(OptimizePose(nanPoint, kNearTruth), std::invalid_argument);
    EXPECT_THROW(OptimizePose(good, badStart), std::invalid_argument);
    EXPECT_THROW(OptimizePose(good, infiniteStart), std::invalid_argument);

    WeightedPoseOptimData shortWeights = Weighted(good, 1.0f);
    shortWeights.weights.pop_back();
    WeightedPoseOptimData nanWeight = Weighted(good, 1.0f);
    nanWeight.weights[0] = nan;
    EXPECT_THROW(OptimizeWeightedPose(shortWeights, kNearTruth), std::invalid_argument);
    EXPECT_THROW(OptimizeWeightedPose(nanWeight, kNearTruth), std::invalid_argument);
    EXPECT_THROW(OptimizeWeightedPose(Weighted(good, 1.0f), badStart), std::invalid_argument);

    // More targets than source points is fine: the surplus is not used.
    PoseOptimData extra = good;
    extra.targetPoints.push_back(TVector<float>(nan, nan, nan));
    EXPECT_LT(MaxDifference(OptimizePose(extra, kNearTruth), kTruth), 1e-5f);
}

}  // namespace
