// The "Multi-ZAV setup" page on the fake tracker interface with two units:
// the Record toggle's rule for "Register", Register under the real
// progress window (and its Cancel), "Reset", the Synchronization Settings
// window with its drop-down, address check and "Default", and a screenshot
// of the page with recorded data drawn (run under a virtual X server:
// xvfb-run).

#include "MainWindowFixture.h"
#include "base/ModalWait.h"

#include <FL/Fl_Button.H>

#include <memory>
#include <string>
#include <vector>

#include "base/ClientSettings.h"
#include "base/Flu_Combo_List.h"
#include "shell/MainWindowController.h"
#include "views/TrackerTestSupport.h"

namespace {

using mainwintest::MainWindowFixture;
using viewstest::Place;
using zavclient::Flu_Combo_List;

constexpr std::uint32_t kAll = ZAVInterface::kAllUnits;
const char* const kAllHosts = "255.255.255.255";
// What the settings hold before a case; a case that stores nothing keeps it.
const char* const kStoredBefore = "10.9.8.7";

// Two camera pairs side by side looking along +z, with calibration texts so
// that their tracking volumes are drawn.
zavtest::FakeUnitSpec TwoPairUnit() {
    zavtest::FakeUnitSpec spec;
    spec.numCameras = 4;
    for (int i = 0; i < 2; ++i) {
        CameraGroup group;
        group.name = "Pair " + std::to_string(i);
        group.camera_indices = {static_cast<unsigned>(2 * i), static_cast<unsigned>(2 * i + 1)};
        spec.groups.push_back(group);
        const float centre = i == 0 ? -0.4f : 0.4f;
        spec.extrinsics.push_back(Place(centre - 0.1f, 0, 0));
        spec.extrinsics.push_back(Place(centre + 0.1f, 0, 0));
        spec.calibration.push_back(viewstest::CalibrationText(0));
        spec.calibration.push_back(viewstest::CalibrationText(1));
    }
    return spec;
}

// An 11 x 11 grid of points 4 cm apart around the centre, in the x-y plane.
std::vector<TVector<float>> Cloud(float x, float y, float z) {
    std::vector<TVector<float>> points;
    for (int i = -5; i <= 5; ++i)
        for (int j = -5; j <= 5; ++j)
            points.emplace_back(x + 0.04f * static_cast<float>(i),
                                y + 0.04f * static_cast<float>(j), z);
    return points;
}

class RegistrationPageTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        first = fake.AddUnit(TwoPairUnit());
        second = fake.AddUnit(TwoPairUnit());
        fake.Start();
        ASSERT_EQ(0, SelectUnit(0));
        ui().tabs->value(ui().registrationPage);
        ShowWindow();
        fake.ClearCalls();
    }
    void TearDown() override {
        ui().registrationView->StopRecording();
        MainWindowFixture::TearDown();
        ResetControllerState();
    }

    int UnitMode(std::uint32_t unit) const {
        zavtest::FakeUnit copy;
        EXPECT_TRUE(fake.FindUnit(unit, copy));
        return copy.mode;
    }

    // Runs the "Settings" flow; `inWindow` acts while its window is shown
    // and must close it.
    void RunSyncSettings(const std::function<void(Fl_Window*)>& inWindow) {
        auto pending =
            zavtest::WhenShown(zavtest::WindowTitled("Synchronization Settings"), inWindow);
        ui().syncSettingsButton->do_callback();
        EXPECT_TRUE(pending->done());
        EXPECT_EQ(nullptr, ui().syncWindow);
    }

    std::string StoredAddress() {
        std::string stored;
        zavclient::ClientSettings::Instance().GetBroadcastAddress(stored);
        return stored;
    }

    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

