// The set-up view on the fake tracker interface: the mean of the reference
// device's poses, the measurement that "Set reference" arms (its end after a
// second, a device that is missing at the start or later), the choice of the
// reference device, the typed and default references, and the drawing of
// the device and the origin.

#include <FL/Fl.H>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "foundation/TQuaternion.h"
#include "support/FakeZAVInterface.h"
#include "views/GLTestSupport.h"
#include "views/MeanPose.h"
#include "views/SetupView.h"
#include "views/TrackerTestSupport.h"

namespace {

using viewstest::Place;
using zavclient::MeanPose;

constexpr double kDegree = M_PI / 180.0;

// The rotation by `degrees` about the axis (x, y, z), with a translation.
TMatrix<float> Turn(double degrees, double x, double y, double z,
                    const std::array<float, 3>& at = {0.f, 0.f, 0.f}) {
    const double n = std::sqrt(x * x + y * y + z * z);
    x /= n;
    y /= n;
    z /= n;
    const double c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree), t = 1 - c;
    const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                            {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    TMatrix<float> m = Place(at[0], at[1], at[2]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = static_cast<float>(r[i][j]);
    return m;
}

// The largest difference between two poses' elements.
float Difference(const TMatrix<float>& a, const TMatrix<float>& b) {
    float most = 0.f;
    for (int i = 0; i < 16; ++i) most = std::max(most, std::fabs(a.m[i] - b.m[i]));
    return most;
}

DevicePose Device(const std::string& name, const TMatrix<float>& pose) {
    DevicePose device;
    device.name = name;
    device.transformation_matrix = pose;
    return device;
}

TrackerData Frame(const std::vector<DevicePose>& poses) {
    TrackerData frame;
    frame.target_poses = poses;
    return frame;
}

// ---- Mean pose

TEST(MeanPoseTest, IdenticalSamplesGiveThatPose) {
    const std::vector<TMatrix<float>> poses = {
        TMatrix<float>::Identity(), Place(0.1f, -0.2f, 1.5f), Turn(180, 0, 0, 1, {0.f, 0.f, 1.f}),
        Turn(37, 1, 2, -0.5, {0.3f, 0.1f, 2.f}), Turn(179.5, -1, 1, 0)};
    for (const TMatrix<float>& pose : poses) {
        for (std::size_t count : {1u, 2u, 90u}) {
            const TMatrix<float> mean = MeanPose(std::vector<TMatrix<float>>(count, pose));
            EXPECT_LE(Difference(mean, pose), 1e-6f) << count;
        }
    }
    // A pure translation comes back bit for bit.
    const TMatrix<float> moved = Place(0.1f, -0.2f, 1.5f);
    const TMatrix<float> mean = MeanPose({moved, moved, moved});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mean.m[i], moved.m[i]) << i;
    EXPECT_EQ(0.f, Difference(MeanPose({}), TMatrix<float>::Identity()));
}

// Pairs of poses whose quaternions come out of the matrix conversion in
// opposite hemispheres: summed as they are they cancel (partly or wholly);
// turned into the first one's hemisphere they give the pose between them.
TEST(MeanPoseTest, SamplesOnEitherSideOfAHalfTurnAverageToThePoseBetween) {
    struct Case {
        const char* what;
        std::vector<TMatrix<float>> samples;
        TMatrix<float> expected;
    };
    const Case cases[] = {
        {"100 and 140 degrees about x",
         {Turn(100, 1, 0, 0), Turn(140, 1, 0, 0)},
         Turn(120, 1, 0, 0)},
        {"170 and 190 degrees about z",
         {Turn(170, 0, 0, 1), Turn(190, 0, 0, 1)},
         Turn(180, 0, 0, 1)},
        // A half turn about a diagonal axis, tilted either way: the largest
        // diagonal element (and with it the quaternion's sign) changes.
        {"half turns about a tilted diagonal",
         {Turn(180, 1, -1.02, 0), Turn(180, 1, -0.98, 0)},
         Turn(180, 1, -1, 0)},
        {"many samples about a tilted diagonal",
         {Turn(180, 1, -1.02, 0), Turn(180, 1, -0.98, 0), Turn(180, 1, -1.02, 0),
          Turn(180, 1, -0.98, 0)},
         Turn(180, 1, -1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TMatrix<float>> samples = c.samples;
        for (TMatrix<float>& sample : samples) {
            sample(0, 3) += 0.5f;
            sample(2, 3) += 1.f;
        }
        const TMatrix<float> mean = MeanPose(samples);
        TMatrix<float> expected = c.expected;
        expected(0, 3) += 0.5f;
        expected(2, 3) += 1.f;
        EXPECT_LE(Difference(mean, expected), 1e-3f);
        // Never the zero quaternion's matrix: a proper rotation.
        TQuaternion<float> q;
        q.CreateFromMatrix(mean);
        EXPECT_NEAR(1.f, q.Length(), 1e-5f);
    }
}

// ---- Measurement and page operations (no window)

class SetupViewOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUnitSelection();
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
            boxes.push_back(request.title + ": " + request.text);
            return 0;
        });
        view_.SetClock([this] { return now_; });
    }
    void TearDown() override {
        zavclient::SetMessageBoxResponder(nullptr);
        ResetUnitSelection();
    }

    std::uint32_t AddSelectedUnit() {
        const std::uint32_t unit = fake_.AddUnit({});
        EXPECT_EQ(0, SelectUnit(0));
        view_.SelectReferenceDevice(-1, "");
        fake_.ClearCalls();
        return unit;
    }

    // A frame at `seconds` after the press, handed in on another thread as
    // the pool does.
    void FrameAt(double seconds, const std::vector<DevicePose>& poses) {
        now_ = seconds;
        std::thread pool([&] { view_.OnTrackerData(1, Frame(poses)); });
        pool.join();
    }

    TMatrix<float> Reference(std::uint32_t unit) {
        TMatrix<float> reference = TMatrix<float>::Identity();
        fake_.GetReference(unit, reference);
        return reference;
    }

    double now_ = 0.0;
    std::vector<std::string> boxes;
    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    SetupView view_{0, 0, 200, 200};
};

