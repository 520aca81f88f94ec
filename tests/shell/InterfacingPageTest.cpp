// The Interfacing page: the checks its three "Start" buttons make before
// they start an output, starting and stopping each output from the page, the
// main window's refresh of the page's widgets from the outputs' state, and
// the values coming back when the window is built again.

#include "MainWindowFixture.h"

#include <FL/Fl_Output.H>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "outputs/DTrackOutput.h"
#include "outputs/LoopbackReceiver.h"
#include "outputs/TrackLogOutput.h"
#include "outputs/TrackLogOutputOptions.h"
#include "outputs/VRPNList.h"
#include "outputs/VRPNOutput.h"
#include "outputs/VRPNTestClient.h"
#include "protocol/TrackerData.h"
#include "shell/MainWindowController.h"

namespace {

const char* const kClientAddressMessage =
    "Please enter a valid client address before enabling DTrack output or leave the field empty";
const char* const kMulticastMessage =
    "Please enter a valid multicast address before enabling DTrack or leave the field empty";
const char* const kNothingOpenedMessage =
    "Please enter a valid client address before enabling DTrack output";

class InterfacingPageTest : public mainwintest::MainWindowFixture {
protected:
    void SetUp() override {
        ResetOutputs();
        // The page's VRPN "Start" takes any free port, never the product's.
        setenv("ZAV_CLIENT_VRPN_PORT", "0", 1);
        std::string pattern = "/tmp/zav-ifpage-" + zavtest::RunTag() + "XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        folder = pattern;
        MainWindowFixture::SetUp();
    }
    void TearDown() override {
        ResetOutputs();
        unsetenv("ZAV_CLIENT_VRPN_PORT");
        MainWindowFixture::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The outputs are the product's singletons: every test starts from the
    // same stopped, empty state.
    static void ResetOutputs() {
        VRPNOutput& vrpn = VRPNOutput::Instance();
        vrpn.Stop();
        vrpn.SetInterface("127.0.0.1");
        vrpn.SetConfigFile("");
        vrpn.SetConfigFileEnabled(false);
        vrpn.SetReachBatonsEnabled(false);
        vrpn.SetReachBatonsMerged(false);
        ResetDTrackOutput();
        TrackLogOutput& log = TrackLogOutput::Instance();
        log.Stop();
        log.SetFile("");
        log.SetTimestampFile(false);
        log.SetRelativeTimestamp(false);
        log.SetValueSeparator(",");
        log.SetDecimalSeparator(".");
        log.SetFramesToLog(0);
    }

    // Types `text` into a field as the user does: every edit reaches the
    // field's callback.
    static void Type(Fl_Input* input, const std::string& text) {
        input->value(text.c_str());
        input->do_callback();
    }
    static void Press(Fl_Button* button) { button->do_callback(); }
    static std::string Label(Fl_Widget* widget) {
        return widget->label() != nullptr ? widget->label() : "";
    }

    std::string folder;
};

// Each "Start" of the DTrack output with the page's fields as typed: the
// refusals name the first unusable field and leave the output stopped.
TEST_F(InterfacingPageTest, DTrackStartChecksTheAddresses) {
    zavtest::LoopbackReceiver receiver;
    const int port = receiver.Port();
    struct Case {
        std::vector<std::string> clients;
        std::string group;
        const char* message;  // null: the output starts
    };
    const std::vector<Case> cases = {
        {{"", "", ""}, "", kNothingOpenedMessage},
        {{"127.0.0.1", "", ""}, "239.255.0.1", nullptr},
        {{"", "", ""}, "239.255.0.1", nullptr},
        {{"127.0.0.1", "", ""}, "240.0.0.1", kMulticastMessage},
        {{"127.0.0.1", "", ""}, "223.1.1.1", kMulticastMessage},
        {{"127.0.0.1", "", ""}, "300.1.1.1", kMulticastMessage},
        {{"300.1.1.1", "", ""}, "", kClientAddressMessage},
        {{"127.0.0.1", "1.2.3", "127.0.0.1"}, "", kClientAddressMessage},
        {{"", "", "127.0.0.1"}, "", nullptr},
    };
    ClientUI& u = ui();
    for (const Case& c : cases) {
        const std::string what =
            c.clients[0] + "|" + c.clients[1] + "|" + c.clients[2] + "|" + c.group;
        boxes.clear();
        for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
            Type(u.DTrackAddressInput(i), c.clients[i]);
            u.DTrackPortInput(i)->value(port);
            u.DTrackPortInput(i)->do_callback();
        }
        Type(u.dtrackMulticastInput, c.group);
        u.dtrackMulticastPortInput->value(port);
        u.dtrackMulticastPortInput->do_callback();
        Press(u.dtrackStartButton);
        DTrackOutput& dtrack = DTrackOutput::Instance();
        if (c.message == nullptr) {
            EXPECT_TRUE(boxes.empty()) << what;
            EXPECT_TRUE(dtrack.IsRunning()) << what;
            EXPECT_EQ("Stop", Label(u.dtrackStartButton)) << what;
            for (int i = 0; i < DTrackOutput::kDestinations; ++i)
                EXPECT_EQ(c.clients[i], dtrack.GetAddress(i)) << what;
            EXPECT_EQ(c.group, dtrack.GetMulticastAddress()) << what;
            EXPECT_EQ(port, dtrack.GetPort(0)) << what;
            // The same button stops it.
            Press(u.dtrackStartButton);
            EXPECT_FALSE(dtrack.IsRunning()) << what;
            EXPECT_EQ("Start", Label(u.dtrackStartButton)) << what;
        } else {
            EXPECT_EQ(std::vector<std::string>{std::string("DTrack: ") + c.message}, BoxTexts())
                << what;
            EXPECT_FALSE(dtrack.IsRunning()) << what;
            EXPECT_EQ("Start", Label(u.dtrackStartButton)) << what;
        }
    }
}

// An edit takes effect only once the field holds an address or nothing: a
// half-typed or out-of-range address leaves the stored one in force.
TEST_F(InterfacingPageTest, DTrackEditsStoreOnlyUsableAddresses) {
    ClientUI& u = ui();
    DTrackOutput& dtrack = DTrackOutput::Instance();
    Type(u.dtrackAddressInput1, "10.0.0.7");
    Type(u.dtrackAddressInput1, "10.0.0.");
    EXPECT_EQ("10.0.0.7", dtrack.GetAddress(1));
    Type(u.dtrackAddressInput1, "10.0.0.300");
    EXPECT_EQ("10.0.0.7", dtrack.GetAddress(1));
    Type(u.dtrackAddressInput1, "");
    EXPECT_EQ("", dtrack.GetAddress(1));

    Type(u.dtrackMulticastInput, "239.255.0.1");
    Type(u.dtrackMulticastInput, "240.0.0.1");
    EXPECT_EQ("239.255.0.1", dtrack.GetMulticastAddress());
    Type(u.dtrackMulticastInput, "224.0.0.300");
    EXPECT_EQ("239.255.0.1", dtrack.GetMulticastAddress());
    Type(u.dtrackMulticastInput, "");
    EXPECT_EQ("", dtrack.GetMulticastAddress());

    // A port is a whole number: one with a fraction is not stored.
    u.dtrackPortInput2->value(6001);
    u.dtrackPortInput2->do_callback();
    u.dtrackPortInput2->value(6002.7);
    u.dtrackPortInput2->do_callback();
    EXPECT_EQ(6001, dtrack.GetPort(2));
}

const char* const kNoCharacterMessage =
    "Please enter a value separator that is a valid UTF-8 character";
const char* const kRowBreakMessage =
    "Please enter a value separator other than a line end or a double quote";

TEST_F(InterfacingPageTest, LogStartChecksTheSeparators) {
    struct Case {
        const char* value;
        const char* decimal;
        const char* message;  // null: accepted
    };
    const Case cases[] = {
        {"", ".", "Please enter a value separator character"},
        {";;", ".", "Please enter a single value separator character"},
        {",", "", "Please enter a decimal separator character"},
        {";", ",.", "Please enter a single decimal separator character"},
        {";", ";", "Please enter a distinct character for each separator"},
        {";", ",", nullptr},
        {",", ".", nullptr},
        // Characters, not bytes, are counted: the log writes a value
        // separator of any one character, a decimal separator of one ASCII
        // character.
        {"\xC3\xA9", ".", nullptr},
        {"\xC3\xA9\xC3\xA9", ".", "Please enter a single value separator character"},
        {";", "\xC3\xA9", "Please enter an ASCII character (such as . or ,) as decimal separator"},
        {";", "\xC3\xA9\xC3\xA9", "Please enter a single decimal separator character"},
        // Bytes that form no character are refused, from the field as from
        // the settings file: the log would not be UTF-8 text.
        {"\xFF", ".", kNoCharacterMessage},
        {"\xE2\x82", ".", kNoCharacterMessage},
        {"\xC0\xAF", ".", kNoCharacterMessage},
        {"\xED\xA0\x80", ".", kNoCharacterMessage},
        {"\x80", ".", kNoCharacterMessage},
        {"\xF0\x9F\x98\x80", ".", nullptr},
        {";", "\xFF", "Please enter an ASCII character (such as . or ,) as decimal separator"},
        // A line end or a double quote breaks the log's rows.
        {"\n", ".", kRowBreakMessage},
        {"\r", ".", kRowBreakMessage},
        {"\"", ".", kRowBreakMessage},
        {";", "\n", "Please enter a decimal separator other than a line end or a double quote"},
        {";", "\"", "Please enter a decimal separator other than a line end or a double quote"},
        // A character that a number of the log holds makes its rows ambiguous
        // (positions are negative: "-" would split every row).
        {"-", ".",
         "Please enter a value separator other than a digit, a sign (+ or -), e, E or a letter of "
         "nan or inf"},
        {"5", ".",
         "Please enter a value separator other than a digit, a sign (+ or -), e, E or a letter of "
         "nan or inf"},
        {";", "1",
         "Please enter a decimal separator other than a digit, a sign (+ or -), e, E or a letter "
         "of nan or inf"},
    };
    ClientUI& u = ui();
    TrackLogOutput& log = TrackLogOutput::Instance();
    log.SetFile(folder + "/run.csv");
    for (const Case& c : cases) {
        const std::string what = std::string(c.value) + "|" + c.decimal;
        boxes.clear();
        u.valueSeparatorInput->value(c.value);
        u.decimalSeparatorInput->value(c.decimal);
        // "Keep both files" when the previous case's log is there.
        answers = {1};
        Press(u.logStartButton);
        if (c.message != nullptr) {
            EXPECT_EQ(std::vector<std::string>{std::string("Logging: ") + c.message}, BoxTexts())
                << what;
            EXPECT_FALSE(log.IsRunning()) << what;
            continue;
        }
        ASSERT_TRUE(log.IsRunning()) << what;
        EXPECT_EQ(c.value, log.GetValueSeparator()) << what;
        EXPECT_EQ(c.decimal, log.GetDecimalSeparator()) << what;
        RefreshMainWindow();
        EXPECT_EQ("Stop", Label(u.logStartButton)) << what;
        answers.clear();
        Press(u.logStartButton);
        EXPECT_FALSE(log.IsRunning()) << what;
        EXPECT_EQ("Start", Label(u.logStartButton)) << what;
    }
}

// A value separator outside ASCII goes into the log as typed (UTF-8).
TEST_F(InterfacingPageTest, NonAsciiValueSeparatorIsWrittenAsTyped) {
    ClientUI& u = ui();
    TrackLogOutput& log = TrackLogOutput::Instance();
    const std::string file = folder + "/accent.csv";
    log.SetFile(file);
    u.valueSeparatorInput->value("\xC3\xA9");
    u.decimalSeparatorInput->value(",");
    Press(u.logStartButton);
    ASSERT_TRUE(log.IsRunning()) << ::testing::PrintToString(BoxTexts());
    TrackerData frame;
    frame.timestamp = 12.5;
    log.WriteFrame(frame);
    log.Stop();
    const std::string text = zavtest::ReadFile(file);
    EXPECT_NE(std::string::npos, text.find("\n0\xC3\xA9"
                                           "12,5"))
        << text;
}

// The press that would stop the log checks the separators as well; a
// refusal leaves the log running.
TEST_F(InterfacingPageTest, RefusedStopKeepsLogging) {
    ClientUI& u = ui();
    TrackLogOutput& log = TrackLogOutput::Instance();
    log.SetFile(folder + "/run.csv");
    Press(u.logStartButton);
    ASSERT_TRUE(log.IsRunning());
    u.valueSeparatorInput->value("");
    boxes.clear();
    Press(u.logStartButton);
    EXPECT_EQ(std::vector<std::string>{"Logging: Please enter a value separator character"},
              BoxTexts());
    EXPECT_TRUE(log.IsRunning());
    log.Stop();
}

TEST_F(InterfacingPageTest, LogThatCannotBeCreatedIsReported) {
    ClientUI& u = ui();
    const std::string file = folder + "/missing/run.csv";
    TrackLogOutput::Instance().SetFile(file);
    RefreshMainWindow();
    ASSERT_EQ(file, u.logFileOutput->value());
    Press(u.logStartButton);
    EXPECT_EQ(std::vector<std::string>{"Logging: Cannot open " + file + "."}, BoxTexts());
    EXPECT_FALSE(TrackLogOutput::Instance().IsRunning());
}

TEST_F(InterfacingPageTest, VRPNStartsAndStopsFromThePage) {
    ClientUI& u = ui();
    VRPNOutput& vrpn = VRPNOutput::Instance();
    u.reachBatonsCheck->value(1);
    u.reachBatonsCheck->do_callback();
    EXPECT_TRUE(vrpn.GetReachBatonsEnabled());
    Press(u.vrpnStartButton);
    ASSERT_TRUE(vrpn.IsRunning());
    EXPECT_EQ("Stop", Label(u.vrpnStartButton));

    // A client that connects is listed on the refresh.
    zavtest::VRPNTestClient client(zavtest::VRPNTestClient::Connect(vrpn.GetPort()));
    ASSERT_GE(client.Socket(), 0);
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(zavtest::RunUntil([] { return !VRPNOutput::Instance().GetClients().empty(); }));
    RefreshMainWindow();
    ASSERT_EQ(1, u.vrpnClientList->size());
    EXPECT_STREQ("127.0.0.1", u.vrpnClientList->text(1));
    // Running: the settings that count only at a start are locked, and the
    // status line counts the Reach Batons.
    EXPECT_FALSE(u.reachBatonsCheck->active());
    EXPECT_FALSE(u.mergeStreamsCheck->active());
    EXPECT_FALSE(u.vrpnCustomConfigCheck->active());
    EXPECT_FALSE(u.vrpnConfigInput->active());
    EXPECT_FALSE(u.vrpnConfigBrowseButton->active());
    EXPECT_EQ("Connected to 0 Reach Batons", Label(u.reachBatonCountText));

    Press(u.vrpnStartButton);
    EXPECT_FALSE(vrpn.IsRunning());
    EXPECT_EQ("Start", Label(u.vrpnStartButton));
    RefreshMainWindow();
    EXPECT_EQ(0, u.vrpnClientList->size());
    EXPECT_EQ("", Label(u.reachBatonCountText));
    EXPECT_TRUE(u.reachBatonsCheck->active());
    EXPECT_TRUE(u.vrpnCustomConfigCheck->active());
    EXPECT_FALSE(u.vrpnConfigInput->active());
}

TEST_F(InterfacingPageTest, VRPNStartThatFailsStaysStopped) {
    const int busy = zavtest::ListenOn("127.0.0.1", 0);
    ASSERT_GE(busy, 0);
    setenv("ZAV_CLIENT_VRPN_PORT", std::to_string(zavtest::PortOf(busy)).c_str(), 1);
    ClientUI& u = ui();
    Press(u.vrpnStartButton);
    close(busy);
    EXPECT_FALSE(VRPNOutput::Instance().IsRunning());
    EXPECT_EQ("Start", Label(u.vrpnStartButton));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("VRPN initialization error", boxes[0].title);

    // The custom configuration is refused the same way; while it is ticked
    // the file fields are open and the Reach Baton checks closed.
    boxes.clear();
    setenv("ZAV_CLIENT_VRPN_PORT", "0", 1);
    VRPNOutput::Instance().SetConfigFile(folder + "/devices.cfg");  // as the chooser stores it
    u.vrpnCustomConfigCheck->value(1);
    u.vrpnCustomConfigCheck->do_callback();
    RefreshMainWindow();
    EXPECT_EQ(folder + "/devices.cfg", u.vrpnConfigInput->value());
    EXPECT_TRUE(u.vrpnConfigInput->active());
    EXPECT_TRUE(u.vrpnConfigBrowseButton->active());
    EXPECT_FALSE(u.reachBatonsCheck->active());
    EXPECT_FALSE(u.mergeStreamsCheck->active());
    Press(u.vrpnStartButton);
    EXPECT_FALSE(VRPNOutput::Instance().IsRunning());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("VRPN initialization error", boxes[0].title);
}

// "Start" uses the configuration file the field shows, also one typed into
// it rather than chosen with "...": a typed path that names no file is
// refused like a chosen one, and emptying the field drops the file.
TEST_F(InterfacingPageTest, VRPNStartUsesTheConfigurationFileTheFieldShows) {
    ClientUI& u = ui();
    VRPNOutput& vrpn = VRPNOutput::Instance();
    u.vrpnCustomConfigCheck->value(1);
    u.vrpnCustomConfigCheck->do_callback();
    RefreshMainWindow();
    const std::string typed = folder + "/typed.cfg";
    Type(u.vrpnConfigInput, typed);
    Press(u.vrpnStartButton);
    EXPECT_EQ(typed, vrpn.GetConfigFile());
    EXPECT_FALSE(vrpn.IsRunning());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("VRPN initialization error", boxes[0].title);

    boxes.clear();
    Type(u.vrpnConfigInput, "");
    Press(u.vrpnStartButton);
    EXPECT_EQ("", vrpn.GetConfigFile());
    EXPECT_TRUE(vrpn.IsRunning()) << ::testing::PrintToString(BoxTexts());
    Press(u.vrpnStartButton);
}

// Steps of the refresh for DTrack and the log: running outputs lock their
// fields and label their buttons "Stop".
TEST_F(InterfacingPageTest, RefreshFollowsRunningOutputs) {
    ClientUI& u = ui();
    zavtest::LoopbackReceiver receiver;
    DTrackOutput& dtrack = DTrackOutput::Instance();
    dtrack.SetAddress(0, "127.0.0.1");
    dtrack.SetPort(0, receiver.Port());
    ASSERT_TRUE(dtrack.Start());
    TrackLogOutput& log = TrackLogOutput::Instance();
    log.SetFile(folder + "/run.csv");
    ASSERT_EQ(1, log.Start());
    RefreshMainWindow();

    std::vector<Fl_Widget*> dtrackFields = {u.dtrackMulticastInput, u.dtrackMulticastPortInput};
    for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
        dtrackFields.push_back(u.DTrackAddressInput(i));
        dtrackFields.push_back(u.DTrackPortInput(i));
    }
    const std::vector<Fl_Widget*> logFields = {
        u.logFileOutput,  u.logFileBrowseButton, u.relativeTimestampCheck, u.timestampFileCheck,
        u.logOptionsList, u.valueSeparatorInput, u.decimalSeparatorInput,  u.framesToLogInput};
    EXPECT_EQ("127.0.0.1", std::string(u.dtrackAddressInput0->value()));
    EXPECT_EQ(receiver.Port(), static_cast<int>(u.dtrackPortInput0->value()));
    for (Fl_Widget* field : dtrackFields) EXPECT_FALSE(field->active());
    for (Fl_Widget* field : logFields) EXPECT_FALSE(field->active());
    EXPECT_EQ("Stop", Label(u.dtrackStartButton));
    EXPECT_EQ("Stop", Label(u.logStartButton));

