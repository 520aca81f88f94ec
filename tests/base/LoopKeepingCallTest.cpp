// A call made with the window kept going: the user's input to the window is
// held back while the call runs, yet a box that opens meanwhile (a lost
// connection reported from another thread) is answered as usual, and the
// window takes input again once the call is back.

// The test support (GoogleTest) comes before the FLTK headers: these pull in
// X11's macros (None, Bool), which clash with GoogleTest's names.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/LoopKeepingCall.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"

namespace {

constexpr const char* kLostTitle = "Connection lost";

class LoopKeepingCallTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Fl::awake callbacks from the call's thread need FLTK's lock.
        ASSERT_TRUE(zavtest::LockFltkOnce());
        zavclient::SetMessageBoxResponder(nullptr);
        window = std::make_unique<Fl_Double_Window>(200, 100, "main");
        button = new Fl_Button(50, 30, 100, 40, "Go");
        button->callback([](Fl_Widget*, void* clicks) { ++*static_cast<int*>(clicks); }, &clicks);
        window->end();
        window->show();
        ASSERT_TRUE(zavtest::RunUntil([&] { return window->visible() != 0; }, 10.0));
    }
    void TearDown() override { window.reset(); }

    // A call that runs until `release` is set, or for at most 20 s.
    int CallUntilReleased(const std::function<void()>& first = nullptr) {
        return zavclient::CallKeepingLoop([&] {
            if (first) first();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return release ? 7 : -1;
        });
    }

    std::unique_ptr<Fl_Double_Window> window;
    Fl_Button* button = nullptr;
    int clicks = 0;
    std::atomic<bool> release{false};
};

struct ClickThenRelease {
    Fl_Button* button;
    std::atomic<bool>* release;
};

TEST_F(LoopKeepingCallTest, HoldsTheWindowsInputWhileTheCallRunsAndNotAfter) {
    ClickThenRelease step{button, &release};
    Fl::add_timeout(
        0.2,
        [](void* data) {
            auto* s = static_cast<ClickThenRelease*>(data);
            zavtest::Click(s->button);
            *s->release = true;
        },
        &step);
    EXPECT_EQ(CallUntilReleased(), 7);
    EXPECT_EQ(clicks, 0) << "a click during the call reached the window";
    EXPECT_FALSE(zavclient::IsLoopKeepingCallRunning());
    zavtest::Click(button);
    EXPECT_EQ(clicks, 1) << "the window takes no input after the call";
}

// The call's own thread reports a lost connection through Fl::awake, as the
// unit's thread does: the box opens inside the call's loop, and the call
// goes on until the box is gone.
struct LostBox {
    std::atomic<bool>* release;
    double openSeconds = -1.0;
};

void ShowLostBox(void* data) {
    auto* box = static_cast<LostBox*>(data);
    const auto opened = std::chrono::steady_clock::now();
    zavclient::ShowMessage(kLostTitle, "The connection to the unit was lost.");
    box->openSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    *box->release = true;
}

TEST_F(LoopKeepingCallTest, ABoxOpenedDuringTheCallTakesTheUsersAnswer) {
    // Gives up on the box after 10 s (a failure of its own), so that a
    // dropped answer ends the call rather than the test's time.
    const auto closeBox = zavtest::WhenShown(
        zavtest::WindowTitled(kLostTitle),
        [](Fl_Window* w) {
            if (Fl_Button* close = zavtest::FindButton(w, "Close")) zavtest::Click(close);
        },
        10.0);
    LostBox box{&release};
    const int result = CallUntilReleased([&box] { Fl::awake(ShowLostBox, &box); });
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(closeBox->done()) << "no box opened during the call";
    EXPECT_GE(box.openSeconds, 0.0) << "the box did not return during the call";
    EXPECT_LT(box.openSeconds, 8.0) << "the box's \"Close\" was dropped while the call ran";
}

// Waits (on the call's thread) until `done` holds, for at most 10 s.
bool AwaitOnWorker(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

std::atomic<double> g_interruptClock{0.0};

// Each first interrupt with work to lose gets its question, also one that
// comes after an earlier question of the same call was answered "No"; a
// quit that asks nothing (an interrupt with nothing to lose) is handed to
// the caller at once, so that it can end the unit's wait.
TEST_F(LoopKeepingCallTest, EveryInterruptGetsItsAnswerWhileTheCallWaits) {
    zavclient::SetInterruptClockForTesting([] { return g_interruptClock.load(); });
    struct Case {
        const char* what;
        std::string work;
        int questions;  // the questions the call must see
        bool quits;     // whether the caller must hear of a quit
    };
    const Case cases[] = {
        {"two first interrupts with work to lose", "the work", 2, false},
        {"an interrupt with nothing to lose", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string work = c.work;
        zavclient::SetUnsavedWorkQuery([work] { return work; });
        std::atomic<int> questions{0};
        std::atomic<bool> quitHeard{false};
        const int result = zavclient::CallKeepingLoop(
            [&] {
                for (int i = 0; i < std::max(c.questions, 1); ++i) {
                    // Long after the last answer: a first interrupt again.
                    g_interruptClock = g_interruptClock.load() + 100.0;
                    zavclient::RecordInterruptRequest();
                    const int wanted = i + 1;
                    const bool answered =
                        c.quits ? AwaitOnWorker([&] { return quitHeard.load(); })
                                : AwaitOnWorker([&] { return questions.load() >= wanted; });
                    if (!answered) return -1;
                }
                return 7;
            },
            [&] { quitHeard = true; },
            [&] {
                // Answered "No": the program stays.
                zavclient::TakeInterruptRequest();
                ++questions;
            });
        EXPECT_EQ(result, 7);
        EXPECT_EQ(questions.load(), c.questions);
        EXPECT_EQ(quitHeard.load(), c.quits);
        zavclient::TakeInterruptRequest();
    }
    zavclient::SetUnsavedWorkQuery(nullptr);
    zavclient::SetInterruptClockForTesting(nullptr);
}

}  // namespace
