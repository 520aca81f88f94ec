// The pivot calibration on synthesised poses: the tip of a device turned
// about it is found with a scatter near 0, and the sample sets that cannot
// determine a tip (too few, not turned enough, not finite) are told apart.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/PivotCalibration.h"
#include "views/PivotSamples.h"

namespace {

using pivotsamples::Motion;
using pivotsamples::Poses;
using zavclient::PivotStatus;

// Single precision throughout the solve: a tenth of a millimetre.
constexpr double kTipTolerance = 1e-4;

TEST(PivotCalibrationTest, TipOfADeviceTurnedAboutItIsFound) {
    struct Case {
        double tip[3];
        double world[3];
        std::size_t count;
    };
    const Case cases[] = {
        {{0.0, 0.0, 0.1}, {0.1, -0.05, 1.5}, 200},
        {{0.0, 0.0, 0.1}, {0.1, -0.05, 1.5}, zavclient::kMinPivotSamples},
        {{0.02, -0.15, 0.07}, {-0.4, 0.3, 2.2}, 1000},
        {{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tip z " + std::to_string(c.tip[2]) + ", " + std::to_string(c.count));
        const std::vector<TMatrix<float>> samples = Poses(c.count, Motion::kCone, c.tip, c.world);
        const std::array<float, 3> tip = zavclient::SolvePivot(samples);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.tip[i], tip[i], kTipTolerance) << i;
        EXPECT_LT(zavclient::PivotRmse(samples, tip), kTipTolerance);

        const zavclient::PivotResult result = zavclient::CalibratePivot(samples);
        EXPECT_EQ(PivotStatus::kSolved, result.status);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(tip[i], result.tip[i]);
        EXPECT_LT(result.rmse, kTipTolerance);
        EXPECT_GT(result.spread, zavclient::kMinPivotSpread);
    }
}

// The RMSE is the scatter of the tip's world positions about their mean: a
// tip guessed 1 cm off along the device's axis scatters as the device turns.
TEST(PivotCalibrationTest, RmseMeasuresTheScatterOfTheTipInTheWorld) {
    const std::vector<TMatrix<float>> samples = Poses(200, Motion::kCone);
    EXPECT_LT(zavclient::PivotRmse(samples, {{0.0f, 0.0f, 0.1f}}), 1e-6);
    const double off = zavclient::PivotRmse(samples, {{0.0f, 0.0f, 0.11f}});
    EXPECT_GT(off, 0.001);
    EXPECT_LT(off, 0.01);
    // Two poses 2 cm apart scatter 1 cm about their mean.
    std::vector<TMatrix<float>> two(2, TMatrix<float>::Identity());
    two[1](0, 3) = 0.02f;
    EXPECT_NEAR(0.01, zavclient::PivotRmse(two, {{0.0f, 0.0f, 0.0f}}), 1e-9);

    // Two poses leave a line of tips that stay put; the solve picks one of
    // them (its system has fewer rows than unknowns).
    const std::vector<TMatrix<float>> pair = Poses(2, Motion::kCone);
    EXPECT_LT(zavclient::PivotRmse(pair, zavclient::SolvePivot(pair)), 1e-4);

    EXPECT_TRUE(std::isnan(zavclient::PivotRmse({}, {{0.0f, 0.0f, 0.0f}})));
    EXPECT_TRUE(std::isnan(zavclient::SolvePivot({})[0]));
    EXPECT_TRUE(std::isnan(zavclient::PivotRotationSpread({})));
}

// What the checks make of sample sets that cannot determine a tip; none of
// them gets as far as a result that could be applied.
TEST(PivotCalibrationTest, SampleSetsThatDetermineNoTipAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto with = [](std::vector<TMatrix<float>> samples, int index, int element, float value) {
        samples[static_cast<std::size_t>(index)].m[element] = value;
        return samples;
    };
    struct Case {
        const char* name;
        std::vector<TMatrix<float>> samples;
        PivotStatus status;
    };
    const std::vector<Case> cases = {
        {"19 samples", Poses(zavclient::kMinPivotSamples - 1, Motion::kCone),
         PivotStatus::kTooFewSamples},
        {"no samples", {}, PivotStatus::kTooFewSamples},
        {"translation only", Poses(200, Motion::kTranslate), PivotStatus::kTooLittleTurn},
        {"one pose repeated", std::vector<TMatrix<float>>(50, Poses(1, Motion::kCone)[0]),
         PivotStatus::kTooLittleTurn},
        {"turned about one axis", Poses(200, Motion::kOneAxis), PivotStatus::kTooLittleTurn},
        {"a NaN translation", with(Poses(200, Motion::kCone), 7, 3, nan), PivotStatus::kNotFinite},
        {"an infinite rotation", with(Poses(200, Motion::kCone), 150, 5, -inf),
         PivotStatus::kNotFinite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zavclient::PivotResult result = zavclient::CalibratePivot(c.samples);
        EXPECT_EQ(c.status, result.status);
    }
}

// The spread check separates a pivoting hand from a device turned too little:
// it passes a cone of a few degrees and refuses one of a degree, and a turn
// about one axis with tracking noise on the others.
TEST(PivotCalibrationTest, RotationSpreadFollowsTheLeastTurnedAxis) {
    auto cone = [](double degrees) {
        std::vector<TMatrix<float>> samples;
        for (int k = 0; k < 360; ++k) {
            TMatrix<float> pose = TMatrix<float>::Identity();
            const double around = k * M_PI / 180.0, tilt = degrees * M_PI / 180.0;
            pivotsamples::SetRotation(pose, tilt * std::cos(around), tilt * std::sin(around), 0);
            samples.push_back(pose);
        }
        return samples;
    };
    // A cone of half-angle t turns about x and y by t / sqrt(2) each (RMS).
    EXPECT_NEAR(5.0 / std::sqrt(2.0) * M_PI / 180.0, zavclient::PivotRotationSpread(cone(5.0)),
                1e-3);
    EXPECT_EQ(PivotStatus::kSolved, zavclient::CalibratePivot(cone(5.0)).status);
    EXPECT_EQ(PivotStatus::kTooLittleTurn, zavclient::CalibratePivot(cone(1.0)).status);

    std::vector<TMatrix<float>> noisy = Poses(400, Motion::kOneAxis);
    for (std::size_t k = 0; k < noisy.size(); ++k) {
        // About a tenth of a degree about x and y, on top of the big z turn.
        TMatrix<float> jitter = TMatrix<float>::Identity();
        pivotsamples::SetRotation(jitter, 0.002 * std::sin(1.7 * k), 0.002 * std::cos(2.3 * k), 0);
        TMatrix<float> turned = jitter * noisy[k];
        noisy[k] = turned;
    }
    EXPECT_LT(zavclient::PivotRotationSpread(noisy), 0.01);
    EXPECT_EQ(PivotStatus::kTooLittleTurn, zavclient::CalibratePivot(noisy).status);
}

}  // namespace
