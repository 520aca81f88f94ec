// Connecting one unit: progress texts, Cancel, the status check, error texts
// and retries, on the fake tracker interface.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ConnectionTestFixture.h"
#include "shell/UnitStatusCheck.h"

namespace {

// One row of the Flows table: what the fake tracker answers, the arguments for ConnectUnit, and
// what must be seen afterwards. The defaults describe a single first connection, neither quiet nor
// in daemon mode, that makes one Connect call and fails without a box or a pause, so a row sets
// only what differs from that.
struct ConnectCase {
    const char* label = "";
    // Used up in order, one for each Connect call. A row may queue more than it expects to use: a
    // spare Joins() that is never reached shows that no further attempt was made.
    std::vector<zavtest::ConnectScript> scripts;
    bool reconnect = false;
    // Passed on to ConnectUnit. It does not bound the reconnect after a status check without
    // answer: rows that leave it at 1 still expect two Connect calls there.
    int attempts = 1;
    bool quiet = false;
    bool daemon = false;
    // Press Cancel at the first event pass of the wait.
    bool pressCancel = false;
    // Also decides the checks on the number of units left, the selected unit and the connected
    // flag.
    bool expectConnected = false;
    // Title and text of the one box expected; none when the title is empty.
    std::string boxTitle;
    // Compared only when boxTitle is set, so a text without a title would go unchecked.
    std::string boxText;
    int expectConnectCalls = 1;
    // The exact list of pauses between attempts; left empty, it demands that there was none.
    std::vector<double> expectPauses;
    // The clock the connection reads jumps to this (when not negative) at
    // the first event pass of the wait, or when the failed status check
    // asks for a refresh.
    double clockAtFirstEvent = -1.0;
    // Picks the refresh request instead of the event pass for the jump. It has no effect while
    // clockAtFirstEvent is negative.
    bool clockAfterCheck = false;
};

// The Connect call succeeds and the unit's later status check gives systemCheck; 0 passes, other
// codes make ConnectUnit fail or reconnect.
zavtest::ConnectScript Joins(int systemCheck = 0) {
    zavtest::ConnectScript script;
    script.unit.systemCheck = systemCheck;
    return script;
}

// The Connect call itself fails with this error, so no status check is reached.
zavtest::ConnectScript Fails(int error) {
    zavtest::ConnectScript script;
    script.error = error;
    return script;
}

// The unit joins only after delayMs, which leaves ConnectUnit waiting. With despiteCancel it joins
// even though the connection was cancelled meanwhile.
zavtest::ConnectScript JoinsAfter(int delayMs, bool despiteCancel) {
    zavtest::ConnectScript script;
    script.joinDelayMs = delayMs;
    script.ignoreCancel = despiteCancel;
    return script;
}

// Shared by the box texts in Flows and the table in DescribeStatusCodeTexts, so both must match to
// the character, line break included.
const std::string kHardware27 =
    "ZAV hardware error (code 27). Please verify that your ZAV is correctly connected\nto your "
    "system. If problems persist please contact your supplier.";

// Appears alone, or as the first part of a longer box text when the reconnect that follows fails
// too.
const std::string kLostInCheck =
    "The unit's status check got no answer:\nits tracking server ended, is stopped or did not "
    "answer in time.";

// Builds the table for Flows. The order of the rows does not matter, since each one runs on its
// own fake and its own services.
std::vector<ConnectCase> ConnectCases() {
    std::vector<ConnectCase> cases;
    {
        ConnectCase c;
        c.label = "success";
        c.scripts = {Joins()};
        c.expectConnected = true;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "cancel before the unit joins";
        // Two seconds leave ample time for Cancel, pressed at the first event pass, to come before
        // the unit.
        c.scripts = {JoinsAfter(2000, false)};
        c.pressCancel = true;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "cancel loses the race to a joining unit";
        // The unit joins after 100 ms although Cancel was pressed. The row still expects no
        // connection, so the unit that slipped in must be gone again when ConnectUnit returns.
        c.scripts = {JoinsAfter(100, true)};
        c.pressCancel = true;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "error 6 is shown";
        c.scripts = {Fails(6)};
        c.boxTitle = "Connection error";
        c.boxText = "The tracking unit is already connected to another client";
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "error 12 has no text, so no box";
        c.scripts = {Fails(12)};
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "quiet shows no box";
        c.scripts = {Fails(6)};
        // The same failure as in the error 6 row, which does show a box, so only the quiet
        // argument can account for the silence.
        c.quiet = true;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "daemon mode shows no box";
        c.scripts = {Fails(6)};
        c.daemon = true;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "status 29 disconnects and is shown";
        // Connect succeeds here and only the check fails. As expectConnected stays false, the unit
        // must have been disconnected again.
        c.scripts = {Joins(29)};
        c.boxTitle = "Connection error";
        c.boxText = "One or more cameras seem to have been disconnected.";
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "status 27 on a first connection is shown";
        c.scripts = {Joins(27)};
        c.boxTitle = "Connection error";
        c.boxText = kHardware27;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "status 27 on a reconnect is quiet";
        c.scripts = {Joins(27)};
        // The only input that differs from the row before, where the same status brings up a box.
        c.reconnect = true;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "three failed attempts pause twice and show one box";
        c.scripts = {Fails(1), Fails(1), Fails(1)};
        c.attempts = 3;
        c.boxTitle = "Connection error";
        c.boxText = "Cannot reach tracking unit";
        c.expectConnectCalls = 3;
        // Pauses fall between attempts and not after the last one: three attempts give two pauses,
        // and the single box comes after the third failure.
        c.expectPauses = {5.0, 5.0};
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "second attempt succeeds after one pause";
        c.scripts = {Fails(1), Joins()};
        c.attempts = 2;
        c.expectConnected = true;
        c.expectConnectCalls = 2;
        c.expectPauses = {5.0};
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "a failed status check ends the attempts";
        // The second script would connect and two more attempts are allowed, yet one Connect call
        // is expected: a unit fault found by the check is final.
        c.scripts = {Joins(30), Joins()};
        c.attempts = 3;
        c.boxTitle = "Connection error";
        c.boxText = "No ZAV systems could be detected.";
        cases.push_back(c);
    }
    {
        // The server went away during the status check: a lost connection,
        // reconnected at once (no pause), not a unit fault.
        ConnectCase c;
        c.label = "a server lost during the status check is reconnected";
        // With attempts left at 1, the second Connect call can only come from the reconnect that
        // status 4 causes. The empty expectPauses demands that it follows at once.
        c.scripts = {Joins(4), Joins()};
        c.expectConnected = true;
        c.expectConnectCalls = 2;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "a server lost during the status check and not back says so";
        c.scripts = {Joins(4), Fails(1)};
        c.boxTitle = "Connection error";
        // The reason for the reconnect comes first, then the error of the reconnect itself on a
        // new line, both in one box.
        c.boxText = kLostInCheck + "\nCannot reach tracking unit";
        c.expectConnectCalls = 2;
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "a server lost again during the second check ends the attempts";
        // The third script would connect but must stay unused: a lost check earns one reconnect,
        // not a series of them.
        c.scripts = {Joins(4), Joins(4), Joins()};
        c.boxTitle = "Connection error";
        c.boxText = kLostInCheck;
        c.expectConnectCalls = 2;
        cases.push_back(c);
    }
    {
        // One bound for the attempts: a check without answer that ends past
        // it is reported, not followed by a whole new reconnect.
        ConnectCase c;
        c.label = "a check without answer past the bound reconnects no more";
        c.scripts = {Joins(4), Joins()};
        // The scripts are those of the row that reconnects successfully; only the clock, moved to
        // 41.0 when the refresh is requested, turns the result into a reported failure.
        c.clockAtFirstEvent = 41.0;
        c.clockAfterCheck = true;
        c.boxTitle = "Connection error";
        c.boxText = kLostInCheck;
        cases.push_back(c);
    }
    {
        // The bound ends an attempt under way as a failure, said in a box,
        // not as the user's cancel.
        ConnectCase c;
        c.label = "the bound ends an attempt under way";
        c.scripts = {JoinsAfter(20000, false)};
        // The unit would take 20 seconds to join. Moving the recorded clock to 30.0 ends the
        // attempt without the test having to wait for that.
        c.clockAtFirstEvent = 30.0;
        c.boxTitle = "Connection error";
        c.boxText = "Cannot reach tracking unit";
        cases.push_back(c);
    }
    {
        ConnectCase c;
        c.label = "no attempt at all";
        c.attempts = 0;
        c.expectConnectCalls = 0;
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

// Runs each row against a fresh fake and fresh recording services, so calls, messages and pauses
// counted for one row cannot come from another. The flags and the selection are global and are
// reset by hand.
TEST(ConnectUnitThreadTest, Flows) {
    for (const ConnectCase& c : ConnectCases()) {
        SCOPED_TRACE(c.label);
        zavtest::FakeZAVInterface caseFake;
        // Declared after the fake it points to, so it is destroyed first; the services below keep
        // the same order.
        zavtest::ScopedZAVInterface caseInstalled(&caseFake);
        zavtest::RecordingConnectionServices caseUi;
        zavtest::ScopedConnectionServices caseUiInstalled(&caseUi);
        ResetConnectionFlags();
        ResetUnitSelection();
        for (const auto& script : c.scripts) caseFake.ScriptConnect(script);
        caseUi.daemon = c.daemon;
        // Cancels from inside the event pass, as a button press would, while ConnectUnit is still
        // waiting for the unit.
        if (c.pressCancel) caseUi.onProcessEvents = [] { CancelConnectionCallback(); };
        if (c.clockAtFirstEvent >= 0.0) {
            // Holds references to the row and its services, which both outlive the ConnectUnit
            // call below. Running it again on later passes sets the same time.
            const auto jump = [&caseUi, &c] { caseUi.now = c.clockAtFirstEvent; };
            if (c.clockAfterCheck)
                caseUi.onRefreshRequest = jump;
            else
                caseUi.onProcessEvents = jump;
        }

        const bool connected = ConnectUnit("Lab", "10.0.0.5", c.reconnect, c.attempts, c.quiet);

        EXPECT_EQ(c.expectConnected, connected);
        EXPECT_EQ(c.expectConnected ? 1u : 0u, caseFake.GetNumUnits());
        EXPECT_EQ(c.expectConnectCalls, caseFake.CountCalls("Connect(10.0.0.5)"));
        if (c.boxTitle.empty()) {
            EXPECT_TRUE(caseUi.messages.empty());
        } else {
            // An ASSERT because messages[0] is read next. A failure here leaves the whole test, so
            // the remaining rows do not run.
            ASSERT_EQ(1u, caseUi.messages.size());
            EXPECT_EQ(c.boxTitle, caseUi.messages[0].title);
            EXPECT_EQ(c.boxText, caseUi.messages[0].text);
        }
        EXPECT_EQ(c.expectPauses, caseUi.pauses);
        if (connected) {
            // The unit just connected is the last in the list, and it must be the selected one.
            // The connected flag must have been set exactly once, to 1.
            EXPECT_EQ(caseFake.GetUnitIds().back(), GetSelectedUnitId());
            EXPECT_EQ(0, GetSelectedGroupIndex());
            EXPECT_EQ(std::vector<int>{1}, caseUi.connectedFlags);
        } else {
            EXPECT_TRUE(caseUi.connectedFlags.empty());
        }
        if (c.pressCancel) {
            // No status check after a cancel, and the text says what happens.
            EXPECT_EQ(0, caseFake.CountCalls("SystemCheck("));
            EXPECT_NE(caseUi.progress.end(),
                      std::find(caseUi.progress.begin(), caseUi.progress.end(),
                                "text:Cancelling connection..."));
        }
        if (c.daemon) {
            EXPECT_TRUE(caseUi.progress.empty());
        } else if (c.attempts > 0) {
            // The progress window must open first, with a Cancel button, and close last, whatever
            // the outcome. The row with no attempts is left out, since front() and back() need a
            // non-empty list.
            const std::string verb = c.reconnect ? "Reconnecting to " : "Connecting to ";
            EXPECT_EQ("open+cancel:" + verb + "\"Lab\"", caseUi.progress.front());
            EXPECT_EQ("close", caseUi.progress.back());
        }
    }
    // The last row's flags and selection would otherwise leak into later tests.
    ResetConnectionFlags();
    ResetUnitSelection();
}

// A SIGINT during the wait ends the attempt as Cancel does, in the window
// and in daemon mode alike: no status check, no box, and ConnectUnit
// returns long before the unit would have joined.
TEST_F(ConnectionTest, InterruptEndsTheConnectionWaitAtOnce) {
    // Both passes share the fixture's fake and services, so the unit, the flags, the messages and
    // the interrupt are put back first. The call log is not cleared, which does no harm as no
    // status check is expected in either pass.
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "daemon" : "window");
        fake.DisconnectAll();
        ResetConnectionFlags();
        ui.messages.clear();
        ui.daemon = daemon;
        ui.interrupt = false;
        // In daemon mode no event pass runs: the interrupt comes with the
        // first pause of the poll instead.
        ui.onProcessEvents = [&] { ui.interrupt = true; };
        ui.onShortPause = [&] { ui.interrupt = true; };
        fake.ScriptConnect(JoinsAfter(20000, false));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ConnectUnit("ZAV", "local", false, 1, false));
        // Five seconds is far below the 20 the unit needs, so passing means the wait was cut
        // short, with room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(0u, fake.GetNumUnits());
        EXPECT_EQ(0, fake.CountCalls("SystemCheck("));
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST_F(ConnectionTest, DaemonModeWaitIsPacedAndProcessesNoEvents) {
    ui.daemon = true;
    int eventPasses = 0;
    // Only counts; in daemon mode it must not run at all.
    ui.onProcessEvents = [&eventPasses] { ++eventPasses; };
    fake.ScriptConnect(JoinsAfter(100, false));
    EXPECT_TRUE(ConnectUnit("ZAV", "local", false, 1, false));
    // Each poll of a 100 ms wait sleeps instead of spinning.
    EXPECT_GT(ui.shortPauses, 0);
    EXPECT_EQ(0, eventPasses);
}

TEST_F(ConnectionTest, HardwareErrorFlagFollowsTheLastStatusCheck) {
    // A reconnect keeps status 27 quiet, but the hardware flag must be set all the same. The
    // passing check of the second connection then clears it.
    fake.ScriptConnect(Joins(27));
    EXPECT_FALSE(ConnectUnit("ZAV", "local", true, 1, false));
    EXPECT_TRUE(HasHardwareError());
    fake.ScriptConnect(Joins());
    EXPECT_TRUE(ConnectUnit("ZAV", "local", true, 1, false));
    EXPECT_FALSE(HasHardwareError());
}

TEST_F(ConnectionTest, TheNewestUnitBecomesTheSelectedOne) {
    // Put into the fake directly, not through ConnectUnit, so the next connection gives the second
    // unit, at index 1.
    const std::uint32_t first = fake.AddUnit({});
    fake.ScriptConnect(Joins());
    ASSERT_TRUE(ConnectUnit("Second", "10.0.0.6", false, 1, false));
    ASSERT_EQ(2u, fake.GetNumUnits());
    EXPECT_NE(first, GetSelectedUnitId());
    EXPECT_EQ(fake.GetUnitIds()[1], GetSelectedUnitId());
}

TEST_F(ConnectionTest, DescribeStatusCodeTexts) {
    const struct {
        int status;
        std::string text;
        bool hardware;
    } cases[] = {
        {0, "", false},
        {27, kHardware27, true},
        {28,
         "ZAV hardware error (code 28). Please verify that your ZAV is correctly connected\nto "
         "your system. If problems persist please contact your supplier.",
         false},
        {35,
         "ZAV hardware error (code 35). Please verify that your ZAV is correctly connected\nto "
         "your system. If problems persist please contact your supplier.",
         false},
        {29, "One or more cameras seem to have been disconnected.", false},
        {30, "No ZAV systems could be detected.", false},
        {31, "An incorrect number of cameras is connected to the system.", false},
        {4, kLostInCheck, false},
        {36, "ZAV system error (code 36).", false},
        {-2, "ZAV system error (code -2).", false},
    };
    // Each status gets a new unit, because a failed check disconnects the one it ran on. Row 28
    // follows 27 on purpose of the table's order: the hardware flag must drop again although that
    // check failed too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        zavtest::FakeUnitSpec spec;
        spec.systemCheck = c.status;
        const std::uint32_t id = fake.AddUnit(spec);
        ui.actions.clear();
        std::string text = "left over";
        // The result is true only for status 0. The text starts non-empty to show that it is
        // overwritten, and emptied when the check passes.
        EXPECT_EQ(c.status == 0, DescribeStatusCode(id, text));
        EXPECT_EQ(c.text, text);
        EXPECT_EQ(c.hardware, HasHardwareError());
        // A failed check disconnects the unit and asks for a refresh; the
        // caller reacts to it, so the disconnection is no lost unit for the
        // idle tick to reconnect.
        EXPECT_EQ(c.status == 0, fake.IsConnected(id));
        EXPECT_EQ(c.status == 0 ? 0 : 1, ui.Count("RequestUIRefresh"));
        EXPECT_EQ(c.status == 0 ? 0 : 1, ui.Count("ForgetLostUnitReport"));
    }
}
