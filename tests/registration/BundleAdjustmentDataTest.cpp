/*
 * Checks how camera views are grouped into moments, triangulated and used to adjust camera poses,
 * against a synthetic scene whose true answer is known. The fixture places four cameras and a
 * three-point device in the first unit's frame, and its helpers project the device into the
 * cameras to make the image points. Each test fills one time-keyed set of views per slot, calls
 * Adjust and then compares points, measurements, errors or poses. Views use the poses the cameras
 * have at that instant, so a test that disturbs the poses must record its views first.
 */
#include "pool/registration/BundleAdjustmentData.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "cameras/CalibrationFile.h"
#include "cameras/Triangulation.h"
#include "pool/registration/DeviceDetection.h"
#include "pool/registration/RigidTransform.h"
#include "registration/RegistrationScene.h"

namespace {

using Moments = BundleAdjustmentData::CameraMoments;
using Device = std::array<TVector<float>, 3>;

// The scene's cameras with their true poses in the first unit's frame, one
// slot per camera (pair k in slots 2k and 2k + 1), and the device in that
// frame at the moments every camera sees it well inside its image.
class BundleDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        regtest::SceneOptions options;
        options.units = 2;
        options.moments = 200;
        m_scene = regtest::MakeRegistrationScene(options);
        m_cameras = CameraSlots(4);
        // Slot 3, for example, is camera 1 of unit 1. A failed assertion in this loop keeps the
        // test body from running.
        for (unsigned slot = 0; slot < 4; ++slot) {
            ASSERT_EQ(
                koa_readcamdesc(m_scene.units[slot / 2].calibration[slot % 2], &m_cameras[slot]),
                1);
            ASSERT_TRUE(m_cameras.SetPose(slot, m_scene.TruePose(slot / 2, slot % 2)));
        }
        // The scene gives the device in world coordinates while the camera poses are relative to
        // unit 0, so the points go through the inverse of that unit's transform.
        const TMatrix<float> worldToRoot = InvertRigidTransform(m_scene.units[0].unitToWorld);
        for (const Device& world : m_scene.device) {
            Device device;
            for (int k = 0; k < 3; ++k) device[k] = worldToRoot.TransformPoint(world[k]);
            if (SeenByAll(device)) m_device.push_back(device);
        }
        // The tests use entries up to 99 without checking the size themselves.
        ASSERT_GE(m_device.size(), 100u);
    }

    // One point outside one image drops the whole moment, so an index into m_device need not be
    // the index of that moment in the scene.
    bool SeenByAll(const Device& device) const {
        for (unsigned slot = 0; slot < m_cameras.size(); ++slot) {
            for (const TVector<float>& p : device) {
                if (!IsInsideImage(Pixel(slot, p), 640, 480)) return false;
            }
        }
        return true;
    }

    TPoint<float> Pixel(unsigned slot, const TVector<float>& point) const {
        TPoint<float> pixel;
        CalculateProjection(m_cameras[slot], point, pixel);
        return pixel;
    }

    CameraObservation View(unsigned slot, double time, const Device& device) const {
        CameraObservation view;
        view.time = time;
        view.slot = static_cast<int>(slot);
        for (int k = 0; k < 3; ++k) view.image[k] = Pixel(slot, device[k]);
        return view;
    }

    // Every listed slot sees moment i at time 1 + i / 60 plus its offset.
    void See(Moments& moments, std::size_t i, std::vector<unsigned> slots,
             double offset = 0.0) const {
        const double time = 1.0 + static_cast<double>(i) / 60.0 + offset;
        for (unsigned slot : slots) moments[slot].emplace(time, View(slot, time, m_device[i]));
    }

    regtest::RegistrationScene m_scene;
    CameraSlots m_cameras;
    std::vector<Device> m_device;
};

