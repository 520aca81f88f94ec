// The registration view on the fake tracker interface under a virtual X
// server: the question at a large error estimate, the failed and cancelled
// registrations, recording and the factory reset, the counts reported from
// image frames of another thread, and the recorded points drawn per camera
// pair. Boxes are answered by the message-box responder; the progress
// window is a scripted runner installed through the view's hook.

#include <FL/Fl.H>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "foundation/Thread.h"
#include "support/FakeZAVInterface.h"
#include "views/GLTestSupport.h"
#include "views/RegistrationView.h"
#include "views/TrackerTestSupport.h"

namespace {

using viewstest::CountPixels;
using viewstest::Place;
using zavclient::MessageBoxRequest;

constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr std::uint32_t kAll = ZAVInterface::kAllUnits;

const char* const kFailedText =
    "Error during registration. Could not relate all ZAV units to each other.";
const char* const kLargeErrorText =
    "Registration resulted in a large error estimate. This may be caused by some data "
    "collection inaccuracies. Do you want to save the registration to the ZAVs anyway?";

// A unit with two camera pairs side by side, both looking along +z; without
// calibration texts it has no tracking volumes, so the points' colours are
// drawn as they are.
zavtest::FakeUnitSpec TwoPairUnit() {
    zavtest::FakeUnitSpec spec;
    spec.numCameras = 4;
    for (int i = 0; i < 2; ++i) {
        CameraGroup group;
        group.name = "Pair " + std::to_string(i);
        group.camera_indices = {static_cast<unsigned>(2 * i), static_cast<unsigned>(2 * i + 1)};
        spec.groups.push_back(group);
        const float centre = i == 0 ? -0.3f : 0.3f;
        spec.extrinsics.push_back(Place(centre - 0.1f, 0, 0));
        spec.extrinsics.push_back(Place(centre + 0.1f, 0, 0));
    }
    return spec;
}

// A 7 x 7 grid of points 1 cm apart around the centre, in the x-y plane.
std::vector<TVector<float>> Cloud(float x, float y, float z) {
    std::vector<TVector<float>> points;
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j)
            points.emplace_back(x + 0.01f * static_cast<float>(i),
                                y + 0.01f * static_cast<float>(j), z);
    return points;
}

bool Red(int r, int g, int b) {
    return r > 180 && g < 70 && b < 70;
}
bool Blue(int r, int g, int b) {
    return b > 180 && r < 70 && g < 70;
}

class ViewUnderTest : public RegistrationView {
public:
    ViewUnderTest() : RegistrationView(0, 0, kWidth, kHeight, "registration view test") {}
    void draw() override {
        RegistrationView::draw();
        ++draws;
    }
    using WorkspaceView::SetCamera;
    int draws = 0;
};

class RegistrationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!viewstest::UseSoftwareGL()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        viewstest::LockFltkOnce();
        ResetUnitSelection();
        first_ = fake_.AddUnit(TwoPairUnit());
        second_ = fake_.AddUnit(TwoPairUnit());
        fake_.Start();
        ASSERT_EQ(SelectUnit(0), 0);

        zavclient::SetMessageBoxResponder([this](MessageBoxRequest& box) {
            boxes_.push_back(box);
            if (answers_.empty()) return 0;
            const int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
        // The progress window: runs the thread to its end; with
        // cancelWhenEntered it presses Cancel once Register runs.
        RegistrationView::SetProgressRunner([this](const std::string& text, KOA::Thread& thread) {
            progressTexts_.push_back(text);
            thread.StartThread();
            if (cancelWhenEntered_ && fake_.WaitForRegisterEntered(30000))
                fake_.CancelRegistration();
            thread.Join();
        });
        RegistrationView::SetStatusReporter([this](int points, double estimate) {
            std::lock_guard<std::mutex> lock(statusMutex_);
            statuses_.emplace_back(points, estimate);
        });
        view_ = std::make_unique<ViewUnderTest>();
    }

    void TearDown() override {
        if (view_) {
            if (view_->shown()) {
                view_->make_current();
                view_->DestroyWidgets();
                view_->hide();
            }
            view_.reset();
            Fl::wait(0.01);
        }
        zavclient::SetMessageBoxResponder({});
        RegistrationView::SetProgressRunner({});
        RegistrationView::SetStatusReporter({});
        ResetUnitSelection();
    }

    std::vector<std::pair<int, double>> Statuses() {
        std::lock_guard<std::mutex> lock(statusMutex_);
        return statuses_;
    }
    void ClearStatuses() {
        std::lock_guard<std::mutex> lock(statusMutex_);
        statuses_.clear();
    }

    // The fake's calls that begin with one of the prefixes, in order.
    std::vector<std::string> CallsOf(const std::vector<std::string>& prefixes) const {
        std::vector<std::string> found;
        for (const std::string& call : fake_.Calls())
            for (const std::string& prefix : prefixes)
                if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }

    int UnitMode(std::uint32_t unit) const {
        zavtest::FakeUnit copy;
        EXPECT_TRUE(fake_.FindUnit(unit, copy));
        return copy.mode;
    }

    std::vector<unsigned char> Draw() {
        EXPECT_TRUE(viewstest::DrawOnce(view_.get()));
        return zavtest::ReadWindowPixels(view_.get());
    }

    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    std::uint32_t first_ = 0;
    std::uint32_t second_ = 0;
    std::unique_ptr<ViewUnderTest> view_;
    std::vector<MessageBoxRequest> boxes_;
    std::deque<int> answers_;
    std::vector<std::string> progressTexts_;
    bool cancelWhenEntered_ = false;
    std::mutex statusMutex_;
    std::vector<std::pair<int, double>> statuses_;
};