    dtrack.Stop();
    log.Stop();
    RefreshMainWindow();
    for (Fl_Widget* field : dtrackFields) EXPECT_TRUE(field->active());
    for (Fl_Widget* field : logFields) EXPECT_TRUE(field->active());
    EXPECT_EQ("Start", Label(u.dtrackStartButton));
    EXPECT_EQ("Start", Label(u.logStartButton));
}

// What the page's widgets wrote into the outputs comes back into the
// widgets of a window built again (the settings file is written from the
// outputs at shut-down).
TEST_F(InterfacingPageTest, ValuesSurviveARebuildOfTheWindow) {
    {
        ClientUI& u = ui();
        Type(u.dtrackAddressInput2, "192.168.1.20");
        u.dtrackPortInput2->value(5005);
        u.dtrackPortInput2->do_callback();
        Type(u.dtrackMulticastInput, "239.255.0.1");
        u.dtrackMulticastPortInput->value(5010);
        u.dtrackMulticastPortInput->do_callback();
        for (Fl_Check_Button* check :
             {u.mergeStreamsCheck, u.timestampFileCheck, u.relativeTimestampCheck}) {
            check->value(1);
            check->do_callback();
        }
        u.framesToLogInput->value(250);
        u.framesToLogInput->do_callback();
        u.logFileOutput->value("/data/run.csv");
        u.logFileOutput->do_callback();
    }
    window.reset();
    ui().ForgetMainWindow();
    window.reset(ui().BuildMainWindow());
    ClientUI& u = ui();
    EXPECT_STREQ("", u.dtrackAddressInput2->value());
    RefreshMainWindow();
    EXPECT_STREQ("192.168.1.20", u.dtrackAddressInput2->value());
    EXPECT_EQ(5005, static_cast<int>(u.dtrackPortInput2->value()));
    EXPECT_STREQ("239.255.0.1", u.dtrackMulticastInput->value());
    EXPECT_EQ(5010, static_cast<int>(u.dtrackMulticastPortInput->value()));
    EXPECT_EQ(1, u.mergeStreamsCheck->value());
    EXPECT_EQ(0, u.reachBatonsCheck->value());
    EXPECT_EQ(1, u.timestampFileCheck->value());
    EXPECT_EQ(1, u.relativeTimestampCheck->value());
    EXPECT_EQ(250, static_cast<int>(u.framesToLogInput->value()));
    EXPECT_STREQ("/data/run.csv", u.logFileOutput->value());
}