// Pressed: "Register" waits, every unit records. Released: "Register" is
// offered only when the recording produced usable data; the units stay in
// registration mode.
TEST_F(RegistrationPageTest, RecordToggleOffersRegisterOnlyWithData) {
    for (int usable : {0, 12}) {
        SCOPED_TRACE(usable);
        ui().registerButton->activate();
        fake.ClearCalls();
        zavtest::Click(ui().recordButton);
        EXPECT_EQ(1, ui().recordButton->value());
        EXPECT_FALSE(ui().registerButton->active());
        EXPECT_TRUE(fake.HasCall("SwitchMode(-1,2)"));
        EXPECT_TRUE(fake.HasCall("StartRegistration()"));
        EXPECT_TRUE(ui().registrationView->IsRecording());

        fake.SetRegistrationCount(kAll, 0, usable);
        zavtest::Click(ui().recordButton);
        EXPECT_EQ(0, ui().recordButton->value());
        EXPECT_EQ(usable != 0, ui().registerButton->active() != 0);
        EXPECT_FALSE(ui().registrationView->IsRecording());
        EXPECT_EQ(2, UnitMode(first));
        EXPECT_EQ(2, UnitMode(second));
    }
}

// "Register" runs behind the progress window; a small error estimate saves
// at once. "Reset" then puts every unit back to tracking with its factory
// calibration and the toggle up.
TEST_F(RegistrationPageTest, RegisterThenResetPutsEveryUnitBackToTracking) {
    zavtest::Click(ui().recordButton);
    fake.SetRegistrationCount(kAll, 0, 30);
    zavtest::Click(ui().recordButton);
    ASSERT_TRUE(ui().registerButton->active());
    fake.SetRegistrationError(0.25);
    int progressShown = 0;
    auto progress =
        zavtest::WhenShown([](Fl_Window* w) { return w == ClientUI::Instance().progressWindow; },
                           [&](Fl_Window*) { ++progressShown; });
    fake.SetRegisterWaitsForCancel(false);
    zavtest::Click(ui().registerButton);
    EXPECT_EQ(1, fake.CountCalls("Register()"));
    EXPECT_EQ(1, fake.CountCalls("ApplyRegistration()"));
    EXPECT_TRUE(ui().registrationView->HasResult());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(nullptr, ui().progressWindow);
    progress.reset();

    // "Reset" during a new recording.
    zavtest::Click(ui().recordButton);
    ASSERT_EQ(1, ui().recordButton->value());
    fake.ClearCalls();
    zavtest::Click(zavtest::FindButton(ui().registrationPage, "Reset"));
    EXPECT_TRUE(fake.HasCall("SetCalibrationDefault(-1)"));
    EXPECT_EQ(0, UnitMode(first));
    EXPECT_EQ(0, UnitMode(second));
    EXPECT_FALSE(ui().registrationView->IsRecording());
    EXPECT_FALSE(ui().registrationView->HasResult());
    EXPECT_EQ(0, ui().recordButton->value());
}

// A result with a large error estimate that the user does not save leaves
// the page asking about the unsaved registration; one saved does not.
TEST_F(RegistrationPageTest, UnsavedLargeErrorResultAsksWhenThePageIsLeft) {
    zavtest::Click(ui().recordButton);
    fake.SetRegistrationCount(kAll, 0, 30);
    zavtest::Click(ui().recordButton);
    fake.SetRegistrationError(0.8);
    answers = {0, 0};  // "Cancel" to saving, "No" to leaving
    zavtest::Click(ui().registerButton);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Cancel", boxes[0].labels[0]);
    EXPECT_EQ(0, fake.CountCalls("ApplyRegistration()"));
    ClickTab(ui().aboutPage);
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(
        "Registration data has been recorded but the registration has not been saved.\nAre you "
        "sure you want to abort registration?",
        boxes[1].text);
    EXPECT_EQ(ui().registrationPage, ui().tabs->value());

    answers = {1};  // "Save"
    zavtest::Click(ui().registerButton);
    EXPECT_EQ(1, fake.CountCalls("ApplyRegistration()"));
    boxes.clear();
    ClickTab(ui().aboutPage);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ui().aboutPage, ui().tabs->value());
    EXPECT_EQ(0, UnitMode(first));
}

