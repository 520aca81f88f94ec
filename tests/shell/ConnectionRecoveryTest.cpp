// Finding units by name, the automatic connection at start, "Connect to
// other units", the set-up after a connection and the recovery paths, on the
// fake tracker interface.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ConnectionTestFixture.h"
#include "shell/ClientUI.h"

namespace {

zavtest::ConnectScript UnitWithStatus(int systemCheck) {
    zavtest::ConnectScript script;
    script.unit.systemCheck = systemCheck;
    return script;
}

zavtest::ConnectScript Failure(int error) {
    zavtest::ConnectScript script;
    script.error = error;
    return script;
}

}  // namespace

// ---- ConnectByName

TEST_F(ConnectionTest, ConnectByNameTakesTheLastUnitOfThatName) {
    fake.AddDiscoveredUnit("Lab", "10.0.0.1");
    fake.AddDiscoveredUnit("Other", "10.0.0.2");
    fake.AddDiscoveredUnit("Lab", "10.0.0.3");
    fake.AddDiscoveredUnit("lab", "10.0.0.4");

    ConnectByName("Lab");

    EXPECT_TRUE(fake.HasCall("Connect(10.0.0.3)"));
    EXPECT_EQ(1, fake.CountCalls("Connect("));
    EXPECT_EQ(1u, fake.GetNumUnits());
    EXPECT_EQ(std::vector<int>{5}, ui.discoverySeconds);
    ASSERT_FALSE(ui.progress.empty());
    EXPECT_EQ("open+cancel:Searching \"Lab\"", ui.progress.front());
}

TEST_F(ConnectionTest, ConnectByNameWithoutMatchOrServiceConnectsNothingAndSaysNothing) {
    fake.AddDiscoveredUnit("Other", "10.0.0.2");
    ConnectByName("Lab");
    ConnectByName("");
    EXPECT_EQ(0, fake.CountCalls("Connect("));
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ConnectionTest, ConnectByNameReportsADiscoveryError) {
    fake.AddDiscoveredUnit("Lab", "10.0.0.1");
    fake.SetDiscoveryError(3);
    ConnectByName("Lab");
    EXPECT_EQ(0, fake.CountCalls("Connect("));
    ASSERT_EQ(1u, ui.messages.size());
    EXPECT_EQ("Service discovery error", ui.messages[0].title);
    EXPECT_EQ("Unable to query ZAV tracking devices", ui.messages[0].text);
}

// ---- Automatic connection at start