// A picture of the page with VRPN serving one client, DTrack and the log
// running, for a look by eye.
TEST_F(InterfacingPageTest, ScreenshotWithAConnectedClient) {
    ClientUI& u = ui();
    zavtest::LoopbackReceiver receiver;
    Type(u.dtrackAddressInput0, "127.0.0.1");
    u.dtrackPortInput0->value(receiver.Port());
    u.dtrackPortInput0->do_callback();
    Press(u.dtrackStartButton);
    u.reachBatonsCheck->value(1);
    u.reachBatonsCheck->do_callback();
    Press(u.vrpnStartButton);
    ASSERT_TRUE(VRPNOutput::Instance().IsRunning());
    zavtest::VRPNTestClient client(
        zavtest::VRPNTestClient::Connect(VRPNOutput::Instance().GetPort()));
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(zavtest::RunUntil([] { return !VRPNOutput::Instance().GetClients().empty(); }));
    TrackLogOutput::Instance().SetFile(folder + "/run.csv");
    Press(u.logStartButton);
    ASSERT_TRUE(TrackLogOutput::Instance().IsRunning());

    // A connected unit, so that the pages are active as the user sees them.
    fake.AddUnit({});
    fake.Start();
    ShowWindow();
    ASSERT_TRUE(u.ShowPage(u.interfacingPage));
    RefreshMainWindow();
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "interfacing-page").empty());
}