// ---- Register

// Below 0.8 the result is saved at once; from 0.8 on (and for an estimate
// that is not a number) the user is asked, and only "Save" applies it.
TEST_F(RegistrationViewTest, LargeErrorEstimateAsksBeforeSaving) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double estimate;
        std::deque<int> answers;
        bool asked;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"0.79 saves without a question", 0.79, {}, false, true},
        {"0.8 asks; Save applies", 0.8, {1}, true, true},
        {"0.8 asks; Cancel leaves the units", 0.8, {0}, true, false},
        {"a large estimate asks", 12.5, {0}, true, false},
        {"NaN asks", nan, {1}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recording: nothing saved yet.
        view_->SetRecording(true);
        view_->SetRecording(false);
        fake_.SetRegistrationError(c.estimate);
        fake_.ClearCalls();
        boxes_.clear();
        progressTexts_.clear();
        ClearStatuses();
        answers_ = c.answers;

        view_->Register();

        EXPECT_EQ(progressTexts_, std::vector<std::string>{
                                      "Performing registration\nThis may take a few minutes..."});
        EXPECT_EQ(fake_.CountCalls("Register"), 1);
        ASSERT_EQ(boxes_.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(boxes_[0].title, "Registration");
            EXPECT_EQ(boxes_[0].text, kLargeErrorText);
            EXPECT_EQ(boxes_[0].labels[0], "Cancel");
            EXPECT_EQ(boxes_[0].labels[1], "Save");
        }
        EXPECT_EQ(fake_.CountCalls("ApplyRegistration"), c.saved ? 1 : 0);
        EXPECT_EQ(view_->HasResult(), c.saved);
        EXPECT_TRUE(view_->GetShowRecordedPoints());
        // Only the error text changes.
        const auto statuses = Statuses();
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].first, -1);
        if (std::isnan(c.estimate))
            EXPECT_TRUE(std::isnan(statuses[0].second));
        else
            EXPECT_EQ(statuses[0].second, c.estimate);
    }
}

// Register's answers: 15 reports the failure, 36 (Cancel in the progress
// window) ends quietly; neither touches the units or shows the points.
TEST_F(RegistrationViewTest, FailedAndCancelledRegistrationsChangeNothing) {
    struct Case {
        const char* what;
        int result;
        bool cancel;
        std::vector<std::string> boxes;
    };
    const std::vector<Case> cases = {
        {"failed (15)", 15, false, {kFailedText}},
        {"cancelled (36)", 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.SetRegisterResult(c.result);
        fake_.SetRegisterWaitsForCancel(c.cancel);
        cancelWhenEntered_ = c.cancel;
        fake_.SetRegistrationError(0.1);
        fake_.ClearCalls();
        boxes_.clear();
        ClearStatuses();

        view_->Register();

        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : boxes_) {
            texts.push_back(box.text);
            EXPECT_EQ(box.title, "Registration");
        }
        EXPECT_EQ(texts, c.boxes);
        EXPECT_EQ(fake_.CountCalls("CancelRegistration"), c.cancel ? 1 : 0);
        EXPECT_EQ(fake_.CountCalls("ApplyRegistration"), 0);
        EXPECT_FALSE(view_->HasResult());
        EXPECT_FALSE(view_->GetShowRecordedPoints());
        EXPECT_TRUE(Statuses().empty());
    }
}

