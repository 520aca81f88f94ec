// The main-window controller on the fake tracker interface: the idle tick's
// status poll and its reactions, the update question, the boxes the tick
// holds back, the instance signal, the main-window refresh, the registration
// texts and the progress runner. Run under a virtual X server (xvfb-run).

#include "ControllerTestFixture.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/RegistrationThread.h"
#include "cameras/CalibrationFile.h"
#include "cameras/CameraModel.h"
#include "foundation/Thread.h"
#include "outputs/BlockTestKeys.h"
#include "outputs/TrackerSharedMemory.h"

namespace {

constexpr const char* kWaitingText =
    "Please verify that your ZAV is correctly connected to your system.";

// A calibration text of a camera with this focal length.
std::string CalibrationText(float focal) {
    zavtest::TempDir dir;
    const std::string path = dir.file("camera.cam");
    KOA_CAMERA camera;
    koa_init_camera(&camera, 0);
    camera.focal = focal;
    koa_writecam(path.c_str(), &camera);
    return zavtest::ReadFile(path);
}

CameraConfiguration Configuration(float low, float high, float shutter) {
    CameraConfiguration configuration;
    FillDefaultCameraConfiguration(configuration);
    configuration.shutter_range = TPoint<float>(low, high);
    configuration.shutter = shutter;
    return configuration;
}

// A body that ends on its own after a short while.
class ShortThread : public KOA::Thread {
public:
    void Run() override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};

}  // namespace

// ---- Status poll

TEST_F(ControllerTest, UnitPollRunsOnceASecondAndAtOnceAfterARefreshRequest) {
    StartedUnit();
    const auto polls = [this] { return fake.CountCalls("GetSynchronizationStatus"); };

    Tick();
    EXPECT_EQ(1, polls());
    for (double t : {100.5, 101.0}) {
        now = t;
        Tick();
    }
    EXPECT_EQ(1, polls()) << "polled again within a second";
    now = 101.01;
    Tick();
    EXPECT_EQ(2, polls());

    RequestUIRefresh();
    Tick();
    EXPECT_EQ(3, polls()) << "a refresh request polls at once";
    Tick();
    EXPECT_EQ(3, polls());
}

TEST_F(ControllerTest, NoPollWithoutAStartedSelectedUnit) {
    fake.AddUnit({});
    Tick();  // not started
    fake.Start();
    ResetUnitSelection();
    Tick();  // nothing selected
    EXPECT_EQ(0, fake.CountCalls("GetSynchronizationStatus"));
}

