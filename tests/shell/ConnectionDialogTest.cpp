// The "Connect to other units" dialog and its list of discovered units:
// rows follow the discovery reports (one row per unit, the first selected,
// lost units removed), reports from another thread reach the list on the
// main thread, "Connect" connects the selected units and stops at the first
// failure, and the dialog's run reports a discovery error, Cancel and the
// auto-connect box.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>

#include "base/UnitSelection.h"
#include "shell/ClientUI.h"
#include "shell/ConnectionDialog.h"
#include "shell/ServiceList.h"
#include "shell/UnitConnection.h"
#include "support/FakeZAVInterface.h"
#include "support/GuiTestSupport.h"
#include "support/RecordingConnectionServices.h"

namespace {

// Recording services whose dialog is the real one.
class RealDialogServices : public zavtest::RecordingConnectionServices {
public:
    // Naming the base class calls its version directly, past any override in the recording class.
    // The real dialog runs, while messages and set-up actions are still recorded.
    DialogOutcome RunConnectionDialog(bool autoConnectChecked) override {
        return ConnectionServices::RunConnectionDialog(autoConnectChecked);
    }
};

// Gives each test a fake tracker, recording services with the real dialog, and reset global flags
// and selection. Tests either build the dialog themselves and call its handlers, or let
// RunConnectionDialog build and run it.
class ConnectionDialogTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        zavtest::GuiTest::SetUp();
        // As at the client's start: Fl::awake messages need FLTK's lock.
        zavtest::LockFltkOnce();
        ResetConnectionFlags();
        ResetUnitSelection();
    }
    void TearDown() override {
        // The dialogs built here are gone by now.
        ClientUI& ui = ClientUI::Instance();
        // ClientUI is a single instance that outlives the test. Its plain pointers would otherwise
        // lead the next test to deleted widgets.
        ui.connectionDialog = nullptr;
        ui.serviceList = nullptr;
        ui.autoConnectCheck = nullptr;
        ResetConnectionFlags();
        ResetUnitSelection();
    }

    // The dialog as the client builds it, with the fake's discovered units.
    std::unique_ptr<ConnectionDialog> Build() {
        // The window returned and connectionDialog are one object under two types. The first
        // pointer gives up ownership so that only the returned one deletes it.
        std::unique_ptr<Fl_Window> window(ClientUI::Instance().BuildConnectionDialog());
        window.release();
        return std::unique_ptr<ConnectionDialog>(ClientUI::Instance().connectionDialog);
    }
    // Valid only while the dialog lives, since the list goes with it.
    ServiceList& List() { return *ClientUI::Instance().serviceList; }
    // Browser lines count from 1, so the loop includes size().
    static std::vector<std::string> Rows(const ServiceList& list) {
        std::vector<std::string> rows;
        for (int line = 1; line <= list.size(); ++line) rows.push_back(list.text(line));
        return rows;
    }

    // Fake and services come before the objects that install them. Members are destroyed in
    // reverse, so each installer goes before what it points to.
    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installedFake{&fake};
    RealDialogServices ui;
    zavtest::ScopedConnectionServices installedUi{&ui};
};

TEST_F(ConnectionDialogTest, RowsFollowTheDiscoveryReports) {
    // Known before the dialog is built, so its row can only come from the replay.
    fake.AddDiscoveredUnit("A", "10.0.0.1");
    std::unique_ptr<ConnectionDialog> dialog = Build();
    ServiceList& list = List();
    // Built: a new discovery pass, and the known units replayed at once.
    EXPECT_EQ(1, fake.CountCalls("RefreshUnitDiscovery"));
    EXPECT_EQ((std::vector<std::string>{"A\t10.0.0.1:27536"}), Rows(list));
    EXPECT_TRUE(list.selected(1));

    const struct {
        const char* what;
        const char* name;
        const char* address;
        bool found;
        std::vector<std::string> rows;
    } steps[] = {
        {"the same unit again", "A", "10.0.0.1", true, {"A\t10.0.0.1:27536"}},
        {"a second unit", "B", "10.0.0.2", true, {"A\t10.0.0.1:27536", "B\t10.0.0.2:27536"}},
        {"a lost unit without a row",
         "C",
         "10.0.0.3",
         false,
         {"A\t10.0.0.1:27536", "B\t10.0.0.2:27536"}},
        {"the first unit lost", "A", "10.0.0.1", false, {"B\t10.0.0.2:27536"}},
        {"the first unit back", "A", "10.0.0.1", true, {"B\t10.0.0.2:27536", "A\t10.0.0.1:27536"}},
        {"a name that looks like a format",
         "@B@C1x",
         "10.0.0.9",
         true,
         {"B\t10.0.0.2:27536", "A\t10.0.0.1:27536", "@B@C1x\t10.0.0.9:27536"}},
    };
    // The steps build on each other: each one starts from the rows the step before left, so their
    // order matters. A unit that returns goes to the end, which is why A comes after B from then
    // on.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Called on the main thread, so the rows can be compared straight away without running the
        // event loop.
        list.OnUnitDiscovered(step.name, step.address, step.found);
        EXPECT_EQ(step.rows, Rows(list));
        // The first unit stays the selected one while it is there.
        if (list.RowName(1) == "A") {
            EXPECT_TRUE(list.selected(1));
        }
        if (list.size() > 1) {
            // Checks that a unit arriving in a list that already has a row does not join the
            // selection.
            EXPECT_FALSE(list.selected(2));
        }
    }
    // Only a unit that came into an empty list was selected; A went, and the
    // later rows never were.
    for (int line = 1; line <= list.size(); ++line) EXPECT_FALSE(list.selected(line)) << line;
    EXPECT_EQ("A", list.RowName(2));
    EXPECT_EQ("10.0.0.1", list.RowAddress(2));
    EXPECT_EQ(0, list.GetDiscoveryError());
}