TEST_F(BundleDataTest, EveryMomentSeenByBothPairsGivesThreePointsAndTwelveMeasurements) {
    Moments moments(4);
    for (std::size_t i = 0; i < 100; ++i) See(moments, i, {0, 1, 2, 3});
    BundleAdjustmentData data(m_cameras, 2);
    const BundleAdjustmentResult result = data.Adjust(moments);
    ASSERT_TRUE(result.ok()) << result.message;
    // 100 moments of 3 points give 300 points, and 4 cameras measure each of them, hence 1200
    // measurements.
    EXPECT_EQ(data.Points().size(), 300u);
    EXPECT_EQ(data.Measurements().size(), 1200u);
    EXPECT_LT(data.Error(), 0.01);
    // The averaged triangulation lands on the true device.
    for (int k = 0; k < 3; ++k) {
        // The first three points are those of moment 0, in the order of the device's own points.
        const TVector<float> d = data.Points()[k] - m_device[0][k];
        EXPECT_LT(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-3f);
    }
}

TEST_F(BundleDataTest, WhichMomentsQualify) {
    struct Case {
        const char* name;
        int pairs;  // camera pairs of the registration
        std::vector<unsigned> slots;
        double secondPairOffset;  // seconds after the first pair's frame
        std::size_t points;
        // The rows at 0.0008 s and 0.0012 s bracket this default; the 4 ms and 8 ms rows widen it
        // to half a frame period, about 8.3 ms.
        double tolerance = kMomentTolerance;
    };
    const double halfPeriod = 0.5 / 60.0;
    const Case cases[] = {
        {"both pairs", 2, {0, 1, 2, 3}, 0.0, 3},
        {"second pair one camera short", 2, {0, 1, 2}, 0.0, 0},
        {"one camera alone", 2, {0}, 0.0, 0},
        {"single registered pair", 1, {0, 1}, 0.0, 3},
        {"second pair 0.0008 s later", 2, {0, 1, 2, 3}, 0.0008, 3},
        {"second pair 0.0012 s later", 2, {0, 1, 2, 3}, 0.0012, 0},
        {"second pair's clock 4 ms behind", 2, {0, 1, 2, 3}, 0.004, 3, halfPeriod},
        {"second pair's clock 8 ms ahead", 2, {0, 1, 2, 3}, -0.008, 3, halfPeriod},
    };
    for (const Case& c : cases) {
        Moments moments(4);
        // Slots are added one at a time because only slots 2 and 3, the second pair, get the
        // offset.
        for (unsigned slot : c.slots) See(moments, 5, {slot}, slot >= 2 ? c.secondPairOffset : 0.0);
        BundleAdjustmentData data(m_cameras, c.pairs, c.tolerance);
        data.Adjust(moments);
        EXPECT_EQ(data.Points().size(), c.points) << c.name;
        // Each point has one measurement per listed camera: 3 times 4 is 12 for two pairs, 3 times
        // 2 is 6 for the single pair, and a dropped moment leaves 0.
        EXPECT_EQ(data.Measurements().size(), c.points * c.slots.size()) << c.name;
    }
}

TEST_F(BundleDataTest, AGroupEndsAtACameraAlreadyInIt) {
    // With a tolerance as long as the frame period, the next frame of the
    // first pair would fall into the group: it starts the next one instead.
    Moments moments(4);
    See(moments, 0, {0, 1, 2, 3});
    See(moments, 1, {0, 1, 2, 3});
    // The frames lie at 1.0 s and about 1.0167 s. Kept apart, they give two groups of 3 points and
    // 12 measurements, the 6 and 24 expected below.
    BundleAdjustmentData data(m_cameras, 2, 1.0 / 60.0);
    ASSERT_TRUE(data.Adjust(moments).ok());
    EXPECT_EQ(data.Points().size(), 6u);
    EXPECT_EQ(data.Measurements().size(), 24u);
}