TEST_F(ControllerTest, TriggeringTexts) {
    const struct {
        int external;
        double measured;
        const char* failing;  // an operation that fails, or null
        const char* expected;
    } cases[] = {
        {0, 59.9, nullptr, "internal at 60 Hz (measured at 59.9 Hz)"},
        {1, 59.9, nullptr, "external at 59.9 Hz (measured at 59.9 Hz)"},
        {0, 59.94, "GetFramerate", "internal (measured at 59.9 Hz)"},
        {1, 60.0, "GetMeasuredFramerate", "external"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        fake.DisconnectAll();
        ResetControllerState();
        SetControllerClock([this] { return now; });
        const std::uint32_t id = StartedUnit();
        fake.SetUnitValue(id, "TrackerActive", c.external);
        fake.SetUnitValue(id, "MeasuredFramerate", c.measured);
        if (c.failing != nullptr) fake.SetResult(c.failing, 4);
        Tick();
        EXPECT_EQ(c.expected, Label(client().triggeringText));
        if (c.failing != nullptr) fake.SetResult(c.failing, 0);
    }
}

TEST_F(ControllerTest, FailedTriggeringQueryLeavesTheTextAlone) {
    StartedUnit();
    client().triggeringText->copy_label("before");
    fake.SetResult("GetTrackerActive", 4);
    Tick();
    EXPECT_EQ("before", Label(client().triggeringText));
}

// Switching to external triggering shows in the text at the next poll and,
// one refresh later, deactivates the frame-rate choice.
TEST_F(ControllerTest, ExternalTriggeringDeactivatesTheFramerateChoiceAfterOneRefresh) {
    zavtest::FakeUnitSpec spec;
    const std::uint32_t id = StartedUnit(spec);
    CameraConfiguration configuration = Configuration(0.0001f, 0.0007f, 0.0003f);
    configuration.supported_framerates = {30.0f, 60.0f};
    fake.SetCameraConfiguration(id, configuration);
    RefreshMainWindow();
    Tick();
    ASSERT_TRUE(client().framerateChoice->active());

    fake.SetUnitValue(id, "TrackerActive", 1);
    now += 1.1;
    Tick();
    EXPECT_EQ(0u, Label(client().triggeringText).rfind("external", 0));
    EXPECT_TRUE(IsRefreshRequested());
    Tick();
    EXPECT_FALSE(client().framerateChoice->active());
}

TEST_F(ControllerTest, SynchronisationPanel) {
    const struct {
        int units;
        int status;
        float value;
        bool shown;
        const char* text;
    } cases[] = {
        {1, 2, 0.0f, false, ""},
        {2, 0, 0.0f, true, "inactive"},
        {2, 1, 0.0f, true, "network error"},
        {2, 2, 0.0005f, true, "OK"},
        {2, 2, 0.001f, true, "inaccurate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units, status " + std::to_string(c.status));
        fake.DisconnectAll();
        ResetControllerState();
        client().syncPanel->hide();
        client().syncStatusText->copy_label("");
        for (int i = 0; i < c.units; ++i) fake.AddUnit({});
        fake.Start();
        SelectUnit(0);
        fake.SetSynchronization(c.status, c.value);
        fake.SetBroadcastAddress("192.168.7.255");
        Tick();
        EXPECT_EQ(c.shown, client().syncPanel->visible() != 0);
        EXPECT_EQ(c.text, Label(client().syncStatusText));
        if (c.shown) {
            EXPECT_EQ("192.168.7.255", Label(client().syncBroadcastText));
        }
    }
}

// A unit that does not answer (4: the reply time-out passed) is asked
// nothing more in the same refresh or poll: each further query would block
// the main thread for another time-out.
TEST_F(ControllerTest, UnitThatDoesNotAnswerIsAskedNoMoreInTheSameRefreshOrPoll) {
    StartedUnit();
    fake.SetResult("GetCameraConfiguration", 4);
    RefreshMainWindow();
    EXPECT_EQ(0, fake.CountCalls("DownloadCalibrationData"));
    fake.SetResult("GetCameraConfiguration", 0);
    RefreshMainWindow();
    EXPECT_EQ(1, fake.CountCalls("DownloadCalibrationData"));

    fake.SetResult("GetTrackerMode", 4);
    Tick();
    EXPECT_EQ(0, fake.CountCalls("GetSynchronizationStatus"));
    Tick();
    EXPECT_EQ(0, fake.CountCalls("GetSynchronizationStatus")) << "polled again within a second";
}

// ---- Tracker errors

TEST_F(ControllerTest, SilentUnitWithCameraStatusIsDisconnectedAndAsked) {
    const std::uint32_t id = StartedUnit();
    fake.SetUnitValue(id, "MeasuredFramerate", -1.0);
    fake.SetSystemCheck(id, 29);
    ui.mayLeave = false;  // Quit (the first answer) then keeps running
    Tick();
    EXPECT_TRUE(fake.HasCall("Disconnect(" + std::to_string(id) + ")"));
    ASSERT_EQ(1u, ui.choices.size());
    EXPECT_EQ("Tracker error", ui.choices[0].title);
    EXPECT_EQ("One or more cameras seem to have been disconnected.", ui.choices[0].text);
}

TEST_F(ControllerTest, SilentUnitThatPassesItsCheckStays) {
    const std::uint32_t id = StartedUnit();
    fake.SetUnitValue(id, "MeasuredFramerate", -1.0);
    Tick();
    EXPECT_EQ(1, fake.CountCalls("SystemCheck("));
    EXPECT_EQ(0, fake.CountCalls("Disconnect("));
    EXPECT_TRUE(ui.choices.empty());
}

// Mode 5 asks; Quit with a page that refuses keeps the program running and
// is not tried again while the mode stays 5; after the mode changed and came
// back, the quit path runs again and asks the page first.
TEST_F(ControllerTest, WaitingUnitQuitRefusedByThePageIsNotRetriedEveryTick) {
    const std::uint32_t id = StartedUnit();
    fake.SetTrackerMode(id, 5);
    ui.mayLeave = false;
    ui.choiceAnswers = {0};  // Quit
    Tick();
    ASSERT_EQ(1u, ui.choices.size());
    EXPECT_EQ(kWaitingText, ui.choices[0].text);
    EXPECT_TRUE(IsTrackerQuitChosen());
    EXPECT_EQ(1, ui.Count("MayLeaveCurrentTab"));

    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_TRUE(IsRunning()) << "the running flag was cleared past the page";
    EXPECT_EQ(1u, ui.choices.size());
    EXPECT_EQ(1, ui.Count("MayLeaveCurrentTab")) << "the page was asked again";
    EXPECT_EQ(0, ui.Count("SaveAndStop(1)"));

    // The mode is read with the status poll, once a second.
    fake.SetTrackerMode(id, 1);
    now += 1.1;
    Tick();
    fake.SetTrackerMode(id, 5);
    ui.mayLeave = true;
    now += 1.1;
    Tick();
    EXPECT_EQ(2, ui.Count("MayLeaveCurrentTab"));
    EXPECT_EQ(1, ui.Count("SaveAndStop(1)"));
    EXPECT_EQ(1u, ui.choices.size()) << "Quit was already chosen: no second question";
}

TEST_F(ControllerTest, WaitingUnitReconnectAnswerReconnects) {
    const std::uint32_t id = StartedUnit();
    fake.SetTrackerMode(id, 5);
    ui.choiceAnswers = {1};  // Reconnect
    Tick();
    ASSERT_EQ(1u, ui.choices.size());
    EXPECT_EQ(1, fake.CountCalls("DisconnectAll"));
    EXPECT_EQ(1, fake.CountCalls("Connect(local)"));
    EXPECT_FALSE(IsTrackerQuitChosen());
    // The reconnected unit is tracking: its mode is read at once, and the
    // old unit's mode asks nothing more.
    Tick();
    EXPECT_EQ(1u, ui.choices.size());
}

// A paused unit is reconnected without a question, but a unit that comes
// back paused is not reconnected again within 5 s.
TEST_F(ControllerTest, PausedUnitIsReconnectedAtMostEveryFiveSeconds) {
    zavtest::FakeUnitSpec paused;
    paused.trackerMode = 3;
    StartedUnit(paused);
    zavtest::ConnectScript comesBackPaused;
    comesBackPaused.unit = paused;
    for (int i = 0; i < 3; ++i) fake.ScriptConnect(comesBackPaused);

    for (int i = 0; i < 20; ++i) Tick();
    EXPECT_EQ(1, fake.CountCalls("Connect(local)"));
    EXPECT_TRUE(ui.choices.empty());

    now += 4.9;
    Tick();
    EXPECT_EQ(1, fake.CountCalls("Connect(local)"));
    now += 0.2;
    Tick();
    Tick();
    EXPECT_EQ(2, fake.CountCalls("Connect(local)"));
}

TEST_F(ControllerTest, NoModeReactionOnceNoUnitIsSelected) {
    const std::uint32_t id = StartedUnit();
    fake.SetTrackerMode(id, 5);
    ui.choiceAnswers = {1};  // Reconnect; the reconnection fails
    zavtest::ConnectScript failing;
    failing.error = 4;
    fake.ScriptConnect(failing);
    ui.mayLeave = false;
    Tick();
    ASSERT_EQ(1u, ui.choices.size());
    ASSERT_EQ(0u, fake.GetNumUnits());
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(1u, ui.choices.size()) << "asked about a unit that is gone";
}

// ---- Update question

TEST_F(ControllerTest, UpdateQuestionAnswers) {
    const struct {
        const char* press;  // label pressed; null closes the box
        bool browser;
        const char* ignored;
    } cases[] = {
        {"Update", true, ""},
        {"Skip", false, "7.1.0.0"},
        {"Remind me", false, ""},
        {nullptr, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press != nullptr ? c.press : "closed");
        opened.clear();
        boxes.clear();
        zavclient::ClientSettings::Instance().SetIgnoreVersionUpdate("");
        answerBox = [&c](zavclient::MessageBoxRequest& box) {
            return c.press != nullptr ? ButtonIndex(box, c.press) : 0;
        };
        AutoUpdateHandler handler;
        handler.OnUpdateAvailable("Norvek", "ZAV Client", "http://updates.example/zav", "6.0.0.0",
                                  "7.1.0.0");
        Tick();
        Tick();
        ASSERT_EQ(1u, boxes.size()) << "asked once";
        EXPECT_EQ("Update available", boxes[0].title);
        EXPECT_EQ(
            "A new version of ZAV Client is available.\nWould you like to download the update "
            "for the latest version?",
            boxes[0].text);
        EXPECT_EQ("Update", boxes[0].labels[static_cast<size_t>(boxes[0].defaultIndex)]);
        EXPECT_EQ(c.browser ? std::vector<std::string>{"http://updates.example/zav"}
                            : std::vector<std::string>{},
                  opened);
        std::string ignored;
        zavclient::ClientSettings::Instance().GetIgnoreVersionUpdate(ignored);
        EXPECT_EQ(c.ignored, ignored);
    }
}

// The real box: Escape answers "Remind me", never "Update".
TEST_F(ControllerTest, EscapingTheUpdateBoxOpensNoBrowser) {
    zavclient::SetMessageBoxResponder(nullptr);
    AutoUpdateHandler handler;
    handler.OnUpdateAvailable("Norvek", "ZAV Client", "http://updates.example/zav", "6.0.0.0",
                              "7.1.0.0");
    auto escape = zavtest::WhenShown(zavtest::WindowTitled("Update available"), [](Fl_Window* box) {
        zavtest::SaveScreenshot(box, "update-question");
        zavtest::SendKey(box, FL_Escape);
    });
    Tick();
    EXPECT_TRUE(escape->done());
    EXPECT_TRUE(opened.empty());
}

// A box opened inside the tick runs an event loop; a tick called from there
// must not run: the update offered meanwhile waits for the next tick.
TEST_F(ControllerTest, TickDoesNotRunInsideItself) {
    AutoUpdateHandler handler;
    handler.OnUpdateAvailable("Norvek", "ZAV Client", "http://a", "6.0.0.0", "7.0");
    answerBox = [&](zavclient::MessageBoxRequest&) {
        if (boxes.size() == 1) {
            handler.OnUpdateAvailable("Norvek", "ZAV Client", "http://b", "6.0.0.0", "7.1");
            Tick();
        }
        return 3;  // Remind me
    };
    Tick();
    EXPECT_EQ(1u, boxes.size());
    Tick();
    EXPECT_EQ(2u, boxes.size());
}

// While a box of someone else is open, the tick opens none (it would take
// the shared form, and the open box would return unanswered); what it would
// ask is asked once the box is gone.
TEST_F(ControllerTest, TickHoldsItsBoxesWhileAnotherBoxIsOpen) {
    zavclient::SetMessageBoxResponder(nullptr);
    const std::uint32_t id = StartedUnit();
    AutoUpdateHandler handler;
    handler.OnUpdateAvailable("Norvek", "ZAV Client", "http://updates.example/zav", "6.0.0.0",
                              "7.1.0.0");
    fake.SetUnitValue(id, "MeasuredFramerate", -1.0);
    fake.SetSystemCheck(id, 29);
    ui.mayLeave = false;

    // 0.3 s after the box opened (the idle tick ran all the while), look at
    // the box on top and press "Yes"; a box of the tick's is closed instead.
    struct Seen {
        const std::vector<zavtest::RecordingConnectionServices::Box>* choices = nullptr;
        std::string title;
        size_t trackerErrors = 0;
    } seen;
    seen.choices = &ui.choices;
    Fl::add_timeout(
        0.3,
        [](void* data) {
            auto* s = static_cast<Seen*>(data);
            Fl_Window* box = Fl::modal();
            if (box == nullptr) return;
            s->title = box->label() != nullptr ? box->label() : "";
            s->trackerErrors = s->choices->size();
            if (Fl_Button* yes = zavtest::FindButton(box, "Yes"))
                yes->do_callback();
            else
                box->do_callback();
        },
        &seen);
    Fl::add_idle(OnIdle, window.get());
    const int answer = zavclient::AskYesNo("Question", "Go on?");
    Fl::remove_idle(OnIdle, window.get());

    EXPECT_EQ(1, answer) << "the open box was answered for the user";
    EXPECT_EQ("Question", seen.title);
    EXPECT_EQ(0u, seen.trackerErrors);
    EXPECT_TRUE(fake.HasCall("Disconnect(" + std::to_string(id) + ")"));

    zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& box) {
        boxes.push_back(box);
        return 3;
    });
    Tick();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Update available", boxes[0].title);
    ASSERT_EQ(1u, ui.choices.size());
    EXPECT_EQ("One or more cameras seem to have been disconnected.", ui.choices[0].text);
}

