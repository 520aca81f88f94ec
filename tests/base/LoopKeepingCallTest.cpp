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
#include <FL/Fl_Menu_Bar.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

void AnswerWaitingNo(void*) {
    if (Fl_Window* box = zavtest::FindShownWindow(zavtest::WindowTitled("Waiting")))
        zavtest::Click(zavtest::FindButton(box, "No"));
}

// The question of a first interrupt is about the call's wait: when the call
// comes back while the question is still open on screen, the box closes by
// itself, unanswered, and the interrupt stays for the quit path, which then
// speaks of the state after the answer. A "Yes" cannot come late and be
// taken for a quit without the answer that has come.
TEST_F(LoopKeepingCallTest, TheWaitsQuestionClosesOnceTheCallIsBack) {
    zavclient::SetUnsavedWorkQuery([] { return std::string("the work"); });
    int answer = 99;
    bool asked = false;
    // Set from the box's own loop once it has run a while.
    std::atomic<bool> boxUp{false};
    const int result = zavclient::CallKeepingLoop(
        [&] {
            zavclient::RecordInterruptRequest();
            // The question's box is up on screen (no responder answers it),
            // then the unit answers.
            return AwaitOnWorker([&] { return boxUp.load(); }) ? 7 : -1;
        },
        nullptr,
        [&] {
            asked = true;
            Fl::add_timeout(
                0.3, [](void* up) { static_cast<std::atomic<bool>*>(up)->store(true); }, &boxUp);
            // A box that stays answers "No" after a while, so that the test
            // ends.
            Fl::add_timeout(8.0, AnswerWaitingNo);
            answer = zavclient::ShowChoice("Waiting", "%s", "No", "Yes", nullptr, nullptr,
                                           "Quit without waiting for its answer?");
        });
    Fl::remove_timeout(AnswerWaitingNo);
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(asked);
    EXPECT_EQ(answer, zavclient::kBoxDismissed);
    EXPECT_EQ(zavtest::FindShownWindow(zavtest::WindowTitled("Waiting")), nullptr);
    // Nobody answered: the interrupt still waits for the quit path.
    EXPECT_TRUE(zavclient::IsQuestionAsked());
    zavclient::TakeInterruptRequest();
    zavclient::SetUnsavedWorkQuery(nullptr);
}

// While the quit path puts the request's question itself (the page's leave
// rules), a unit command it sends after the user's answers asks nothing
// more: it is the quit's, and hears of the quit at once.
TEST_F(LoopKeepingCallTest, ACommandOfTheQuitPathsLeaveRulesAsksNoMore) {
    zavclient::SetUnsavedWorkQuery([] { return std::string("the work"); });
    // Long after any earlier answer: a first interrupt.
    zavclient::SetInterruptClockForTesting([] {
        using Seconds = std::chrono::duration<double>;
        return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count() + 1000.0;
    });
    zavclient::RecordInterruptRequest();
    ASSERT_TRUE(zavclient::IsQuestionAsked());
    bool asked = false;
    std::atomic<bool> quitHeard{false};
    {
        const zavclient::QuitPathQuestions asking;
        EXPECT_FALSE(zavclient::IsQuestionAsked());
        const int result = zavclient::CallKeepingLoop(
            [&] { return AwaitOnWorker([&] { return quitHeard.load(); }) ? 7 : -1; },
            [&] { quitHeard = true; }, [&] { asked = true; });
        EXPECT_EQ(result, 7);
    }
    EXPECT_FALSE(asked);
    EXPECT_TRUE(quitHeard.load());
    // Outside the quit path the question is the windows' again.
    EXPECT_TRUE(zavclient::IsQuestionAsked());
    zavclient::SetInterruptClockForTesting(nullptr);
    zavclient::TakeInterruptRequest();
    zavclient::SetUnsavedWorkQuery(nullptr);
}

// ---- The menus during a call

