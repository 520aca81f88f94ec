#include "pool/registration/PoseUncertainty.h"

#include <random>

#include <gtest/gtest.h>

#include "pool/registration/ReprojectionError.h"

namespace {

// A camera 2 m in front of a cloud of points, looking at it along +z.
class PoseUncertaintyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_intrinsics.fx = 583;
        m_intrinsics.fy = 583;
        m_intrinsics.cx = 320;
        m_intrinsics.cy = 240;
        m_unitToCamera = TMatrix<float>::Identity();
        m_unitToCamera(2, 3) = 2.0f;
        std::mt19937 random(5);
        std::uniform_real_distribution<float> spread(-0.4f, 0.4f);
        for (int i = 0; i < 200; ++i) {
            m_points.emplace_back(spread(random), spread(random), spread(random));
        }
    }

    // Camera 0's measurements of every point, with Gaussian pixel noise;
    // camera 1's far off, which must not count for camera 0.
    std::vector<BundleMeasurement> Measure(double noise, std::size_t count) const {
        std::mt19937 random(9);
        std::normal_distribution<double> pixel(0.0, noise);
        std::vector<BundleMeasurement> measurements;
        for (std::size_t i = 0; i < count; ++i) {
            double u = 0;
            double v = 0;
            ProjectPinhole(m_intrinsics, m_unitToCamera, m_points[i], &u, &v);
            const int index = static_cast<int>(i);
            measurements.push_back({static_cast<float>(u + (noise > 0 ? pixel(random) : 0)),
                                    static_cast<float>(v + (noise > 0 ? pixel(random) : 0)), index,
                                    0});
            measurements.push_back({0.0f, 0.0f, index, 1});
        }
        return measurements;
    }

    BundleIntrinsics m_intrinsics;
    TMatrix<float> m_unitToCamera;
    std::vector<TVector<float>> m_points;
};

TEST_F(PoseUncertaintyTest, GrowsWithTheNoiseAndShrinksWithThePoints) {
    const auto deviation = [&](double noise, std::size_t count) {
        return CameraPositionUncertainty(m_intrinsics, m_unitToCamera, m_points,
                                         Measure(noise, count), 0);
    };
    const std::optional<double> exact = deviation(0.0, 200);
    const std::optional<double> low = deviation(0.1, 200);
    const std::optional<double> high = deviation(0.5, 200);
    const std::optional<double> few = deviation(0.5, 20);
    ASSERT_TRUE(exact && low && high && few);
    EXPECT_LT(*exact, 1e-5);
    EXPECT_GT(*low, 0.0);
    EXPECT_NEAR(*high / *low, 5.0, 1.0);
    EXPECT_GT(*few, 2.0 * *high);
}

TEST_F(PoseUncertaintyTest, NoneWhenTheMeasurementsCannotFixThePose) {
    // Three points leave the six pose values open; a point index beyond the
    // list and a camera without measurements give nothing to go on.
    EXPECT_FALSE(
        CameraPositionUncertainty(m_intrinsics, m_unitToCamera, m_points, Measure(0.1, 3), 0));
    std::vector<BundleMeasurement> beyond = Measure(0.1, 10);
    beyond[0].point = 500;
    EXPECT_FALSE(CameraPositionUncertainty(m_intrinsics, m_unitToCamera, m_points, beyond, 0));
    EXPECT_FALSE(
        CameraPositionUncertainty(m_intrinsics, m_unitToCamera, m_points, Measure(0.1, 10), 2));
}

}  // namespace