// The device is seen, covered for a while and seen again: the first frame
// more than a second after the press sends the mean of the frames that saw
// it to every unit, once; frames of other targets add nothing.
TEST_F(SetupViewOperationsTest, MeanOfTheDevicesPosesAfterOneSecondGoesToEveryUnit) {
    const std::uint32_t unit = AddSelectedUnit();
    const std::uint32_t other = fake_.AddUnit({});
    view_.StartSetReference();
    EXPECT_TRUE(view_.IsArmed());
    const TMatrix<float> a = Turn(10, 0, 0, 1, {0.1f, 0.f, 1.f});
    const TMatrix<float> b = Turn(20, 0, 0, 1, {0.3f, 0.f, 1.f});
    FrameAt(0.0, {Device("Pen", Place(5, 5, 5)), Device("Reference", a)});
    FrameAt(0.4, {Device("Pen", Place(5, 5, 5))});
    FrameAt(0.8, {Device("Reference", b)});
    FrameAt(1.0, {Device("Reference", Place(9, 9, 9))});
    EXPECT_TRUE(view_.IsArmed());
    EXPECT_EQ(0, fake_.CountCalls("SetReference"));
    FrameAt(1.01, {});
    EXPECT_FALSE(view_.IsArmed());

    EXPECT_EQ(std::vector<std::string>{"SetReference(-1)"}, fake_.Calls());
    const TMatrix<float> expected = MeanPose({a, b, Place(9, 9, 9)});
    EXPECT_LE(Difference(Turn(10, 0, 0, 1, {3.133333f, 3.f, 3.666667f}), expected), 1e-5f);
    EXPECT_LE(Difference(Reference(unit), expected), 1e-6f);
    EXPECT_LE(Difference(Reference(other), expected), 1e-6f);

    // Later frames do nothing until the next press; a press restarts.
    FrameAt(3.0, {Device("Reference", a)});
    EXPECT_EQ(1, fake_.CountCalls("SetReference"));
    view_.StartSetReference();
    FrameAt(3.5, {Device("Reference", a)});
    FrameAt(4.6, {Device("Reference", a)});
    EXPECT_EQ(2, fake_.CountCalls("SetReference"));
    EXPECT_TRUE(boxes.empty());
}

// A device missing from the first frame after the press ends the
// measurement: nothing is sent, and the failure is shown once, by the idle
// tick's call, not by the pool's thread or the drawing.
TEST_F(SetupViewOperationsTest, DeviceMissingInTheFirstFrameReportsOnceAndSendsNothing) {
    AddSelectedUnit();
    view_.StartSetReference();
    FrameAt(0.0, {Device("Pen", Place(0, 0, 1))});
    EXPECT_FALSE(view_.IsArmed());
    EXPECT_TRUE(view_.HasPendingFailure());
    EXPECT_TRUE(boxes.empty());
    FrameAt(1.5, {Device("Reference", Place(0, 0, 1))});
    EXPECT_EQ(0, fake_.CountCalls("SetReference"));

    view_.ShowReferenceFailure();
    view_.ShowReferenceFailure();
    EXPECT_EQ(std::vector<std::string>{std::string(SetupView::kFailureTitle) + ": " +
                                       SetupView::kFailureText},
              boxes);
    EXPECT_FALSE(view_.HasPendingFailure());
}