TEST_F(BundleDataTest, AdjustmentMovesOnlyPosesAndLowersTheError) {
    Moments moments(4);
    // Recorded before the poses are disturbed, so the images still show the true geometry and the
    // starting error comes from the poses alone.
    for (std::size_t i = 0; i < m_device.size(); ++i) See(moments, i, {0, 1, 2, 3});
    // The second unit's cameras a little off, as after a rough estimate.
    for (unsigned slot = 2; slot < 4; ++slot) {
        // A turn of 0.01 rad about z plus a small shift. It is a rigid move, so the disturbed pose
        // stays a valid starting point for the adjustment.
        TMatrix<float> move = TMatrix<float>::Identity();
        const float a = 0.01f;
        move(0, 0) = std::cos(a);
        move(0, 1) = -std::sin(a);
        move(1, 0) = std::sin(a);
        move(1, 1) = std::cos(a);
        move.SetTranslation(TVector<float>(0.01f, -0.008f, 0.012f));
        ASSERT_TRUE(m_cameras.SetPose(slot, move * m_cameras.Pose(slot)));
    }
    std::vector<KOA_CAMERA> before;
    // Copies by value, so they keep the camera constants as they were before Adjust runs.
    for (unsigned slot = 0; slot < 4; ++slot) before.push_back(m_cameras[slot]);

    BundleAdjustmentData data(m_cameras, 2);
    const BundleAdjustmentResult result = data.Adjust(moments);
    ASSERT_TRUE(result.ok()) << result.message;
    // The disturbance must show up first; otherwise the halving below would say little about an
    // error that was already near zero.
    EXPECT_GT(result.errorBefore, 1.0);
    EXPECT_LT(result.errorAfter, 0.5 * result.errorBefore);
    EXPECT_DOUBLE_EQ(data.Error(), result.errorAfter);
    EXPECT_NEAR(data.MeanReprojectionError(), data.Error(), 1e-3);
    for (unsigned slot = 0; slot < 4; ++slot) {
        const KOA_CAMERA& camera = m_cameras[slot];
        EXPECT_EQ(camera.focal, before[slot].focal);
        EXPECT_EQ(camera.pixelsize, before[slot].pixelsize);
        EXPECT_EQ(camera.cx, before[slot].cx);
        EXPECT_EQ(camera.cy, before[slot].cy);
        EXPECT_EQ(
            0, std::memcmp(camera.distortion, before[slot].distortion, sizeof(camera.distortion)));
        EXPECT_TRUE(IsRigidTransform(m_cameras.Pose(slot)));
    }
}

TEST_F(BundleDataTest, NoQualifyingMomentIsAFailureNotANumberlessError) {
    Moments moments(4);
    See(moments, 0, {0});
    See(moments, 3, {2});
    const TMatrix<float> pose = m_cameras.Pose(0);
    BundleAdjustmentData data(m_cameras, 2);
    const BundleAdjustmentResult result = data.Adjust(moments);
    // The two views are 0.05 s apart and neither completes a pair, so nothing can be triangulated.
    // Both errors must then read 0, not the NaN that dividing by a count of zero would give, and
    // the pose must stay as it was.
    EXPECT_EQ(result.status, BundleAdjustmentStatus::NoMeasurements);
    EXPECT_EQ(data.Error(), 0.0);
    EXPECT_EQ(data.MeanReprojectionError(), 0.0);
    EXPECT_EQ(m_cameras.Pose(0), pose);
}

TEST_F(BundleDataTest, ASlotWithoutFocalLengthTakesNoPart) {
    CameraSlots cameras(6);  // slots 4 and 5: cameras of no camera group
    for (unsigned slot = 0; slot < 4; ++slot) {
        cameras[slot] = m_cameras[slot];
        // Copying the struct copies this pointer too; clearing it keeps the two sets of slots from
        // sharing what it points to.
        cameras[slot].dist2cormap = nullptr;
    }
    Moments moments(6);
    for (std::size_t i = 0; i < 50; ++i) See(moments, i, {0, 1, 2, 3});
    // Three pairs are declared, but slots 4 and 5 keep a focal length of 0. If moments had to wait
    // for that third pair, none would qualify and Adjust would not succeed.
    BundleAdjustmentData data(cameras, 3);
    const BundleAdjustmentResult result = data.Adjust(moments);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.adjusted, (std::vector<bool>{true, true, true, true, false, false}));
    EXPECT_EQ(cameras[4].focal, 0.0f);
    EXPECT_EQ(cameras.Pose(4).m[0], 0.0f);
}

}  // namespace