// ---- Instance signal

TEST_F(ControllerTest, InstanceSignalShowsTheWindowAndResetsTheWord) {
    zavtest::BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());
    SetMainWindow(window.get());
    ASSERT_TRUE(SetInstanceSignal(1));
    OnIdle(nullptr);
    EXPECT_TRUE(window->shown());
    EXPECT_EQ(0, GetInstanceSignal());
    window->hide();
    OnIdle(nullptr);
    EXPECT_FALSE(window->shown()) << "shown without a signal";
}

// ---- Refresh

TEST_F(ControllerTest, RefreshPutsTheRegistrationPageThirdAndItsMenuItemVisible) {
    RefreshMainWindow();
    EXPECT_EQ(3, client().tabs->find(client().registrationPage));
    const int item = client().FindMenuIndex("View/Registration");
    ASSERT_GE(item, 0);
    EXPECT_EQ(0, client().menuBar->mode(item) & FL_MENU_INVISIBLE);
    RefreshMainWindow();
    EXPECT_EQ(3, client().tabs->find(client().registrationPage));
    EXPECT_EQ(7, client().tabs->children());
}

TEST_F(ControllerTest, ShutterWidgetsShownOnlyForAStartedUnitThatCanAdjustIt) {
    const struct {
        bool started;
        unsigned int capabilities;
        bool shown;
    } cases[] = {{false, 1u, false}, {true, 1u, true}, {true, 0u, false}, {true, 2u, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.started) + " " + std::to_string(c.capabilities));
        fake.DisconnectAll();
        ResetUnitSelection();
        zavtest::FakeUnitSpec spec;
        spec.capabilities = c.capabilities;
        fake.AddUnit(spec);
        if (c.started) {
            fake.Start();
            SelectUnit(0);
        }
        client().irIntensitySlider->show();
        RefreshMainWindow();
        EXPECT_EQ(c.shown, client().shutterSlider->visible() != 0);
        EXPECT_EQ(c.shown, client().shutterInput->visible() != 0);
        EXPECT_FALSE(client().irIntensitySlider->visible());
    }
}