// The page's three buttons and the main window's refresh on the main thread
// while frames reach the outputs every 2 ms on another, as from the pool.
// Run under ThreadSanitizer by CI (the name says Concurrent).
class InterfacingPageConcurrentTest : public InterfacingPageTest {};

TrackerData TwoTargetFrame(double timestamp) {
    TrackerData frame;
    frame.timestamp = timestamp;
    for (int t = 0; t < 2; ++t) {
        DevicePose target;
        target.name = "T" + std::to_string(t);
        target.id = t + 1;
        target.transformation_matrix(0, 3) = 0.1f * static_cast<float>(t);
        frame.target_poses.push_back(target);
    }
    return frame;
}

TEST_F(InterfacingPageConcurrentTest, StartAndStopFromThePageWhileFramesArrive) {
    ClientUI& u = ui();
    zavtest::LoopbackReceiver receiver;
    Type(u.dtrackAddressInput0, "127.0.0.1");
    u.dtrackPortInput0->value(receiver.Port());
    u.dtrackPortInput0->do_callback();
    TrackLogOutput::Instance().SetFile(folder + "/run.csv");

    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread source([&] {
        double t = 0.0;
        while (!stop) {
            const TrackerData frame = TwoTargetFrame(t);
            VRPNOutput::Instance().Update(frame);
            DTrackOutput::Instance().SendFrame(frame);
            TrackLogOutput::Instance().WriteFrame(frame);
            t += 0.002;
            ++frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each cycle starts the three outputs, lets frames through, refreshes
    // the page and stops them again; the log's restart keeps both files.
    for (int cycle = 0; cycle < 8; ++cycle) {
        answers = {1};
        Press(u.vrpnStartButton);
        Press(u.dtrackStartButton);
        Press(u.logStartButton);
        EXPECT_TRUE(VRPNOutput::Instance().IsRunning()) << cycle;
        EXPECT_TRUE(DTrackOutput::Instance().IsRunning()) << cycle;
        EXPECT_TRUE(TrackLogOutput::Instance().IsRunning()) << cycle;
        const long seen = frames;
        EXPECT_TRUE(zavtest::RunUntil([&] { return frames >= seen + 3; })) << cycle;
        RefreshMainWindow();
        EXPECT_EQ("Stop", Label(u.logStartButton)) << cycle;
        answers.clear();
        Press(u.vrpnStartButton);
        Press(u.dtrackStartButton);
        Press(u.logStartButton);
        RefreshMainWindow();
        EXPECT_EQ("Start", Label(u.vrpnStartButton)) << cycle;
        EXPECT_EQ("Start", Label(u.dtrackStartButton)) << cycle;
        EXPECT_EQ("Start", Label(u.logStartButton)) << cycle;
    }
    stop = true;
    source.join();
    // The only boxes: the log's "File saved" report per cycle and, from the
    // second start on, its question about the existing file.
    int saved = 0;
    for (const auto& box : boxes) {
        EXPECT_TRUE(box.title == "File saved" || box.title == "File exists") << box.title;
        if (box.title == "File saved") ++saved;
    }
    EXPECT_EQ(8, saved);
}

}  // namespace
