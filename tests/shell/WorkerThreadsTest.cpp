// The connection, initialisation and registration worker threads on the
// fake tracker interface.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "base/ConnectionThread.h"
#include "base/RegistrationThread.h"
#include "base/TrackerInitThread.h"
#include "base/UnitSelection.h"
#include "shell/UnitConnection.h"
#include "support/FakeZAVInterface.h"
#include "support/RecordingConnectionServices.h"

namespace {

// Joining before the caller looks at the thread object means that results and error texts are read
// only after the worker has finished writing them.
void RunToEnd(KOA::Thread& thread) {
    thread.StartThread();
    thread.Join();
}

}  // namespace

TEST(ConnectionThreadTest, ResultAndErrorText) {
    // Codes 12 and -1 lie outside the range that has texts: the connection still fails, but its
    // error text stays empty.
    const struct {
        int error;
        std::string text;
    } cases[] = {
        {0, ""},
        {6, "The tracking unit is already connected to another client"},
        {1, "Cannot reach tracking unit"},
        {11,
         "Unable to connect to the ZAV Server.\nPlease make sure that you have a ZAV connected to "
         "your system\nand that the ZAV Server is running before starting the ZAV Client.\n"},
        {12, ""},
        {-1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case gets a fresh fake, so the calls and units checked below are its own. The fake
        // is declared before the scope that installs it and is therefore destroyed after it.
        zavtest::FakeZAVInterface fake;
        zavtest::ScopedZAVInterface installed(&fake);
        zavtest::ConnectScript script;
        script.error = c.error;
        fake.ScriptConnect(script);
        // The thread receives this flag's address, so the flag is declared first and outlives the
        // thread. It stays 0 here: no case cancels.
        std::atomic<int> cancel{0};
        ConnectionThread thread("10.0.0.7", &cancel);
        // Before the run the result is -1, which keeps "not finished" apart from 0, the result of
        // a failed connection.
        EXPECT_EQ(-1, thread.GetResult());

        RunToEnd(thread);

        EXPECT_EQ(c.text, thread.GetErrorText());
        EXPECT_TRUE(fake.HasCall("Connect(10.0.0.7)"));
        if (c.error == 0) {
            ASSERT_EQ(1u, fake.GetNumUnits());
            // On success the result is the id of the unit that joined, not a plain success flag.
            EXPECT_EQ(static_cast<long long>(fake.GetUnitIds()[0]), thread.GetResult());
        } else {
            EXPECT_EQ(0, thread.GetResult());
        }
    }
}

TEST(ConnectionThreadTest, EveryCodeFromOneToElevenHasAText) {
    for (int code = 1; code <= 11; ++code) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(ConnectionErrorText(code).empty());
    }
    // The old-version text is three lines.
    const std::string seven = ConnectionErrorText(7);
    // Two line breaks make three lines; the last one ends with its full stop and no trailing
    // break.
    EXPECT_EQ(2, std::count(seven.begin(), seven.end(), '\n'));
    EXPECT_EQ('.', seven.back());
}

TEST(TrackerInitThreadTest, StartsTheUnitsAndLeavesTheSelectionAlone) {
    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installed(&fake);
    // The selection outlives a single test, so it is reset first; the 0 and -1 expected at the end
    // are this reset state.
    ResetUnitSelection();
    fake.AddUnit({});

    TrackerInitThread thread;
    RunToEnd(thread);

    EXPECT_EQ(1, fake.CountCalls("Start("));
    EXPECT_TRUE(fake.IsStarted());
    // The selection is the main thread's: the thread does not write it.
    EXPECT_EQ(0u, GetSelectedUnitId());
    EXPECT_EQ(-1, GetSelectedGroupIndex());
}

TEST(RegistrationThreadTest, ResultFollowsTheRegistration) {
    // Answer 4 counts as done just like 0, so a nonzero answer alone does not mean failure.
    const struct {
        int answer;
        int result;
    } cases[] = {{0, RegistrationThread::kDone},
                 {15, RegistrationThread::kFailed},
                 {36, RegistrationThread::kCancelled},
                 {4, RegistrationThread::kDone}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        zavtest::FakeZAVInterface fake;
        fake.SetRegisterResult(c.answer);
        RegistrationThread thread(&fake);
        EXPECT_EQ(-1, thread.GetResult());
        RunToEnd(thread);
        EXPECT_EQ(c.result, thread.GetResult());
    }
}

TEST(RegistrationThreadTest, CancelledFromAnotherThreadEndsWithTwo) {
    zavtest::FakeZAVInterface fake;
    // The fake's registration now blocks until it is cancelled, which keeps the worker running for
    // the checks below.
    fake.SetRegisterWaitsForCancel(true);
    RegistrationThread thread(&fake);
    thread.StartThread();
    // Waiting until the worker is inside the registration makes the cancel meet a call in
    // progress, not one that has yet to begin.
    ASSERT_TRUE(fake.WaitForRegisterEntered(30000));
    EXPECT_TRUE(thread.IsRunning());

    fake.CancelRegistration();
    thread.Join();

    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(RegistrationThread::kCancelled, thread.GetResult());
}

TEST(TrackerInitThreadTest, SetUpReadsTheSelectionWhileTheUnitsStart) {
    // The main thread reads the selection at every event pass of the wait;
    // the worker must not write it meanwhile (ThreadSanitizer checks this).
    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installed(&fake);
    zavtest::RecordingConnectionServices ui;
    zavtest::ScopedConnectionServices uiInstalled(&ui);
    ResetUnitSelection();
    fake.AddUnit({});
    // The delay holds the worker in its start, so that the wait in AfterConnect has time to
    // process events meanwhile.
    fake.SetStartDelay(50);
    ui.usedReferenceDevice = 0;
    std::uint32_t seen = 0;
    // The ids read during the wait are added up, so a single pass that saw a nonzero selection
    // would leave the sum above 0.
    ui.onProcessEvents = [&seen] { seen += GetSelectedUnitId(); };

    AfterConnect();

    // The unit is selected by the time AfterConnect returns, while the sum of 0 shows that no
    // event pass saw it selected earlier.
    EXPECT_EQ(fake.GetUnitIds()[0], GetSelectedUnitId());
    EXPECT_EQ(0u, seen);
    // Clears the fake unit's id, which would otherwise stay selected for tests that run later in
    // this process.
    ResetUnitSelection();
}
