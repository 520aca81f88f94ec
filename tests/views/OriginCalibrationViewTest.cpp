// The origin calibration view on the fake tracker interface under a virtual
// X server, with synthesised poses of a device turned about its tip: what
// it records and when, the model's tracking status around a recording, the
// registration's question and its effect on the model editor, the sample
// sets it refuses, frames from another thread while it draws, and the
// drawing itself.

#include <FL/Fl.H>

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "support/FakeZAVInterface.h"
#include "views/EditView.h"
#include "views/GLTestSupport.h"
#include "views/OriginCalibrationView.h"
#include "views/PivotSamples.h"

namespace {

using pivotsamples::Motion;
using pivotsamples::Poses;
using zavclient::MessageBoxRequest;
using zavtest::RunUntil;

constexpr int kW = 400;
constexpr int kH = 300;
const char* const kDevice = "Pointer";
const char* const kNotEnough = "Not enough samples to perform registration.";

ModelData StoredModel(const char* name, int status) {
    ModelData model;
    model.name = name;
    model.id = 3;
    model.status = status;
    model.points = {{0.0f, 0.0f, 0.1f, 1.0f}, {0.05f, 0.0f, 0.12f, 1.0f}};
    model.edges = {{-1.0f, 0.05f}, {0.05f, -1.0f}};
    return model;
}

TrackerData Frame(const std::string& name, const TMatrix<float>& pose) {
    TrackerData frame;
    DevicePose target;
    target.name = name;
    target.transformation_matrix = pose;
    frame.target_poses.push_back(target);
    return frame;
}

class ViewUnderTest : public OriginCalibrationView {
public:
    ViewUnderTest() : OriginCalibrationView(0, 0, kW, kH, "origin calibration view test") {}
    void draw() override {
        OriginCalibrationView::draw();
        ++draws;
    }
    std::atomic<int> draws{0};
};

class OriginCalibrationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!viewstest::UseSoftwareGL()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        viewstest::LockFltkOnce();
        ResetUnitSelection();
        zavtest::FakeUnitSpec spec;
        spec.models = {StoredModel(kDevice, 0), StoredModel("Other", 1)};
        unit_ = fake_.AddUnit(spec);
        SelectUnit(0);
        ASSERT_EQ(unit_, GetSelectedUnitId());
        zavclient::SetMessageBoxResponder([this](MessageBoxRequest& box) {
            boxes_.push_back(box);
            if (!box.shown[0]) return 1;  // a message: "Close"
            if (answers_.empty()) return 0;
            const int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
        editor_ = std::make_unique<zavclient::EditView>(0, 0, 100, 100);
        editor_->end();
        view_ = std::make_unique<ViewUnderTest>();
    }
    void TearDown() override {
        if (view_ && view_->shown()) {
            view_->make_current();
            view_->DestroyWidgets();
            view_->hide();
        }
        view_.reset();
        editor_.reset();
        Fl::wait(0.01);
        zavclient::SetMessageBoxResponder({});
        ResetUnitSelection();
    }

    // The view with its device and editor, recording.
    void StartRecording() {
        view_->SetEditView(editor_.get());
        view_->SelectDevice(kDevice);
        view_->SetRecording(true);
        ASSERT_TRUE(view_->IsRecording());
    }
    void Feed(const std::vector<TMatrix<float>>& poses, const std::string& name = kDevice) {
        for (const TMatrix<float>& pose : poses) view_->OnTrackerData(unit_, Frame(name, pose));
    }
    // Whether the view hears the pool's unit events: a unit that joins and
    // is dropped again, which every listener is told about.
    bool Listening() {
        view_->TakeDisconnect();
        fake_.DropUnit(fake_.AddUnit({}));
        return view_->TakeDisconnect();
    }
    std::vector<std::string> StatusCalls() const {
        std::vector<std::string> calls;
        for (const std::string& call : fake_.Calls())
            if (call.rfind("SetModelStatus", 0) == 0) calls.push_back(call);
        return calls;
    }
    TVector<float> EditorPoint(std::size_t i) const { return editor_->WorkingModel()->points[i]; }

    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    std::uint32_t unit_ = 0;
    std::unique_ptr<zavclient::EditView> editor_;
    std::unique_ptr<ViewUnderTest> view_;
    std::vector<MessageBoxRequest> boxes_;
    std::deque<int> answers_;
};

// Selecting the device keeps its status and starts listening; recording
// makes it tracked, loads it into the editor and keeps only its poses (the
// first one fixes the display frame); stopping gives the status back and
// keeps the samples; recording again starts afresh.
TEST_F(OriginCalibrationViewTest, RecordsTheDevicesPosesBetweenStartAndStop) {
    EXPECT_EQ(-1, view_->GetSavedStatus());
    EXPECT_FALSE(Listening());
    view_->SetEditView(editor_.get());
    view_->SelectDevice(kDevice);
    EXPECT_EQ(kDevice, view_->GetDeviceName());
    EXPECT_EQ(0, view_->GetSavedStatus());

    const std::vector<TMatrix<float>> poses = Poses(30, Motion::kCone);
    Feed({poses[0]});
    EXPECT_EQ(0u, view_->GetSampleCount());
    EXPECT_FLOAT_EQ(poses[0](0, 3), view_->GetCurrentPose()(0, 3));

    view_->SetRecording(true);
    EXPECT_TRUE(view_->IsRecording());
    EXPECT_EQ(kDevice, editor_->GetModelName());
    Feed({poses[1], poses[2]});
    Feed({poses[3]}, "Other");
    Feed({poses[4]}, "pointer");
    EXPECT_EQ(2u, view_->GetSampleCount());
    TMatrix<float> inverse = poses[1];
    inverse.Inverse();
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(inverse.m[i], view_->GetDisplayFrame().m[i]);
    EXPECT_FLOAT_EQ(poses[2](1, 3), view_->GetCurrentPose()(1, 3));

    view_->SetRecording(false);
    EXPECT_FALSE(view_->IsRecording());
    Feed({poses[5]});
    EXPECT_EQ(2u, view_->GetSampleCount());
    EXPECT_EQ(
        (std::vector<std::string>{"SetModelStatus(1,Pointer,1)", "SetModelStatus(1,Pointer,0)"}),
        StatusCalls());
    // A second stop changes nothing the view did not change.
    view_->StopRecording();
    EXPECT_EQ(2u, StatusCalls().size());

    view_->SetRecording(true);
    EXPECT_EQ(0u, view_->GetSampleCount());
    Feed({poses[6]});
    TMatrix<float> second = poses[6];
    second.Inverse();
    EXPECT_FLOAT_EQ(second(0, 3), view_->GetDisplayFrame()(0, 3));
    EXPECT_TRUE(Listening());
}

// Recording does not start without a selected unit, a device, an editor, a
// status it can give back, or when the unit refuses to track the device.
TEST_F(OriginCalibrationViewTest, RecordingStartsOnlyWhenEverythingIsThere) {
    struct Case {
        const char* what;
        bool unit;
        const char* device;
        bool editor;
        const char* failing;  // an operation the fake refuses (4)
    };
    const Case cases[] = {
        {"no unit selected", false, kDevice, true, nullptr},
        {"no device", true, "", true, nullptr},
        {"no editor", true, kDevice, false, nullptr},
        {"the status cannot be read", true, kDevice, true, "GetModelStatus"},
        {"the unit does not track the device", true, kDevice, true, "SetModelStatus"},
        {"a device the unit does not hold", true, "Missing", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view_ = std::make_unique<ViewUnderTest>();
        if (c.failing != nullptr) fake_.SetResult(c.failing, 4);
        if (c.unit)
            SelectUnit(0);
        else
            ResetUnitSelection();
        if (c.editor) view_->SetEditView(editor_.get());
        view_->SelectDevice(c.device);
        view_->SetRecording(true);
        EXPECT_FALSE(view_->IsRecording());
        Feed(Poses(3, Motion::kCone));
        EXPECT_EQ(0u, view_->GetSampleCount());
        if (c.failing != nullptr) fake_.SetResult(c.failing, 0);
    }
    SelectUnit(0);
    view_.reset();
    // Only the refused attempt: nothing was recorded, so nothing is given back.
    EXPECT_EQ((std::vector<std::string>{"SetModelStatus(1,Pointer,1)"}), StatusCalls());
}

// 19 samples bring the message, 20 the question with the scatter in
// millimetres; "No" leaves the model, "Yes" moves every point of it by the
// tip, which becomes its origin.
TEST_F(OriginCalibrationViewTest, RegisterOriginAsksAndMovesTheModelToTheTip) {
    StartRecording();
    const std::vector<TMatrix<float>> poses = Poses(20, Motion::kCone);
    Feed(std::vector<TMatrix<float>>(poses.begin(), poses.begin() + 19));
    view_->SetRecording(false);
    view_->RegisterOrigin();
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ("Register Origin", boxes_[0].title);
    EXPECT_EQ(kNotEnough, boxes_[0].text);
    EXPECT_FALSE(boxes_[0].shown[0]);

    view_->SetRecording(true);
    Feed(poses);
    view_->SetRecording(false);
    boxes_.clear();
    answers_ = {0};
    view_->RegisterOrigin();
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ("Register Origin", boxes_[0].title);
    EXPECT_EQ(
        "Origin of Pointer was determined with a RMSE of 0.00 mm. Do you want the keep the "
        "changes to Pointer?\n",
        boxes_[0].text);
    EXPECT_FLOAT_EQ(0.1f, EditorPoint(0).z);

    boxes_.clear();
    answers_ = {1};
    view_->RegisterOrigin();
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_NEAR(0.0, EditorPoint(0).z, 1e-4);
    EXPECT_NEAR(0.02, EditorPoint(1).z, 1e-4);
    EXPECT_NEAR(0.05, EditorPoint(1).x, 1e-4);
    EXPECT_NEAR(0.0, EditorPoint(1).y, 1e-4);
}

// A sample set that determines no tip is reported and changes nothing: no
// question, the model stays where it was.
TEST_F(OriginCalibrationViewTest, DegenerateOrNonFiniteSamplesAreReportedNeverApplied) {
    StartRecording();
    std::vector<TMatrix<float>> withNaN = Poses(200, Motion::kCone);
    withNaN[40](2, 3) = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<TMatrix<float>> samples;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"translation only", Poses(200, Motion::kTranslate),
         "The device was turned too little to determine its tip. Record again and pivot the "
         "device about its tip in all directions."},
        {"turned about one axis", Poses(200, Motion::kOneAxis),
         "The device was turned too little to determine its tip. Record again and pivot the "
         "device about its tip in all directions."},
        {"a pose that is not a number", withNaN,
         "The origin could not be determined from the recorded samples. Record again and pivot "
         "the device about its tip."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view_->SetSamplesForTesting(c.samples);
        boxes_.clear();
        answers_ = {1, 1};
        view_->RegisterOrigin();
        ASSERT_EQ(1u, boxes_.size());
        EXPECT_FALSE(boxes_[0].shown[0]) << "a message, not a question";
        EXPECT_EQ(c.text, boxes_[0].text);
        EXPECT_FLOAT_EQ(0.1f, EditorPoint(0).z);
    }
}

// Without an editor the registration stops without a word once it has
// enough samples.
TEST_F(OriginCalibrationViewTest, RegisterOriginWithoutEditorSaysNothing) {
    view_->SelectDevice(kDevice);
    view_->SetSamplesForTesting(Poses(50, Motion::kCone));
    view_->RegisterOrigin();
    EXPECT_TRUE(boxes_.empty());
}

// Destroying the view while recording gives the model its status back and
// ends its listening: events after that never reach it.
TEST_F(OriginCalibrationViewTest, DestroyedWhileRecordingRestoresTheStatus) {
    StartRecording();
    Feed(Poses(5, Motion::kCone));
    view_.reset();
    EXPECT_EQ(
        (std::vector<std::string>{"SetModelStatus(1,Pointer,1)", "SetModelStatus(1,Pointer,0)"}),
        StatusCalls());
    ModelData stored;
    ASSERT_TRUE(fake_.FindModel(unit_, kDevice, stored));
    EXPECT_EQ(0, stored.status);
    fake_.DropUnit(fake_.AddUnit({}));  // would reach a deleted listener otherwise
}

// Frames arrive on the pool's thread while the main thread draws, counts and
// stops and starts the recording.
TEST_F(OriginCalibrationViewTest, FramesFromAnotherThreadWhileDrawing) {
    StartRecording();
    view_->show();
    ASSERT_TRUE(viewstest::DrawOnce(view_.get()));
    const std::vector<TMatrix<float>> poses = Poses(500, Motion::kCone);
    std::atomic<bool> done{false};
    std::thread pool([&] {
        for (int round = 0; round < 4; ++round)
            for (const TMatrix<float>& pose : poses)
                view_->OnTrackerData(unit_, Frame(kDevice, pose));
        done = true;
    });
    int toggles = 0;
    while (!done) {
        Fl::wait(0.002);
        view_->redraw();
        Fl::flush();
        if (++toggles % 50 == 0) {
            view_->SetRecording(false);
            view_->SetRecording(true);
        }
        (void)view_->GetSampleCount();
    }
    pool.join();
    EXPECT_TRUE(view_->IsRecording());
    EXPECT_LE(view_->GetSampleCount(), 2000u);
}

// The recorded origins are drawn as green points around the first pose's
// frame with the device's axes and the sample count; the screenshot is for a
// look.
TEST_F(OriginCalibrationViewTest, DrawsTheRecordedOriginsAndTheCount) {
    StartRecording();
    view_->show();
    ASSERT_TRUE(viewstest::DrawOnce(view_.get()));
    auto green = [](unsigned char r, unsigned char g, unsigned char b) {
        return g > 150 && r < 100 && b < 100;
    };
    const std::vector<unsigned char> empty = zavtest::ReadWindowPixels(view_.get());
    Feed(Poses(300, Motion::kCone));
    ASSERT_TRUE(viewstest::DrawOnce(view_.get()));
    const std::vector<unsigned char> drawn = zavtest::ReadWindowPixels(view_.get());
    EXPECT_GT(viewstest::CountPixels(drawn, green), viewstest::CountPixels(empty, green) + 100);
    EXPECT_TRUE(viewstest::SavePng("origin-calibration-view", kW, kH, drawn));
}

}  // namespace