// A window with a menu bar ("File/Count", Ctrl+K) and a button: the menus
// open while the call waits and their items run as the wait's rule lets
// them; closing the wait's window reaches it; the wait's hooks see the
// hold and the sign.
class MenusDuringACallTest : public LoopKeepingCallTest {
protected:
    void SetUp() override {
        LoopKeepingCallTest::SetUp();
        window->begin();
        menu = new Fl_Menu_Bar(0, 0, 200, 25);
        menu->add(
            "File/Count", FL_CTRL + 'k',
            [](Fl_Widget*, void* picks) { ++*static_cast<int*>(picks); }, &picks);
        window->end();
        window->callback([](Fl_Widget*, void* closes) { ++*static_cast<int*>(closes); }, &closes);
        other = std::make_unique<Fl_Double_Window>(300, 300, 120, 80, "other");
        other->callback([](Fl_Widget*, void* closes) { ++*static_cast<int*>(closes); },
                        &otherCloses);
        other->end();
        other->show();
        ASSERT_TRUE(zavtest::RunUntil([&] { return other->visible() != 0; }, 10.0));
        zavclient::WaitWindow wait;
        wait.window = window.get();
        wait.hold = [this](bool held) { hooks.push_back(held ? "held" : "released"); };
        wait.sign = [this](bool shown) { hooks.push_back(shown ? "sign" : "no sign"); };
        zavclient::SetWaitWindow(std::move(wait));
    }
    void TearDown() override {
        zavclient::SetWaitWindow({});
        other.reset();
        LoopKeepingCallTest::TearDown();
    }

    // Presses on the menu bar's "File"; `inside` runs from the loop of the
    // menu it pulls down. False when no menu came down.
    bool PullDownFile(const std::function<void(Fl_Window* menu)>& inside) {
        return zavtest::PullDownMenuAt(window.get(), 15, 12, inside);
    }

    Fl_Menu_Bar* menu = nullptr;
    std::unique_ptr<Fl_Double_Window> other;
    int picks = 0;
    int closes = 0;
    int otherCloses = 0;
    std::vector<std::string> hooks;
};

// While the call waits, the menu opens and picks its item (by the keys of
// the menu and by the item's shortcut), the wait's window gets its close
// while another window's close is held, the hooks see the hold at once and
// the sign after a moment; both end with the call. A request that comes
// while a menu is pulled down closes it, so that the call's loop answers
// the request.
TEST_F(MenusDuringACallTest, TheMenusStayLiveWhileTheCallWaits) {
    struct Seen {
        std::vector<std::string> hooksAtFirst;
        bool pulledDown = false;
        int picksByMenu = 0;
        bool requestClosedTheMenu = false;
    } seen;
    // Everything the user does runs on the main thread from the call's loop.
    std::function<void()> act = [&] {
        seen.hooksAtFirst = hooks;
        zavtest::Click(button);
        seen.pulledDown = PullDownFile([](Fl_Window* pulled) {
            zavtest::SendKey(pulled, FL_Down);
            zavtest::SendKey(pulled, FL_Enter);
        });
        seen.picksByMenu = picks;
        // Ctrl+K, the item's shortcut.
        Fl::e_keysym = 'k';
        Fl::e_state = FL_CTRL;
        Fl::handle(FL_KEYBOARD, window.get());
        Fl::e_state = 0;
        Fl::handle(FL_CLOSE, other.get());
        Fl::handle(FL_CLOSE, window.get());
        // A request with the menu down: the call's loop must answer it, so
        // the menu goes. Escape after 5 s keeps a menu that stays from
        // hanging the test.
        std::chrono::steady_clock::time_point requestAt{};
        const auto escape = [](void*) {
            if (Fl_Window* grab = Fl::grab()) zavtest::SendKey(grab, FL_Escape);
        };
        PullDownFile([&requestAt, escape](Fl_Window*) {
            zavclient::RecordInterruptRequest();
            requestAt = std::chrono::steady_clock::now();
            Fl::add_timeout(5.0, escape);
        });
        Fl::remove_timeout(escape);
        seen.requestClosedTheMenu =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - requestAt).count() <
            2.0;
        release = true;
    };
    Fl::add_timeout(
        2 * zavclient::kWaitSignSeconds,
        [](void* data) { (*static_cast<std::function<void()>*>(data))(); }, &act);
    const int result = CallUntilReleased();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(seen.hooksAtFirst, (std::vector<std::string>{"held", "sign"}));
    EXPECT_EQ(clicks, 0) << "a click on the window went through";
    EXPECT_TRUE(seen.pulledDown) << "the menu did not come down during the call";
    EXPECT_EQ(seen.picksByMenu, 1) << "the menu's item did not run";
    EXPECT_EQ(picks, 2) << "the item's shortcut did not run it";
    EXPECT_EQ(closes, 1) << "the close of the wait's window was held";
    EXPECT_EQ(otherCloses, 0) << "another window's close went through";
    EXPECT_TRUE(seen.requestClosedTheMenu) << "a request left the menu down";
    EXPECT_EQ(hooks, (std::vector<std::string>{"held", "sign", "no sign", "released"}));
    zavclient::TakeInterruptRequest();
}

}  // namespace