TEST_F(ControllerTest, ShutterBoundsStepAndMicroseconds) {
    const struct {
        float low, high, shutter;
        double inputValue;
    } cases[] = {
        {0.0001f, 0.0007f, 0.00033349f, 333.0},
        {0.0001f, 0.0007f, 0.0004999999f, 500.0},
        {0.00002f, 0.01f, 0.0025f, 2500.0},
    };
    const std::uint32_t id = StartedUnit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shutter);
        CameraConfiguration configuration = Configuration(c.low, c.high, c.shutter);
        configuration.illumination_range = TPoint<float>(0.0f, 30.0f);
        configuration.illumination_intensity = 12;
        fake.SetCameraConfiguration(id, configuration);
        RefreshMainWindow();
        Fl_Slider* slider = client().shutterSlider;
        EXPECT_FLOAT_EQ(c.low, static_cast<float>(slider->minimum()));
        EXPECT_FLOAT_EQ(c.high, static_cast<float>(slider->maximum()));
        // A valuator keeps its step as a decimal fraction: compare with the
        // step it keeps for the expected value.
        Fl_Slider expected(0, 0, 10, 10);
        expected.step((static_cast<double>(c.high) - c.low) / 60.0);
        EXPECT_EQ(expected.step(), slider->step());
        EXPECT_FLOAT_EQ(c.shutter, static_cast<float>(slider->value()));
        Fl_Value_Input* input = client().shutterInput;
        EXPECT_NEAR(c.low * 1e6, input->minimum(), 1e-3);
        EXPECT_NEAR(c.high * 1e6, input->maximum(), 1e-3);
        EXPECT_EQ(c.inputValue, input->value());
        EXPECT_EQ(30.0, client().irIntensitySlider->maximum());
        EXPECT_EQ(2.0, client().irIntensitySlider->step());
        EXPECT_EQ(12.0, client().irIntensitySlider->value());
    }
}

