// The main thread's event wait and the nested loops the client runs from an
// event callback: a wake-up from another thread that the outer wait saw
// beside the event, and that the nested loop read first, must not leave the
// outer wait blocked. Each case runs in a child process of its own that
// opens the display before FLTK's lock is taken, as the client does, so that
// the outer wait handles the display's event before the wake-up.

// The test support (GoogleTest) comes before the FLTK headers: these pull in
// X11's macros (None, Bool), which clash with GoogleTest's names.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "base/FileChoosers.h"
#include "base/FltkLock.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"

namespace {

// The nested loop run from the window's close callback.
std::function<void()> g_nested;

void RunNested(Fl_Widget*, void*) {
    // The modal window the nested loop opens is closed by a timer, as the
    // user would close it.
    Fl::add_timeout(0.3, [](void*) {
        if (Fl_Window* modal = Fl::modal()) zavtest::CloseWindow(modal);
    });
    g_nested();
}

// Sends the window the window manager's close request, which FLTK turns
// into the window's callback; the event stays unread until the next wait.
void RequestClose(Fl_Window* window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = fl_xid(window);
    event.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
    XSendEvent(fl_display, fl_xid(window), False, 0, &event);
    XFlush(fl_display);
}

// One outer pass that finds the close request and a wake-up both waiting;
// the close callback runs `nested`. A watchdog wakes the pass after 10 s;
// the child ends with 0 when the pass returned without it.
void OuterWaitAfterNestedLoop(std::function<void()> nested) {
    alarm(60);
    CHILD_CHECK(zavtest::OpenDisplay());
    CHILD_CHECK(zavclient::LockFltkForThreads());
    g_nested = std::move(nested);
    Fl_Double_Window window(200, 100, "outer");
    window.callback(RunNested);
    window.end();
    window.show();
    CHILD_CHECK(zavtest::RunUntil([&] { return window.visible() != 0; }, 10.0));
    zavtest::RunUntil([] { return false; }, 0.3);

    RequestClose(&window);
    // A frame listener's redraw request, say.
    Fl::awake(static_cast<void*>(nullptr));
    // Both reach their descriptors before the pass looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::atomic<bool> returned{false};
    std::atomic<bool> woken{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (returned) return;
        woken = true;
        Fl::awake(static_cast<void*>(nullptr));
    });
    Fl::wait(0);
    returned = true;
    watchdog.join();
    CHILD_CHECK(!woken);
    std::_Exit(0);
}

TEST(NestedLoopWakeupTest, OuterWaitReturnsAfterEveryNestedLoopReadTheWakeup) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(zavtest::OpenDisplay());
    const struct {
        const char* name;
        std::function<void()> nested;
    } cases[] = {
        {"message box", [] { zavclient::ShowMessage("Model saving", "%s", "Model saved"); }},
        {"question", [] { zavclient::AskYesNo("Training", "%s", "Abort training?"); }},
        {"modal window",
         [] {
             Fl_Double_Window modal(200, 100, "modal");
             modal.set_modal();
             modal.end();
             modal.show();
             zavclient::RunModalWindow(&modal);
         }},
        {"file chooser", [] { zavclient::ChooseFile("Open", {"*.nrm"}, "", "/tmp", false); }},
        {"plain nested wait",
         [] {
             for (int i = 0; i < 5; ++i) Fl::wait(0.1);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(OuterWaitAfterNestedLoop(c.nested), testing::ExitedWithCode(0), "") << c.name;
    }
}

}  // namespace
