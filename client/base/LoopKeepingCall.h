#pragma once
// A call to the tracker interface that may wait long for a unit's answer
// (up to the reply time-out, when the server stopped inside the command),
// made for the main thread without stopping the window: the call runs on a
// worker thread while the main thread goes on drawing and answering the
// window system. Meanwhile the user's input is held back, so that nothing
// the user does starts another operation in between, with these exceptions,
// which keep the window live:
// - a modal box that opens meanwhile (from a timer or an Fl::awake
//   callback) takes the user's answer as usual (it waits for nothing but
//   the user);
// - the menus open and are worked as usual: a press on a menu bar, the
//   menu it pulls down (it has the grab), and a key that is the shortcut of
//   an active item of a menu bar. What an item may start during a wait is
//   the shell's one rule (WaitWindow::hold greys every item that would send
//   a unit command or change the page's state, so that it cannot be picked;
//   the quit item asks for a quit, which is a request as an interrupt is);
// - a close request reaches the WaitWindow's window (the main window: its
//   close is a quit request as well).
// The idle tick leaves the units alone meanwhile (IsLoopKeepingCallRunning):
// its own commands would wait behind this one and stop the loop after all.
//
// Every shown window shows the wait cursor meanwhile, and a call that waits
// longer than kWaitSignSeconds has the WaitWindow show its sign until the
// call is back.
//
// An interrupt or termination is only recorded meanwhile (the quit path
// runs once the call is back); a quit that asks nothing more (a first
// interrupt with nothing to lose, a second interrupt, a termination) runs
// the caller's `onQuit` once, on the main thread, so that the caller can end
// the unit's wait early. Each first interrupt with work to lose runs the
// caller's `onQuestion`, on the main thread with input let through (its box
// is modal), so that the question the interrupt announces is open while the
// call still waits; one answered so that the program stays leaves the next
// first interrupt its own question. A menu pulled down when a request comes
// is closed (as Escape closes it), so that the request is answered at once.
//
// Main thread only; one call at a time (a call from inside another runs
// directly).

#include <functional>

class Fl_Window;

namespace zavclient {

// How long a call waits before the WaitWindow shows its sign.
constexpr double kWaitSignSeconds = 0.3;

// What the window does while a call waits; installed by the shell, empty
// parts do nothing.
struct WaitWindow {
    // The window whose close request goes through (the main window).
    Fl_Window* window = nullptr;
    // True when the hold begins (before any input can come), false when it
    // ends: the menu items that must not run meanwhile are greyed.
    std::function<void(bool held)> hold;
    // True once the call has waited kWaitSignSeconds, false when it is back
    // (only after a true).
    std::function<void(bool shown)> sign;
};
void SetWaitWindow(WaitWindow wait);

int CallKeepingLoop(const std::function<int()>& call, const std::function<void()>& onQuit = nullptr,
                    const std::function<void()>& onQuestion = nullptr);

// Whether the main thread is inside CallKeepingLoop.
bool IsLoopKeepingCallRunning();

}  // namespace zavclient