TEST_F(ControllerTest, FramerateChoiceOnlyWithTwoRatesAndOneUnit) {
    const struct {
        std::vector<float> rates;
        int units;
        bool shown;
    } cases[] = {
        {{60.0f}, 1, false},
        {{30.0f, 59.94f, 60.0f}, 1, true},
        {{30.0f, 60.0f}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rates.size()) + " rates, " + std::to_string(c.units));
        fake.DisconnectAll();
        ResetUnitSelection();
        client().framerateChoice->clear();
        client().framerateChoice->show();
        CameraConfiguration configuration = Configuration(0.0001f, 0.0007f, 0.0003f);
        configuration.supported_framerates = c.rates;
        configuration.trigger_frequency = c.rates.back();
        for (int i = 0; i < c.units; ++i) {
            const std::uint32_t id = fake.AddUnit({});
            fake.SetCameraConfiguration(id, configuration);
        }
        fake.Start();
        SelectUnit(0);
        RefreshMainWindow();
        RefreshMainWindow();  // the items of the first refresh are reused
        Fl_Choice* choice = client().framerateChoice;
        EXPECT_EQ(c.shown, choice->visible() != 0);
        if (!c.shown) continue;
        ASSERT_EQ(static_cast<int>(c.rates.size()), choice->size() - 1);
        EXPECT_STREQ("59.94", choice->menu()[1].label());
        EXPECT_EQ(static_cast<int>(c.rates.size()) - 1, choice->value());
    }
}