TEST(ConnectRememberedUnitsTest, AutoConnectLists) {
    using Pairs = std::map<int, std::pair<std::string, std::string>>;
    const struct {
        const char* label;
        std::optional<int> autoConnect;
        Pairs remembered;
        std::vector<std::string> expectConnected;
    } cases[] = {
        {"two of three",
         2,
         {{0, {"A", "10.0.0.1"}}, {1, {"B", "10.0.0.2"}}, {2, {"C", "10.0.0.3"}}},
         {"10.0.0.1", "10.0.0.2"}},
        {"a missing address ends the list",
         2,
         {{0, {"A", "10.0.0.1"}}, {1, {"B", ""}}, {2, {"C", "10.0.0.3"}}},
         {"10.0.0.1"}},
        {"more than remembered",
         5,
         {{0, {"A", "10.0.0.1"}}, {1, {"B", "10.0.0.2"}}},
         {"10.0.0.1", "10.0.0.2"}},
        {"zero connects none", 0, {{0, {"A", "10.0.0.1"}}}, {}},
        {"missing connects none", std::nullopt, {{0, {"A", "10.0.0.1"}}}, {}},
        {"negative connects none", -1, {{0, {"A", "10.0.0.1"}}}, {}},
        // Discovery gives the later unit of a name: both entries lead to it.
        {"one unit named twice connects once",
         2,
         {{0, {"ZAV", "local"}}, {1, {"ZAV", "unit2"}}},
         {"unit2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zavtest::FakeZAVInterface fake;
        zavtest::ScopedZAVInterface installed(&fake);
        zavtest::RecordingConnectionServices ui;
        zavtest::ScopedConnectionServices uiInstalled(&ui);
        ResetUnitSelection();
        ResetConnectionFlags();
        ui.autoConnect = c.autoConnect;
        ui.remembered = c.remembered;
        ui.usedReferenceDevice = 0;
        for (const auto& unit : c.remembered) {
            fake.AddDiscoveredUnit(unit.second.first, unit.second.second);
        }

        ConnectRememberedUnits();

        std::vector<std::string> connected;
        for (std::uint32_t id : fake.GetUnitIds()) {
            std::string address;
            fake.GetUnitAddress(id, address);
            connected.push_back(address);
        }
        EXPECT_EQ(c.expectConnected, connected);
        // The set-up follows only when a unit was connected.
        EXPECT_EQ(connected.empty() ? 0 : 1, fake.CountCalls("Start("));
    }
    ResetUnitSelection();
}

// A settings file that names the one unit twice (hand-edited, or older):
// the unit is connected once, the entry that cannot be used is named on
// standard error and taken out of what is saved, the entries after it move
// up and the automatic connection counts what is left of its entries.
TEST(ConnectRememberedUnitsTest, AUnitNamedAgainIsNamedAndNotWrittenBack) {
    using Pairs = std::map<int, std::pair<std::string, std::string>>;
    IsolatedConnectionCase run;
    zavtest::FakeZAVInterface& fake = run.fake;
    zavtest::RecordingConnectionServices& ui = run.ui;
    ui.autoConnect = 3;
    ui.remembered = {{0, {"ZAV", "local"}},
                     {1, {"ZAV", "unit2"}},
                     {2, {"Lab", "10.0.0.1"}},
                     {3, {"Lab", "10.0.0.9"}}};
    ui.usedReferenceDevice = 0;
    fake.AddDiscoveredUnit("ZAV", "local");
    fake.AddDiscoveredUnit("Lab", "10.0.0.1");

    testing::internal::CaptureStderr();
    ConnectRememberedUnits();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(1, fake.CountCalls("Connect(local)"));
    EXPECT_EQ(1, fake.CountCalls("Connect(10.0.0.1)"));
    EXPECT_EQ(2u, fake.GetNumUnits());
    EXPECT_EQ((Pairs{{0, {"ZAV", "local"}}, {1, {"Lab", "10.0.0.1"}}}), ui.remembered);
    EXPECT_EQ(2, ui.autoConnect.value_or(-1));
    EXPECT_NE(said.find("Settings: LastConnectedUnitName1 \"ZAV\" (LastConnectedUnitIP1 "
                        "\"unit2\") names the unit of LastConnectedUnitName0 again and is not "
                        "used."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("LastConnectedUnitName3 \"Lab\""), std::string::npos) << said;
    ResetUnitSelection();
}

// The local unit remembered under a name other than its own, or a unit
// remembered again at an address of an earlier entry: discovery finds the
// local unit only as "ZAV", so such an entry would cost a search at every
// start and find nothing. It is named, searched for no more and not
// written back.
TEST(ConnectRememberedUnitsTest, TheLocalUnitUnderAnotherNameIsNamedAndNotSearchedFor) {
    using Pairs = std::map<int, std::pair<std::string, std::string>>;
    IsolatedConnectionCase run;
    zavtest::FakeZAVInterface& fake = run.fake;
    zavtest::RecordingConnectionServices& ui = run.ui;
    ui.autoConnect = 3;
    ui.remembered = {{0, {"Bench", "local"}}, {1, {"Lab", "10.0.0.1"}}, {2, {"Lab2", "10.0.0.1"}}};
    ui.usedReferenceDevice = 0;
    fake.AddDiscoveredUnit("ZAV", "local");
    fake.AddDiscoveredUnit("Lab", "10.0.0.1");

    testing::internal::CaptureStderr();
    ConnectRememberedUnits();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(std::vector<int>{5}, ui.discoverySeconds);
    EXPECT_EQ(1, fake.CountCalls("Connect(10.0.0.1)"));
    EXPECT_EQ(0, fake.CountCalls("Connect(local)"));
    EXPECT_EQ((Pairs{{0, {"Lab", "10.0.0.1"}}}), ui.remembered);
    EXPECT_EQ(1, ui.autoConnect.value_or(-1));
    EXPECT_NE(said.find("Settings: LastConnectedUnitName0 \"Bench\" (LastConnectedUnitIP0 "
                        "\"local\") names the local unit, which is found as \"ZAV\", and is "
                        "not used."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("LastConnectedUnitName2 \"Lab2\" (LastConnectedUnitIP2 \"10.0.0.1\") "
                        "names the unit of LastConnectedUnitName1 again"),
              std::string::npos)
        << said;
    ResetUnitSelection();
}

// A unit found by name that is connected already is not connected again.
TEST_F(ConnectionTest, ConnectByNameLeavesAConnectedUnitAlone) {
    fake.AddDiscoveredUnit("ZAV", "local");
    ConnectByName("ZAV");
    ConnectByName("ZAV");
    EXPECT_EQ(1, fake.CountCalls("Connect(local)"));
    EXPECT_EQ(1u, fake.GetNumUnits());
    EXPECT_TRUE(ui.messages.empty());
}

// ---- Connect to other units

TEST_F(ConnectionTest, ConnectToOtherUnitsAnsweredNoKeepsTheUnits) {
    StartedUnit();
    ui.choiceAnswers = {0};
    EXPECT_TRUE(ConnectToOtherUnits(ClientUI::Instance()));
    ASSERT_EQ(1u, ui.choices.size());
    EXPECT_EQ("Connect to other units", ui.choices[0].title);
    EXPECT_EQ(1u, fake.GetNumUnits());
    EXPECT_EQ(0, fake.CountCalls("DisconnectAll("));
    EXPECT_EQ(0, ui.Count("RunConnectionDialog(0)") + ui.Count("RunConnectionDialog(1)"));
}

TEST_F(ConnectionTest, ConnectToOtherUnitsAnsweredYesThenCancelledEndsTheProgram) {
    StartedUnit();
    ui.choiceAnswers = {1};
    ui.autoConnect = 2;
    ui.dialogOutcome.cancelled = true;
    EXPECT_FALSE(ConnectToOtherUnits(ClientUI::Instance()));
    EXPECT_EQ(1, fake.CountCalls("DisconnectAll("));
    EXPECT_EQ(0u, GetSelectedUnitId());
    EXPECT_EQ(1, ui.Count("CloseCameraWindow"));
    EXPECT_EQ(1, ui.Count("ClearUnitCache"));
    // The dialog's box is preset from AutoConnect, which stays as it was.
    EXPECT_EQ(1, ui.Count("RunConnectionDialog(1)"));
    EXPECT_EQ(2, ui.autoConnect.value_or(-1));
}

TEST_F(ConnectionTest, ConnectToOtherUnitsReportsADiscoveryError) {
    ui.dialogOutcome.discoveryError = true;
    EXPECT_FALSE(ConnectToOtherUnits(ClientUI::Instance()));
    ASSERT_EQ(1u, ui.messages.size());
    EXPECT_EQ("Service discovery error", ui.messages[0].title);
    EXPECT_EQ(
        "Unable to query ZAV tracking devices.\nPlease check that the service discovery service "
        "is running and that firewall permissions are properly set.",
        ui.messages[0].text);
}

namespace {

// Connection services whose dialog connects units, as the real dialog does.
class ConnectingDialogServices : public zavtest::RecordingConnectionServices {
public:
    explicit ConnectingDialogServices(zavtest::FakeZAVInterface& fake) : m_fake(fake) {}
    DialogOutcome RunConnectionDialog(bool autoConnectChecked) override {
        RecordingConnectionServices::RunConnectionDialog(autoConnectChecked);
        zavtest::FakeUnitSpec a;
        a.name = "A";
        zavtest::FakeUnitSpec b;
        b.name = "B";
        m_fake.AddUnit(a, "10.0.0.1");
        m_fake.AddUnit(b, "10.0.0.2");
        m_fake.Start();
        SelectUnit(1);
        return dialogOutcome;
    }

private:
    zavtest::FakeZAVInterface& m_fake;
};

}  // namespace

TEST(ConnectToOtherUnitsTest, AcceptedDialogWritesTheUnitList) {
    const struct {
        bool autoConnect;
        int expectAutoConnect;
    } cases[] = {{true, 2}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.autoConnect);
        zavtest::FakeZAVInterface fake;
        zavtest::ScopedZAVInterface installed(&fake);
        ConnectingDialogServices ui(fake);
        zavtest::ScopedConnectionServices uiInstalled(&ui);
        ResetUnitSelection();
        ui.remembered[5] = {"Old", "10.9.9.9"};
        ui.dialogOutcome.cancelled = false;
        ui.dialogOutcome.autoConnect = c.autoConnect;

        EXPECT_TRUE(ConnectToOtherUnits(ClientUI::Instance()));

        EXPECT_EQ(c.expectAutoConnect, ui.autoConnect.value_or(-1));
        using Pair = std::pair<std::string, std::string>;
        EXPECT_EQ(Pair("A", "10.0.0.1"), ui.remembered[0]);
        EXPECT_EQ(Pair("B", "10.0.0.2"), ui.remembered[1]);
        // Entries beyond the unit count are left alone.
        EXPECT_EQ(Pair("Old", "10.9.9.9"), ui.remembered[5]);
    }
    ResetUnitSelection();
}

// ---- AfterConnect

TEST_F(ConnectionTest, AfterConnectStartsSelectsAndSetsUp) {
    fake.AddUnit({});
    ui.broadcastAddress = "192.168.1.255";
    AfterConnect();

    EXPECT_EQ(1, ui.Count("InitializeCalibration(0)"));
    EXPECT_EQ(1, fake.CountCalls("Start("));
    EXPECT_TRUE(fake.IsStarted());
    EXPECT_EQ(fake.GetUnitIds()[0], GetSelectedUnitId());
    EXPECT_TRUE(fake.HasCall("SetExtData(-1,1)"));
    EXPECT_TRUE(fake.HasCall("SetBroadcastAddress(192.168.1.255)"));
    ASSERT_EQ(2u, ui.progress.size());
    EXPECT_EQ("open:Synchronising cameras\nThis may take a few seconds...", ui.progress[0]);
    EXPECT_EQ("close", ui.progress[1]);
    // No reference device stored yet: the user is asked (and cancels here).
    ASSERT_EQ(1u, ui.choices.size());
    EXPECT_EQ("Select reference device", ui.choices[0].title);
    EXPECT_EQ(1, ui.Count("RefreshMainWindow"));
}

TEST_F(ConnectionTest, AfterConnectExtendedDataAndQuestionFollowTheSettings) {
    const struct {
        bool reprojection;
        int units;
        bool deviceStored;
        const char* expectExtData;
        size_t expectQuestions;
    } cases[] = {
        {true, 2, true, "SetExtData(-1,1)", 0},
        {false, 1, true, "SetExtData(-1,1)", 0},
        {false, 2, false, "SetExtData(-1,0)", 1},
        {false, 0, false, "SetExtData(-1,0)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reprojection) + " " + std::to_string(c.units));
        fake.DisconnectAll();
        fake.ClearCalls();
        ui.choices.clear();
        for (int i = 0; i < c.units; ++i) fake.AddUnit({});
        ui.reprojection = c.reprojection;
        ui.usedReferenceDevice.reset();
        if (c.deviceStored) ui.usedReferenceDevice = -99;
        AfterConnect();
        EXPECT_TRUE(fake.HasCall(c.expectExtData));
        EXPECT_EQ(c.expectQuestions, ui.choices.size());
        EXPECT_EQ(0, fake.CountCalls("SetBroadcastAddress("));
    }
}

TEST_F(ConnectionTest, AfterConnectWithCalibrationRefusedQuitsWithSaving) {
    fake.AddUnit({});
    ui.calibrationOk = false;
    AfterConnect();
    EXPECT_EQ(1, ui.Count("SaveAndStop(1)"));
    EXPECT_EQ(0, fake.CountCalls("Start("));

    // "Choosing cancel will exit this application": a page that refuses to
    // be left cannot keep a client whose units never started.
    ui.actions.clear();
    ui.mayLeave = false;
    AfterConnect();
    EXPECT_EQ(1, ui.Count("DropUnsavedWork"));
    EXPECT_EQ(1, ui.Count("SaveAndStop(1)"));
}

// A forced quit asked before or while the units start ends the set-up
// there: no further command (extended data, the Reach Baton models, the
// reference device's question) keeps the quit waiting for a server that may
// have stopped inside one. A first interrupt, whose question may keep the
// client, lets the set-up finish.
TEST_F(ConnectionTest, AfterConnectStopsWhenAQuitIsAsked) {
    for (const bool duringStart : {false, true}) {
        SCOPED_TRACE(duringStart ? "asked while the units start" : "asked before");
        fake.DisconnectAll();
        fake.ClearCalls();
        ui.actions.clear();
        ui.choices.clear();
        ui.progress.clear();
        ui.usedReferenceDevice.reset();
        fake.AddUnit({});
        ui.interrupt = !duringStart;
        ui.quitForced = !duringStart;
        ui.onProcessEvents = [this] {
            ui.interrupt = true;
            ui.quitForced = true;
        };
        AfterConnect();
        EXPECT_EQ(duringStart ? 1 : 0, fake.CountCalls("Start("));
        EXPECT_EQ(0, fake.CountCalls("SetExtData("));
        EXPECT_EQ(0, fake.CountCalls("AddModel("));
        EXPECT_TRUE(ui.choices.empty());
        EXPECT_EQ(0, ui.Count("RefreshMainWindow"));
    }
    // A first interrupt only: the set-up goes on to its end.
    fake.DisconnectAll();
    fake.ClearCalls();
    ui.choices.clear();
    fake.AddUnit({});
    ui.interrupt = true;
    ui.quitForced = false;
    ui.onProcessEvents = nullptr;
    AfterConnect();
    EXPECT_TRUE(fake.HasCall("SetExtData(-1,1)"));
    EXPECT_EQ(1, ui.Count("RefreshMainWindow"));
    ui.interrupt = false;
}

// ---- OnConnectionLost

TEST_F(ConnectionTest, OnConnectionLostWithOtherUnitsLeftDoesNotReconnect) {
    StartedUnit();
    OnConnectionLost();
    EXPECT_EQ(0, fake.CountCalls("Connect("));
    EXPECT_EQ(1, ui.Count("ClearUnitCache"));
    EXPECT_EQ(1, ui.Count("CloseCameraWindow"));
}

TEST_F(ConnectionTest, OnConnectionLostReconnectsQuietlyOrQuits) {
    const struct {
        const char* label;
        zavtest::ConnectScript script;
        bool expectConnected;
    } cases[] = {
        {"reconnects", UnitWithStatus(0), true},
        {"status 29 is not shown as a connection error", UnitWithStatus(29), false},
        {"unreachable", Failure(11), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.DisconnectAll();
        ui.messages.clear();
        ui.actions.clear();
        ui.usedReferenceDevice = 0;
        ui.progress.clear();
        fake.ScriptConnect(c.script);

        OnConnectionLost();

        EXPECT_EQ(c.expectConnected, fake.IsStarted());
        // The progress window says what happened and what the client does.
        ASSERT_FALSE(ui.progress.empty());
        EXPECT_EQ(
            "open+cancel:The connection to \"ZAV\" was lost:\nits tracking server stopped "
            "answering.\nReconnecting to \"ZAV\"...",
            ui.progress.front());
        if (c.expectConnected) {
            EXPECT_TRUE(ui.messages.empty());
            EXPECT_EQ(0, ui.Count("SaveAndStop(1)"));
        } else {
            ASSERT_EQ(1u, ui.messages.size());
            EXPECT_EQ("Communication error", ui.messages[0].title);
            EXPECT_EQ("Connection to ZAV Interface service is lost", ui.messages[0].text);
            EXPECT_EQ(1, ui.Count("SaveAndStop(1)"));
        }
        // The set-up runs in both cases.
        EXPECT_EQ(1, ui.Count("InitializeCalibration(0)"));
    }
}

// A SIGINT during the reconnection: no box waits for the user, the quit
// path runs with saving.
TEST_F(ConnectionTest, InterruptDuringRecoveryQuitsWithoutABox) {
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "connection lost" : "tracker error");
        fake.DisconnectAll();
        ui.messages.clear();
        ui.choices.clear();
        ui.actions.clear();
        ui.usedReferenceDevice = 0;
        ui.interrupt = false;
        ui.onProcessEvents = [this] { ui.interrupt = true; };
        fake.ScriptConnect(Failure(11));

        if (lost)
            OnConnectionLost();
        else
            TrackerError("");

        EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text;
        EXPECT_TRUE(ui.choices.empty());
        EXPECT_EQ(1, ui.Count("SaveAndStop(1)"));
    }
}

// Every way the recovery can end without a unit ends the client, whatever
// the page answers: a page that refuses to be left (its own question
// answered Cancel) has its work dropped and named, and the client stops. A
// page that may be left is not dropped from.
TEST_F(ConnectionTest, RecoveryWithoutAUnitEndsWhateverThePageAnswers) {
    const struct {
        const char* label;
        bool interrupt;
        bool lost;  // OnConnectionLost, else TrackerError with its answers
        std::vector<int> answers;
        std::vector<zavtest::ConnectScript> scripts;
    } cases[] = {
        {"reconnect after a loss fails", false, true, {}, {Failure(11)}},
        {"Ctrl-C during the reconnect after a loss", true, true, {}, {Failure(11)}},
        {"reconnect after a tracker error fails", false, false, {}, {Failure(11)}},
        {"Ctrl-C during the reconnect after a tracker error", true, false, {}, {Failure(11)}},
        {"Quit after a hardware error on the reconnect",
         false,
         false,
         {1, 0},
         {UnitWithStatus(27)}},
    };
    for (const auto& c : cases) {
        for (const bool mayLeave : {false, true}) {
            SCOPED_TRACE(std::string(c.label) +
                         (mayLeave ? ", page may be left" : ", page refuses"));
            IsolatedConnectionCase run;
            zavtest::FakeZAVInterface& caseFake = run.fake;
            zavtest::RecordingConnectionServices& caseUi = run.ui;
            caseUi.usedReferenceDevice = 0;
            caseUi.mayLeave = mayLeave;
            caseUi.choiceAnswers.assign(c.answers.begin(), c.answers.end());
            if (c.interrupt) caseUi.onProcessEvents = [&caseUi] { caseUi.interrupt = true; };
            for (const auto& script : c.scripts) caseFake.ScriptConnect(script);

            if (c.lost) {
                OnConnectionLost();
            } else {
                TrackerError(c.answers.empty() ? "" : "Problem");
            }

            EXPECT_FALSE(caseFake.IsStarted());
            EXPECT_LE(1, caseUi.Count("SaveAndStop(1)"));
            EXPECT_EQ(mayLeave ? 0 : 1, caseUi.Count("DropUnsavedWork"));
            // The loss exit names what the unit took without answering,
            // whatever the page answers (a Ctrl-C's quit names it itself).
            const bool lossExit = !c.interrupt && c.answers.empty();
            EXPECT_EQ(lossExit ? 1 : 0, caseUi.Count("NameUnconfirmedWork"));
        }
    }
    ResetConnectionFlags();
    ResetUnitSelection();
}

// While units still run (a tracker error answered Quit before any
// reconnect), a page that refuses keeps the client as before.
TEST_F(ConnectionTest, TrackerErrorQuitRefusedByThePageKeepsRunningUnits) {
    StartedUnit();
    ui.choiceAnswers = {0};
    ui.mayLeave = false;
    TrackerError("Cameras gone");
    EXPECT_TRUE(fake.IsStarted());
    EXPECT_EQ(0, ui.Count("SaveAndStop(1)"));
    EXPECT_EQ(0, ui.Count("DropUnsavedWork"));
}

// ---- TrackerError

TEST_F(ConnectionTest, TrackerErrorQuitSavesAndSetsTheFlag) {
    StartedUnit();
    ui.choiceAnswers = {0};
    TrackerError("Cameras gone");
    ASSERT_EQ(1u, ui.choices.size());
    EXPECT_EQ("Tracker error", ui.choices[0].title);
    EXPECT_EQ("Cameras gone", ui.choices[0].text);
    EXPECT_TRUE(IsTrackerQuitChosen());
    EXPECT_EQ(1, ui.Count("SaveAndStop(1)"));
    EXPECT_EQ(0, fake.CountCalls("DisconnectAll("));
}

TEST_F(ConnectionTest, TrackerErrorIgnoresAHardwareErrorOfAnEarlierConnection) {
    // An earlier connection found status 27; this one fails without a check.
    fake.ScriptConnect(UnitWithStatus(27));
    EXPECT_FALSE(ConnectUnit("ZAV", "local", false, 1, true));
    ASSERT_TRUE(HasHardwareError());
    fake.ScriptConnect(Failure(11));

    TrackerError("");

    EXPECT_EQ(2, fake.CountCalls("Connect(local)"));
    EXPECT_FALSE(fake.IsStarted());
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ("Unable to reconnect. Quiting", ui.messages.back().text);
}

TEST_F(ConnectionTest, TrackerErrorReconnectLoop) {
    const struct {
        const char* label;
        std::string text;
        std::vector<int> answers;
        std::vector<zavtest::ConnectScript> scripts;
        bool expectStarted;
        int expectConnects;
        size_t expectQuestions;
        bool expectUnableBox;
        bool expectQuit;
    } cases[] = {
        {"paused: reconnects at once", "", {}, {UnitWithStatus(0)}, true, 1, 0, false, false},
        {"reconnect answered", "Problem", {1}, {UnitWithStatus(0)}, true, 1, 1, false, false},
        {"hardware errors repeat without asking on an empty text",
         "",
         {},
         {UnitWithStatus(27), UnitWithStatus(27), UnitWithStatus(0)},
         true,
         3,
         0,
         false,
         false},
        {"hardware error asks again, then Quit",
         "Problem",
         {1, 0},
         {UnitWithStatus(27)},
         false,
         1,
         2,
         false,
         true},
        {"other failure gives up", "", {}, {Failure(11)}, false, 1, 0, true, false},
        {"other status failure gives up", "", {}, {UnitWithStatus(29)}, false, 1, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zavtest::FakeZAVInterface caseFake;
        zavtest::ScopedZAVInterface caseInstalled(&caseFake);
        zavtest::RecordingConnectionServices caseUi;
        zavtest::ScopedConnectionServices caseUiInstalled(&caseUi);
        ResetConnectionFlags();
        ResetUnitSelection();
        caseFake.AddUnit({});
        caseFake.Start();
        SelectUnit(0);
        caseFake.ClearCalls();
        caseUi.usedReferenceDevice = 0;
        caseUi.choiceAnswers.assign(c.answers.begin(), c.answers.end());
        for (const auto& script : c.scripts) caseFake.ScriptConnect(script);

        TrackerError(c.text);

        EXPECT_EQ(c.expectStarted, caseFake.IsStarted());
        EXPECT_EQ(c.expectConnects, caseFake.CountCalls("Connect(local)"));
        EXPECT_EQ(c.expectQuestions, caseUi.choices.size());
        EXPECT_EQ(c.expectQuit, IsTrackerQuitChosen());
        const bool unableShown = !caseUi.messages.empty() &&
                                 caseUi.messages.back().text == "Unable to reconnect. Quiting";
        EXPECT_EQ(c.expectUnableBox, unableShown);
        EXPECT_EQ(c.expectUnableBox || c.expectQuit ? 1 : 0, caseUi.Count("SaveAndStop(1)"));
        if (c.expectStarted) {
            EXPECT_EQ(1, caseFake.CountCalls("Start("));
        }
        // The reconnect progress says so.
        if (c.expectConnects > 0) {
            EXPECT_EQ("open+cancel:Reconnecting to \"ZAV\"", caseUi.progress.front());
        }
    }
    ResetConnectionFlags();
    ResetUnitSelection();
}