// Cancel in the progress window ends a running registration without a
// message and without touching the units.
TEST_F(RegistrationPageTest, CancelInTheProgressWindowStopsTheRegistration) {
    fake.SetRegisterWaitsForCancel(true);
    auto cancel = zavtest::WhenShown(
        [](Fl_Window* w) { return w == ClientUI::Instance().progressWindow; },
        // Pressed before or while Register runs: either way it answers 36.
        [&](Fl_Window*) { zavtest::Click(ClientUI::Instance().progressCancelButton); });
    ui().registerButton->activate();
    ui().registerButton->do_callback();
    EXPECT_TRUE(cancel->done());
    EXPECT_EQ(1, fake.CountCalls("CancelRegistration()"));
    EXPECT_EQ(0, fake.CountCalls("ApplyRegistration()"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(ui().registrationView->HasResult());
}

// The drop-down holds the all-hosts address, then the detected and the
// stored one where they differ from what is listed before them; the text is
// the stored address. Short lists get their entries' height plus 6 pixels.
// A SIGINT while the window waits ends it as closing does: nothing is
// stored, and the request is left for the quit path.
TEST_F(RegistrationPageTest, InterruptEndsTheSyncSettingsWindow) {
    const std::string before = StoredAddress();
    RunSyncSettings([](Fl_Window*) { zavclient::RecordInterruptRequest(); });
    EXPECT_TRUE(zavclient::TakeInterruptRequest());
    EXPECT_EQ(before, StoredAddress());
}

TEST_F(RegistrationPageTest, SyncSettingsDropDownEntries) {
    struct Case {
        const char* current;
        const char* detected;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {kAllHosts, kAllHosts, {kAllHosts}},
        {"192.168.1.255", "192.168.1.255", {kAllHosts, "192.168.1.255"}},
        {"10.0.0.255", "192.168.1.255", {kAllHosts, "192.168.1.255", "10.0.0.255"}},
        {kAllHosts, "192.168.1.255", {kAllHosts, "192.168.1.255"}},
        {"", kAllHosts, {kAllHosts, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " / " + c.detected);
        fake.SetBroadcastAddress(c.current);
        fake.SetDetectedBroadcastAddress(c.detected);
        RunSyncSettings([&](Fl_Window* window) {
            EXPECT_EQ(std::make_tuple(350, 125), std::make_tuple(window->w(), window->h()));
            EXPECT_TRUE(window->modal());
            Flu_Combo_List* combo = ui().broadcastAddressCombo;
            std::vector<std::string> entries;
            for (int i = 0; i < combo->size(); ++i) entries.push_back(combo->text(i));
            EXPECT_EQ(c.entries, entries);
            EXPECT_STREQ(c.current, combo->value());
            if (c.entries.size() == 3) {
                EXPECT_FALSE(zavtest::SaveScreenshot(window, "sync-settings-window").empty());
            }
            ASSERT_LE(combo->EntriesHeight(), 93);
            EXPECT_EQ(combo->EntriesHeight() + 6, combo->pop_height());
            // The drop-down opens 2 pixels taller than its list, and a pick
            // replaces the text.
            combo->Open();
            ASSERT_NE(nullptr, combo->PopupWindow());
            EXPECT_EQ(combo->pop_height() + 2, combo->PopupWindow()->h());
            combo->Pick(0);
            EXPECT_FALSE(combo->IsOpen());
            EXPECT_STREQ(kAllHosts, combo->value());
            zavtest::Click(zavtest::FindButton(window, "Cancel"));
        });
    }
}

// "Save" takes only four parts of 0 to 255; anything else keeps the window
// open with the error and stores nothing. An accepted text goes to the
// tracker interface and the settings.
TEST_F(RegistrationPageTest, SyncSettingsSaveChecksTheAddress) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"192.168.1.255", true}, {"0.0.0.0", true},     {kAllHosts, true}, {"256.1.1.1", false},
        {"1.2.3.300", false},    {"-1.0.0.255", false}, {"10.0.0", false}, {"10.0.0.255 ", false},
        {"a.b.c.d", false},      {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fake.SetBroadcastAddress("10.0.0.1");
        zavclient::ClientSettings::Instance().SetBroadcastAddress(kStoredBefore);
        fake.ClearCalls();
        boxes.clear();
        RunSyncSettings([&](Fl_Window* window) {
            ui().broadcastAddressCombo->value(c.text);
            zavtest::Click(zavtest::FindButton(window, "Save"));
            if (c.accepted) {
                EXPECT_FALSE(window->shown());
                return;
            }
            EXPECT_TRUE(window->shown());
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ("Error", boxes[0].title);
            EXPECT_EQ("Please enter a valid broadcasting IP address", boxes[0].text);
            zavtest::Click(zavtest::FindButton(window, "Cancel"));
        });
        if (c.accepted) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(fake.HasCall(std::string("SetBroadcastAddress(") + c.text + ")"));
            EXPECT_EQ(c.text, fake.GetBroadcastAddress());
            EXPECT_EQ(c.text, StoredAddress());
        } else {
            EXPECT_EQ(0, fake.CountCalls("SetBroadcastAddress("));
            EXPECT_EQ("10.0.0.1", fake.GetBroadcastAddress());
            EXPECT_EQ(kStoredBefore, StoredAddress());
        }
    }
}