// Without units no pose is collected, so the measurement fails.
TEST_F(SetupViewOperationsTest, NoUnitsCollectNothing) {
    view_.StartSetReference();
    FrameAt(0.0, {Device("", Place(0, 0, 1))});
    EXPECT_TRUE(view_.HasPendingFailure());
    EXPECT_EQ(0, fake_.CountCalls("SetReference"));
}

// The device choice: the previous device stops being tracked and the new
// one is tracked; (-1, empty) falls back to "Reference" with units, and the
// device named "" is the first target without a name.
TEST_F(SetupViewOperationsTest, ChoosingTheReferenceDevice) {
    const std::uint32_t unit = fake_.AddUnit({});
    const std::string id = std::to_string(unit);
    view_.SelectReferenceDevice(-1, "");
    // No unit selected: nothing to switch off, the fallback still applies.
    EXPECT_EQ("Reference", view_.GetReferenceDeviceName());
    ASSERT_EQ(0, SelectUnit(0));
    fake_.ClearCalls();

    view_.SelectReferenceDevice(0, "Pen");
    EXPECT_EQ((std::vector<std::string>{"SetModelStatus(" + id + ",Reference,0)",
                                        "SetModelStatus(" + id + ",Pen,1)"}),
              fake_.Calls());
    EXPECT_EQ("Pen", view_.GetReferenceDeviceName());
    fake_.ClearCalls();
    view_.SelectReferenceDevice(-1, "");
    EXPECT_EQ((std::vector<std::string>{"SetModelStatus(" + id + ",Pen,0)",
                                        "SetModelStatus(" + id + ",Reference,0)",
                                        "SetModelStatus(" + id + ",Reference,1)"}),
              fake_.Calls());
    EXPECT_EQ(0, view_.GetReferenceDeviceIndex());

    view_.SelectReferenceDevice(1, "");
    view_.StartSetReference();
    const TMatrix<float> unnamed = Place(0.2f, 0.f, 1.f);
    FrameAt(0.0, {Device("Reference", Place(0, 0, 1)), Device("", unnamed)});
    FrameAt(1.5, {});
    EXPECT_LE(Difference(Reference(unit), unnamed), 1e-6f);
}

// Typed references go to every unit, relative or absolute; "Restore
// default" brings the identity back; the dialog starts from the selected
// unit's reference.
TEST_F(SetupViewOperationsTest, TypedAndDefaultReferences) {
    EXPECT_EQ(0.f, Difference(view_.GetReference(), TMatrix<float>::Identity()));
    const std::uint32_t unit = AddSelectedUnit();
    const TMatrix<float> first = Turn(90, 0, 0, 1, {1.f, 0.f, 0.f});
    view_.EnterReference(first, false);
    EXPECT_EQ(0.f, Difference(view_.GetReference(), first));
    view_.EnterReference(first, true);
    EXPECT_LE(Difference(view_.GetReference(), first * first), 1e-6f);
    view_.RestoreDefaultReference();
    EXPECT_EQ(0.f, Difference(Reference(unit), TMatrix<float>::Identity()));
    EXPECT_EQ((std::vector<std::string>{"SetReferenceAbsolute(-1)", "SetReference(-1)",
                                        "SetReferenceAbsolute(-1)"}),
              fake_.Calls());
}