TEST_F(ConnectionDialogTest, ConnectsTheSelectedUnitsThenSetsUp) {
    fake.AddDiscoveredUnit("A", "10.0.0.1");
    fake.AddDiscoveredUnit("B", "10.0.0.2");
    fake.AddDiscoveredUnit("C", "10.0.0.3");
    std::unique_ptr<ConnectionDialog> dialog = Build();
    dialog->show();
    // Adds to the selection: row 1 was selected when A arrived, so A and C are now selected and B
    // is not.
    List().select(3);
    ui.usedReferenceDevice = 0;
    // Runs the button's handler directly, without a click or an event loop.
    ConnectionDialog::OnConnect(dialog.get(), &List());

    // Compares the Connect calls alone, in order. The prefix test leaves out the other calls in
    // the log, such as RefreshUnitDiscovery.
    EXPECT_EQ((std::vector<std::string>{"Connect(10.0.0.1)", "Connect(10.0.0.3)"}), [&] {
        std::vector<std::string> connects;
        for (const std::string& call : fake.Calls()) {
            if (call.rfind("Connect(", 0) == 0) connects.push_back(call);
        }
        return connects;
    }());
    EXPECT_EQ(2u, fake.GetNumUnits());
    // Set-up runs once after the loop, not once for each of the two units.
    EXPECT_EQ(1, ui.Count("InitializeCalibration(0)"));
    EXPECT_FALSE(dialog->shown());
    EXPECT_FALSE(dialog->IsCancelled());
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ConnectionDialogTest, TheFirstFailedConnectionStopsTheLoopWithoutSetUp) {
    fake.AddDiscoveredUnit("A", "10.0.0.1");
    fake.AddDiscoveredUnit("B", "10.0.0.2");
    zavtest::ConnectScript failing;
    // Only one failure is scripted, for A in row 1. A loop that went on would show up as a second
    // Connect call for B.
    failing.error = 2;
    fake.ScriptConnect(failing);
    std::unique_ptr<ConnectionDialog> dialog = Build();
    dialog->show();
    List().select(2);
    ConnectionDialog::OnConnect(dialog.get(), &List());

    EXPECT_EQ(1, fake.CountCalls("Connect("));
    EXPECT_TRUE(fake.HasCall("Connect(10.0.0.1)"));
    EXPECT_EQ(0, ui.Count("InitializeCalibration(0)"));
    EXPECT_EQ(0, fake.CountCalls("Start("));
    // The dialog stays open after a failure, unlike after a success, so the user can choose again.
    EXPECT_TRUE(dialog->shown());
    ASSERT_EQ(1u, ui.messages.size());
    EXPECT_EQ("Connection error", ui.messages[0].title);
}