// ---- Recording and reset

TEST_F(RegistrationViewTest, RecordingStopAndFactoryReset) {
    // On: every unit to registration mode, then a new recording.
    view_->SetRecording(true);
    EXPECT_EQ(CallsOf({"SwitchMode", "StartRegistration"}),
              (std::vector<std::string>{"SwitchMode(-1,2)", "StartRegistration()"}));
    EXPECT_TRUE(view_->IsRecording());
    EXPECT_EQ(UnitMode(first_), 2);
    EXPECT_EQ(UnitMode(second_), 2);

    // Off: only the recording ends; the units stay in registration mode.
    fake_.ClearCalls();
    view_->SetRecording(false);
    EXPECT_EQ(fake_.Calls(), std::vector<std::string>{"StopRegistrationRecording()"});
    EXPECT_FALSE(view_->IsRecording());
    EXPECT_EQ(UnitMode(second_), 2);

    // A saved result, then "Reset" during a new recording: the factory
    // calibration, the recording stopped, every unit tracking, texts cleared.
    view_->Register();
    ASSERT_TRUE(view_->HasResult());
    view_->SetRecording(true);
    EXPECT_FALSE(view_->HasResult());
    fake_.ClearCalls();
    ClearStatuses();
    view_->RestoreFactoryCalibration();
    EXPECT_EQ(CallsOf({"SetCalibrationDefault", "StopRegistrationRecording", "SwitchMode"}),
              (std::vector<std::string>{"SetCalibrationDefault(-1)", "StopRegistrationRecording()",
                                        "SwitchMode(-1,0)"}));
    EXPECT_FALSE(view_->IsRecording());
    EXPECT_EQ(UnitMode(first_), 0);
    EXPECT_EQ(UnitMode(second_), 0);
    EXPECT_EQ(Statuses(), (std::vector<std::pair<int, double>>{{0, 0.0}}));

    // Leaving the page: the same without the calibration.
    view_->SetRecording(true);
    fake_.ClearCalls();
    ClearStatuses();
    view_->StopRecording();
    EXPECT_EQ(fake_.Calls(),
              (std::vector<std::string>{"StopRegistrationRecording()", "SwitchMode(-1,0)"}));
    EXPECT_EQ(UnitMode(first_), 0);
    EXPECT_EQ(Statuses(), (std::vector<std::pair<int, double>>{{0, 0.0}}));

    // A refused start is handed back and nothing records.
    fake_.SetResult("StartRegistration", 14);
    EXPECT_EQ(view_->StartRecording(), 14);
    EXPECT_FALSE(view_->IsRecording());
}

// "Reset" tells what the units did: nothing when they restored their factory
// calibration, the unit's reason when one could not, and the code when one
// failed without a reason (no answer). The recording stops and the units
// track in every case.
TEST_F(RegistrationViewTest, ResetSaysWhatTheUnitsDid) {
    const std::string reason =
        "The calibration of camera 1 could not be restored: its factory file is missing.";
    struct Case {
        const char* name;
        int result;
        const char* reason;
        const char* text;  // the box's, or null for none
    };
    const std::string told = "The unit answered the reset to its factory calibration:\n" + reason;
    const Case cases[] = {
        {"restored", 0, "", nullptr},
        {"refused with a reason", 4, reason.c_str(), told.c_str()},
        {"no answer", 4, "",
         "The unit did not confirm the reset to its factory calibration (code 4)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.SetRefusal("SetCalibrationDefault", c.result, c.reason);
        view_->SetRecording(true);
        boxes_.clear();
        fake_.ClearCalls();
        view_->RestoreFactoryCalibration();
        if (c.text == nullptr) {
            EXPECT_TRUE(boxes_.empty());
        } else {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].title, "Multi-ZAV setup");
            EXPECT_EQ(boxes_[0].text, c.text);
        }
        EXPECT_EQ(CallsOf({"StopRegistrationRecording", "SwitchMode"}),
                  (std::vector<std::string>{"StopRegistrationRecording()", "SwitchMode(-1,0)"}));
        EXPECT_FALSE(view_->IsRecording());
        EXPECT_EQ(UnitMode(first_), 0);
    }
}