// "Set reference" pressed again and again on the main thread while frames
// arrive on the pool's thread every millisecond: each press restarts the
// measurement, and a second after the last one the device's pose goes out
// once.
TEST_F(SetupViewOperationsTest, PressesWhileFramesArriveConcurrently) {
    const std::uint32_t unit = AddSelectedUnit();
    view_.SetClock({});
    const TMatrix<float> device = Turn(30, 0, 1, 0, {0.1f, 0.f, 1.2f});
    std::atomic<bool> stop{false};
    std::thread pool([&] {
        const TrackerData frame =
            Frame({Device("Pen", Place(0, 0, 1)), Device("Reference", device)});
        while (!stop.load()) {
            view_.OnTrackerData(unit, frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int press = 0; press < 10; ++press) {
        view_.StartSetReference();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(0, fake_.CountCalls("SetReference")) << press;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (view_.IsArmed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    pool.join();
    EXPECT_FALSE(view_.IsArmed());
    EXPECT_FALSE(view_.HasPendingFailure());
    EXPECT_EQ(1, fake_.CountCalls("SetReference"));
    EXPECT_LE(Difference(Reference(unit), device), 1e-6f);
}

// ---- Drawn view

// A set-up view whose camera the test places.
class CloseSetupView : public SetupView {
public:
    CloseSetupView(int x, int y, int w, int h, const char* label) : SetupView(x, y, w, h, label) {
        SetCamera(kInitialRotationX, kInitialRotationY, 0.f, 1.5f);
    }
};

class SetupViewDrawTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 450;

    void SetUp() override {
        if (!viewstest::UseSoftwareGL()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        viewstest::LockFltkOnce();
        ResetUnitSelection();
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
            boxes.push_back(request.title);
            return 0;
        });
    }
    void TearDown() override {
        if (view_) {
            fake_.RemoveListener(view_.get());
            if (view_->shown()) {
                view_->make_current();
                TrackerView::ClearUnitCache();
                view_->DestroyWidgets();
            }
            view_->hide();
            view_.reset();
            Fl::wait(0.01);
        }
        zavclient::SetMessageBoxResponder(nullptr);
        ResetUnitSelection();
    }

    std::vector<unsigned char> Shot(const std::string& name) {
        EXPECT_TRUE(zavtest::DrawNow(view_.get()));
        std::vector<unsigned char> rgb = zavtest::ReadWindowPixels(view_.get());
        EXPECT_TRUE(viewstest::SavePng(name, kWidth, kHeight, rgb)) << name;
        return rgb;
    }

    // Red pixels (the axes' x arm) within 30 pixels of a scene point.
    int RedNear(const std::vector<unsigned char>& rgb, const std::array<float, 3>& point) {
        int px = 0, py = 0;
        EXPECT_TRUE(view_->SceneToWindow(point, px, py));
        int count = 0;
        for (int y = std::max(0, py - 30); y < std::min(kHeight, py + 30); ++y)
            for (int x = std::max(0, px - 30); x < std::min(kWidth, px + 30); ++x) {
                const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                if (p[0] > 150 && p[1] < 80 && p[2] < 80) ++count;
            }
        return count;
    }

    std::vector<std::string> boxes;
    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    std::unique_ptr<SetupView> view_;
};

// Only the reference device is drawn, at its pose; once the measurement has
// made its pose the reference, the frames bring it to the origin, and the
// volumes are built again. A pending failure is not shown by drawing.
TEST_F(SetupViewDrawTest, DeviceDrawnAtItsPoseAndTheOriginMovesOntoIt) {
    zavtest::FakeUnitSpec spec;
    spec.numCameras = 2;
    spec.extrinsics = {Place(-0.1f, 0.f, 0.f), Place(0.1f, 0.f, 0.f)};
    spec.calibration = {viewstest::CalibrationText(0), viewstest::CalibrationText(1)};
    const std::uint32_t unit = fake_.AddUnit(spec);
    fake_.Start();
    ASSERT_EQ(0, SelectUnit(0));
    view_ = std::make_unique<CloseSetupView>(0, 0, kWidth, kHeight, "set-up view test");
    fake_.AddListener(view_.get());
    view_->SelectReferenceDevice(-1, "");
    view_->show();
    ASSERT_TRUE(zavtest::DrawNow(view_.get()));

    const std::array<float, 3> device = {0.35f, 0.15f, 0.2f};
    const std::array<float, 3> pen = {-0.35f, 0.15f, 0.2f};
    view_->OnTrackerData(unit,
                         Frame({Device("Pen", Place(pen[0], pen[1], pen[2])),
                                Device("Reference", Place(device[0], device[1], device[2]))}));
    const std::vector<unsigned char> before = Shot("setup-view-device");
    EXPECT_GT(RedNear(before, device), 20);
    EXPECT_EQ(0, RedNear(before, pen));
    const int builds = TrackerView::VolumeBuildCount();

    int clock = 0;
    view_->SetClock([&clock] { return clock++ * 0.6; });
    view_->StartSetReference();
    for (int i = 0; i < 2; ++i)
        view_->OnTrackerData(unit,
                             Frame({Device("Reference", Place(device[0], device[1], device[2]))}));
    ASSERT_FALSE(view_->IsArmed());
    TMatrix<float> reference = TMatrix<float>::Identity();
    ASSERT_EQ(0, fake_.GetReference(unit, reference));
    EXPECT_LE(Difference(reference, Place(device[0], device[1], device[2])), 1e-6f);
    // The unit now reports the device at the origin.
    view_->OnTrackerData(unit, Frame({Device("Reference", TMatrix<float>::Identity())}));
    const std::vector<unsigned char> after = Shot("setup-view-reference-set");
    EXPECT_GT(TrackerView::VolumeBuildCount(), builds);
    EXPECT_LT(RedNear(after, device), 5);
    EXPECT_GT(RedNear(after, {0.f, 0.f, 0.f}), 20);

    // A failed measurement: drawing shows nothing, the idle tick's call does.
    view_->StartSetReference();
    view_->OnTrackerData(unit, Frame({}));
    Shot("setup-view-failed");
    EXPECT_TRUE(boxes.empty());
    view_->ShowReferenceFailure();
    EXPECT_EQ(std::vector<std::string>{SetupView::kFailureTitle}, boxes);
}

}  // namespace
