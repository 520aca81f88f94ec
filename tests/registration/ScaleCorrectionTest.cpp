/*
 * Checks the two steps that bring a camera pair to true scale. One derives a factor from how long
 * the reference device appears in the observations, and the other applies a factor to the distance
 * between two cameras. The baseline tests share a fixture whose pair is moved as a whole, so an
 * error that cancels on axis-aligned poses would show.
 */
#include "pool/registration/ScaleCorrection.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// The device lies along y at depth 1, so the distance between its outer points equals p0ToP2; the
// middle point stays at 0.1 in all sightings.
DeviceObservation Sighting(float p0ToP2) {
    DeviceObservation observation;
    observation.points = {TVector<float>(0, 0, 1), TVector<float>(0, 0.1f, 1),
                          TVector<float>(0, p0ToP2, 1)};
    return observation;
}

TEST(ScaleCorrectionTest, FactorIsTheDeviceLengthOverTheMeanSeenLength) {
    // The seen lengths average to 0.34, so the factor is 0.3435 / 0.34, about 1.0103: the device
    // looks too short and the scale must grow.
    ObservationMap observations = {{1.0, Sighting(0.335f)}, {2.0, Sighting(0.345f)}};
    const std::optional<float> factor = DeviceScaleFactor(observations, 0.3435f);
    ASSERT_TRUE(factor.has_value());
    EXPECT_NEAR(*factor, 0.3435f / 0.34f, 1e-5f);
    EXPECT_NEAR(*factor, 1.0103f, 1e-4f);

    EXPECT_FALSE(DeviceScaleFactor({}, 0.3435f).has_value());
    // A seen length of 0 would mean dividing by zero, so there is no factor.
    EXPECT_FALSE(DeviceScaleFactor({{1.0, Sighting(0.0f)}}, 0.3435f).has_value());
}

class ScaleBaselineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The default pair, turned and moved so that nothing is axis-aligned.
        m_cameras = CameraSlots(2);
        for (unsigned k = 0; k < 2; ++k) {
            koa_init_camera(&m_cameras[k], static_cast<int>(k));
            TMatrix<float> pose = m_cameras.Pose(k);
            const float c = std::cos(0.3f);
            const float s = std::sin(0.3f);
            TMatrix<float> turn = TMatrix<float>::Identity();
            turn(0, 0) = c;
            turn(0, 2) = s;
            turn(2, 0) = -s;
            turn(2, 2) = c;
            turn.SetTranslation(TVector<float>(0.5f, -0.2f, 0.1f));
            // The same turn is applied from the left to both cameras, which changes where they
            // stand but not their distance or relative rotation.
            ASSERT_TRUE(m_cameras.SetPose(k, turn * pose));
        }
    }

    CameraSlots m_cameras;
};

TEST_F(ScaleBaselineTest, ScalesOnlyTheSecondCamerasDistance) {
    const TMatrix<float> first = m_cameras.Pose(0);
    const TMatrix<float> second = m_cameras.Pose(1);
    ASSERT_TRUE(ScaleBaseline(m_cameras, 0, 1, 1.5f));

    // The first camera is the fixed end and must stay exactly as it was, not merely close.
    EXPECT_EQ(m_cameras.Pose(0), first);
    const TVector<float> a = m_cameras.Pose(0).GetTranslation();
    const TVector<float> b = m_cameras.Pose(1).GetTranslation();
    const float baseline = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                     (a.z - b.z) * (a.z - b.z));
    // The default pair stands 0.2 apart, and 0.2 * 1.5 = 0.3.
    EXPECT_NEAR(baseline, 0.3f, 1e-5f);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m_cameras.Pose(1)(r, c), second(r, c), 1e-5f);
    }
    // Both directions of the pose stay consistent.
    const TMatrix<float> product = m_cameras.Pose(1) * m_cameras.UnitToCamera(1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(product.m[i], TMatrix<float>::Identity().m[i], 1e-5f);
    }
}

TEST_F(ScaleBaselineTest, RefusesASingularTransform) {
    // Only the first camera's transform is spoiled; the refusal must still leave the second one
    // exactly as it was.
    std::fill(m_cameras[0].world2cam, m_cameras[0].world2cam + 16, 0.0f);
    const TMatrix<float> second = m_cameras.Pose(1);
    EXPECT_FALSE(ScaleBaseline(m_cameras, 0, 1, 1.5f));
    EXPECT_EQ(m_cameras.Pose(1), second);
}

}  // namespace