TEST_F(ConnectionDialogTest, ConnectWithoutUnitsOrSelectionExplains) {
    const struct {
        const char* what;
        bool units;
        std::string text;
    } cases[] = {
        {"no unit discovered", false,
         "No tracking units have been discovered.\nPlease check all connections and try again"},
        {"no row selected", true, "Please select a unit to connect to\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zavtest::FakeZAVInterface local;
        // Takes the place of the fixture's fake for this case, so the first case starts with no
        // discovered units.
        zavtest::ScopedZAVInterface installed(&local);
        if (c.units) local.AddDiscoveredUnit("A", "10.0.0.1");
        ui.messages.clear();
        std::unique_ptr<ConnectionDialog> dialog = Build();
        dialog->show();
        // A unit that arrives in an empty list is selected, so the second case has to clear that
        // first. With no rows it changes nothing.
        List().deselect();
        ConnectionDialog::OnConnect(dialog.get(), &List());
        ASSERT_EQ(1u, ui.messages.size());
        EXPECT_EQ("Connection error", ui.messages[0].title);
        EXPECT_EQ(c.text, ui.messages[0].text);
        EXPECT_EQ(0, local.CountCalls("Connect("));
        EXPECT_TRUE(dialog->shown());
        dialog.reset();
    }
}

TEST_F(ConnectionDialogTest, TheDialogIsCentredAndItsCloseButtonCancels) {
    fake.AddDiscoveredUnit("ZAV", "local");
    fake.AddDiscoveredUnit("Lab unit", "192.168.10.21");
    std::unique_ptr<ConnectionDialog> dialog = Build();
    // Centred for a width of 380 and a height of 195 plus 20. On a 1920 by 1080 screen that gives
    // x = 770 and y = 432, the half pixel being dropped.
    EXPECT_EQ((Fl::w() - 380) / 2, dialog->x());
    EXPECT_EQ((Fl::h() - 195 - 20) / 2, dialog->y());
    EXPECT_EQ("Searching tracking units", std::string(dialog->label()));
    dialog->show();
    EXPECT_FALSE(zavtest::SaveScreenshot(dialog.get(), "connection-dialog").empty());
    zavtest::CloseWindow(dialog.get());
    // The close request takes effect only when the event loop runs, so the test keeps it going
    // until the window is hidden.
    EXPECT_TRUE(zavtest::RunUntil([&] { return !dialog->shown(); }, 10.0));
    EXPECT_TRUE(dialog->IsCancelled());
}

TEST_F(ConnectionDialogTest, TheRunEndsOnADiscoveryErrorFromAnotherThread) {
    // Declared outside the callback so that it can be joined after the run. Destroying a thread
    // that is still joinable would end the program.
    std::thread reporter;
    auto report =
        zavtest::WhenShown(zavtest::WindowTitled("Searching tracking units"), [&](Fl_Window*) {
            ServiceList* list = ClientUI::Instance().serviceList;
            // Copies the pointer, because the callback's local variable may be gone before the
            // thread reads it. The error code is 0, and the run must still end with discoveryError
            // set.
            reporter = std::thread([list] { list->OnDiscoveryError(0); });
        });
    const ConnectionDialogOutcome outcome = RunConnectionDialog(true);
    reporter.join();
    EXPECT_TRUE(report->done());
    EXPECT_TRUE(outcome.discoveryError);
    // The run clears the pointer to its list when it ends, so nothing is left pointing to the
    // closed dialog's widgets.
    EXPECT_EQ(nullptr, ClientUI::Instance().serviceList);
}

TEST_F(ConnectionDialogTest, TheRunReadsTheCheckBoxAfterConnect) {
    fake.AddDiscoveredUnit("ZAV", "local");
    ui.usedReferenceDevice = 0;
    auto press = zavtest::WhenShown(zavtest::WindowTitled("Searching tracking units"),
                                    [&](Fl_Window* window) {
                                        // The run is started with the box checked. Unchecking it
                                        // here makes the outcome differ from the argument, which
                                        // shows that the box is read after Connect.
                                        ClientUI::Instance().autoConnectCheck->value(0);
                                        zavtest::Click(zavtest::FindButton(window, "Connect"));
                                    });
    const ConnectionDialogOutcome outcome = RunConnectionDialog(true);
    EXPECT_TRUE(press->done());
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_FALSE(outcome.discoveryError);
    EXPECT_FALSE(outcome.autoConnect);
    EXPECT_TRUE(fake.HasCall("Connect(local)"));
}

TEST_F(ConnectionDialogTest, ServiceListThreadReportsReachTheListOnTheMainThread) {
    std::unique_ptr<ConnectionDialog> dialog = Build();
    ServiceList& list = List();
    // Joined before the event loop runs again, so all three reports are queued and none has
    // reached the list yet.
    std::thread([&list] {
        list.OnUnitDiscovered("A", "10.0.0.1", true);
        list.OnUnitDiscovered("B", "10.0.0.2", true);
        list.OnUnitDiscovered("A", "10.0.0.1", false);
    }).join();
    // Nothing changed the widget from the other thread.
    EXPECT_EQ(0, list.size());
    EXPECT_TRUE(zavtest::RunUntil([&] { return list.size() == 1; }, 10.0));
    // Handled in the order they were sent, the reports give A, then A and B, then B alone.
    EXPECT_EQ((std::vector<std::string>{"B\t10.0.0.2:27536"}), Rows(list));

    // A list deleted while its reports are still queued: the messages find
    // no list and do nothing.
    std::thread([&list] { list.OnUnitDiscovered("C", "10.0.0.3", true); }).join();
    // Deletes the list together with the dialog while the report for C is waiting. The pointer in
    // ClientUI is not cleared by that, so the next line does it.
    dialog.reset();
    ClientUI::Instance().serviceList = nullptr;
    // Gives the queued message several chances to be handled. The test has no check here: it
    // passes if handling the message does not touch the deleted list and crash.
    for (int i = 0; i < 5; ++i) Fl::wait(0.01);
}

}  // namespace