// "Default" puts the detected address in the field and stores nothing;
// only "Save" does.
TEST_F(RegistrationPageTest, SyncSettingsDefaultStoresNothingUntilSave) {
    fake.SetBroadcastAddress("10.0.0.255");
    fake.SetDetectedBroadcastAddress("192.168.7.255");
    zavclient::ClientSettings::Instance().SetBroadcastAddress(kStoredBefore);
    for (const char* closing : {"Cancel", "Save"}) {
        SCOPED_TRACE(closing);
        fake.ClearCalls();
        RunSyncSettings([&](Fl_Window* window) {
            zavtest::Click(zavtest::FindButton(window, "Default"));
            EXPECT_STREQ("192.168.7.255", ui().broadcastAddressCombo->value());
            EXPECT_EQ(0, fake.CountCalls("SetBroadcastAddress("));
            EXPECT_EQ(kStoredBefore, StoredAddress());
            zavtest::Click(zavtest::FindButton(window, closing));
        });
    }
    EXPECT_EQ("192.168.7.255", fake.GetBroadcastAddress());
    EXPECT_EQ("192.168.7.255", StoredAddress());
}

// The page with two units: the synchronisation panel shown by the idle
// tick, the texts of a recording, and each pair's points and count drawn.
TEST_F(RegistrationPageTest, ScreenshotWithRecordedData) {
    fake.SetSynchronization(2, 0.0002f);
    fake.SetBroadcastAddress("192.168.1.255");
    fake.SetRegistrationPoints(0, Cloud(-0.35f, 0.1f, 1.2f));
    fake.SetRegistrationPoints(1, Cloud(0.35f, -0.1f, 1.2f));
    fake.SetRegistrationCount(first, 0, 121);
    fake.SetRegistrationCount(first, 1, 96);
    SetRegistrationStatus(188, 0.0);
    OnIdle(window.get());
    ASSERT_TRUE(ui().syncPanel->visible());
    EXPECT_TRUE(ui().syncPanel->active());
    EXPECT_TRUE(ui().syncSettingsButton->active());
    EXPECT_STREQ("OK", ui().syncStatusText->label());
    EXPECT_STREQ("Usable data points: 188", ui().usablePointsText->label());

    const std::string path = zavtest::SaveScreenshot(window.get(), "multi-zav-setup-page");
    ASSERT_FALSE(path.empty());
    const std::vector<unsigned char> rgb = zavtest::ReadWindowPixels(window.get());
    // Pair 0's points and count are pure red, pair 1's pure blue.
    const auto count = [&](auto test) {
        int n = 0;
        for (std::size_t p = 0; p + 2 < rgb.size(); p += 3)
            if (test(rgb[p], rgb[p + 1], rgb[p + 2])) ++n;
        return n;
    };
    EXPECT_GT(count([](int r, int g, int b) { return r > 180 && g < 70 && b < 70; }), 20);
    EXPECT_GT(count([](int r, int g, int b) { return b > 180 && r < 70 && g < 70; }), 20);
}

}  // namespace