TEST_F(ControllerTest, FramerateChoiceInactiveWhileExternallyTriggered) {
    const std::uint32_t id = StartedUnit();
    for (int external : {1, 0}) {
        fake.SetUnitValue(id, "TrackerActive", external);
        RefreshMainWindow();
        EXPECT_EQ(external == 0, client().framerateChoice->active() != 0);
    }
}

TEST_F(ControllerTest, AboutPageAndCameraImagesItem) {
    const std::uint32_t id = StartedUnit();
    const int cameraImages = client().FindMenuIndex("View/Camera images");
    ASSERT_GE(cameraImages, 0);
    client().triggeringText->copy_label("internal");

    RefreshMainWindow();
    EXPECT_EQ("ZAV", Label(client().trackerNameText));
    EXPECT_EQ("fake 1.0", Label(client().firmwareVersionText));
    EXPECT_EQ("Unknown: the unit has no calibration", Label(client().focalLengthText));
    EXPECT_EQ(0u, Label(client().applicationInfoBox).rfind("ZAV 6.0.0.0-9b2c4d7 (x64)\n", 0));
    EXPECT_EQ("", Label(client().triggeringText));
    EXPECT_EQ(0, client().menuBar->mode(cameraImages) & FL_MENU_INACTIVE);

    // A calibration the client cannot read: the page says so, and standard
    // error has the reader's message once, on a line of its own, however
    // often the page is refreshed.
    ASSERT_EQ(0, fake.CalibrationDataUpload(id, 0, "not a calibration (main window test)"));
    testing::internal::CaptureStderr();
    for (int refresh = 0; refresh < 3; ++refresh) RefreshMainWindow();
    EXPECT_EQ("Error: Could not read camera from camera description\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ("Unknown: the calibration cannot be read", Label(client().focalLengthText));

    ASSERT_EQ(0, fake.CalibrationDataUpload(id, 0, CalibrationText(3.512f)));
    fake.SwitchMode(id, UNIT_MODE_TRAINING);
    RefreshMainWindow();
    EXPECT_EQ("3.5mm", Label(client().focalLengthText));
    EXPECT_NE(0, client().menuBar->mode(cameraImages) & FL_MENU_INACTIVE);

    // A unit whose calibration could not be downloaded: the page says so
    // instead of keeping the focal length it showed before.
    fake.SetResult("DownloadCalibrationData", 9);
    RefreshMainWindow();
    EXPECT_EQ("Unknown: the calibration could not be downloaded", Label(client().focalLengthText));
    fake.SetResult("DownloadCalibrationData", 0);
}

TEST_F(ControllerTest, SelectUnitChoiceSelectsTheGroup) {
    zavtest::FakeUnitSpec spec;
    spec.groups = {CameraGroup(), CameraGroup()};
    spec.groups[0].name = "Left";
    spec.groups[1].name = "Right";
    StartedUnit(spec);
    RefreshMainWindow();
    SelectUnitChoice(1);
    EXPECT_EQ(1, GetSelectedGroupIndex());
    EXPECT_EQ(1, client().unitChoice->value());
}

// ---- Registration texts

TEST_F(ControllerTest, RegistrationTextsReachTheWidgetsAtTheNextTick) {
    SetRegistrationStatus(12, 0.01234);
    EXPECT_EQ("", Label(client().usablePointsText)) << "a widget changed outside the tick";
    Tick();
    EXPECT_EQ("Usable data points: 12", Label(client().usablePointsText));
    EXPECT_EQ("Error estimate: 0.012", Label(client().errorEstimateText));
    EXPECT_TRUE(client().registerButton->active());

    SetRegistrationStatus(0, 1.5);
    Tick();
    EXPECT_EQ("Usable data points: 0", Label(client().usablePointsText));
    EXPECT_FALSE(client().registerButton->active());

    // A negative count keeps the last one.
    client().registerButton->activate();
    SetRegistrationStatus(-1, 2.0);
    Tick();
    EXPECT_EQ("Usable data points: 0", Label(client().usablePointsText));
    EXPECT_EQ("Error estimate: 2.000", Label(client().errorEstimateText));
}

// ---- Progress runner

TEST_F(ControllerTest, RunWithProgressShowsTheWindowUntilTheThreadEnds) {
    std::string shownText;
    auto seen = zavtest::WhenShown(zavtest::AnyModalWindow(),
                                   [&](Fl_Window*) { shownText = Label(client().progressText); });
    ShortThread thread;
    RunWithProgress("Registering units...", thread);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(seen->done());
    EXPECT_EQ("Registering units...", shownText);
    EXPECT_EQ(nullptr, client().progressWindow);
    EXPECT_EQ(0, fake.CountCalls("CancelRegistration"));
}

TEST_F(ControllerTest, RunWithProgressCancelCancelsTheRegistration) {
    fake.SetRegisterWaitsForCancel(true);
    // The window shows before the thread starts, so the press waits on a
    // timer for the registration to be under way; waiting on the main thread
    // itself would keep the thread from ever starting.
    struct Press {
        zavtest::FakeZAVInterface* fake;
        int looks = 0;
        static void Look(void* data) {
            auto* press = static_cast<Press*>(data);
            if (press->fake->WaitForRegisterEntered(0) || ++press->looks > 1000) {
                if (Fl_Button* button = ClientUI::Instance().progressCancelButton)
                    button->do_callback();
                return;
            }
            Fl::repeat_timeout(0.01, Look, data);
        }
    } press{&fake};
    auto cancel = zavtest::WhenShown(
        zavtest::AnyModalWindow(), [&](Fl_Window*) { Fl::add_timeout(0.01, Press::Look, &press); });
    RegistrationThread thread(&fake);
    RunWithProgress("Registering units...", thread);
    EXPECT_TRUE(cancel->done());
    EXPECT_EQ(RegistrationThread::kCancelled, thread.GetResult());
    EXPECT_EQ(1, fake.CountCalls("CancelRegistration"));
    EXPECT_EQ(nullptr, client().progressWindow);
}