// Image frames arrive on the pool's thread: while recording they report
// the usable count; otherwise they report nothing.
TEST_F(RegistrationViewTest, ImageFramesFromThePoolThreadReportCountsOnlyWhileRecording) {
    fake_.SetRegistrationCount(kAll, 0, 42);
    const auto deliver = [this] {
        std::thread pool([this] { view_->OnImageData(first_, ImageData()); });
        pool.join();
    };
    deliver();
    EXPECT_TRUE(Statuses().empty());
    EXPECT_EQ(view_->GetDataPointCount(), 42);

    view_->SetRecording(true);
    deliver();
    EXPECT_EQ(Statuses(), (std::vector<std::pair<int, double>>{{42, 0.0}}));
    // The redraw request goes through the main thread's queue.
    viewstest::Pump(0.05);
}

// ---- Drawing

// Each pair's recorded points in its colour (pair 0 red, pair 1 blue) and
// a count per pair at the top left. With one pair chosen only its points
// are drawn, but both counts are; after a failed registration no points.
TEST_F(RegistrationViewTest, RecordedPointsDrawnPerPairWithCounts) {
    fake_.SetRegistrationPoints(0, Cloud(-0.25f, 0.0f, 1.0f));
    fake_.SetRegistrationPoints(1, Cloud(0.25f, 0.0f, 1.0f));
    fake_.SetRegistrationCount(first_, 0, 49);
    fake_.SetRegistrationCount(first_, 1, 7);
    view_->show();
    ASSERT_TRUE(zavtest::RunUntil([&] { return view_->shown() && view_->visible(); }));
    view_->SetCamera(0.0f, 0.0f, 0.0f, 2.5f);

    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<unsigned char> rgb = Draw();
    ASSERT_TRUE(view_->SceneToWindow({-0.25f, 0.0f, 1.0f}, x0, y0));
    ASSERT_TRUE(view_->SceneToWindow({0.25f, 0.0f, 1.0f}, x1, y1));
    ASSERT_GT(y0, 60) << "the clouds must lie below the count lines";
    const auto near = [&](const std::vector<unsigned char>& pixels, int cx, int cy, auto test) {
        int count = 0;
        for (int y = std::max(0, cy - 25); y < std::min(kHeight, cy + 25); ++y)
            for (int x = std::max(0, cx - 25); x < std::min(kWidth, cx + 25); ++x) {
                const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                if (test(p[0], p[1], p[2])) ++count;
            }
        return count;
    };
    // The count lines: "Pair 0: 49" in red, "Pair 1: 7" in blue below it.
    const auto countLines = [&](const std::vector<unsigned char>& pixels, auto test, int line) {
        std::vector<unsigned char> band(pixels.begin() + (5 + 14 * line) * kWidth * 3,
                                        pixels.begin() + (19 + 14 * line) * kWidth * 3);
        return CountPixels(band, test);
    };
    EXPECT_TRUE(viewstest::SavePng("registration-view-all-pairs", kWidth, kHeight, rgb));
    EXPECT_GT(near(rgb, x0, y0, Red), 30);
    EXPECT_GT(near(rgb, x1, y1, Blue), 30);
    EXPECT_GT(countLines(rgb, Red, 0), 10);
    EXPECT_GT(countLines(rgb, Blue, 1), 10);

    SetRegistrationViewGroup(1);
    rgb = Draw();
    EXPECT_TRUE(viewstest::SavePng("registration-view-pair-1", kWidth, kHeight, rgb));
    EXPECT_EQ(near(rgb, x0, y0, Red), 0);
    EXPECT_GT(near(rgb, x1, y1, Blue), 30);
    EXPECT_GT(countLines(rgb, Red, 0), 10);
    EXPECT_GT(countLines(rgb, Blue, 1), 10);

    SetRegistrationViewGroup(-1);
    fake_.SetRegisterResult(15);
    view_->Register();
    rgb = Draw();
    EXPECT_EQ(near(rgb, x0, y0, Red), 0);
    EXPECT_EQ(near(rgb, x1, y1, Blue), 0);
}

TEST_F(RegistrationViewTest, FirstSixPairColoursAreFixed) {
    const std::vector<std::array<float, 3>> expected = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0},
                                                        {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const zavclient::ColourRGBA& c = view_->PairColour(i);
        EXPECT_EQ((std::array<float, 4>{c.r, c.g, c.b, c.a}),
                  (std::array<float, 4>{expected[i][0], expected[i][1], expected[i][2], 1.0f}))
            << i;
    }
}

}  // namespace
