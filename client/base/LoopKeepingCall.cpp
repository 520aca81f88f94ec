#include "base/LoopKeepingCall.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "base/MessageBox.h"
#include "base/ModalWait.h"

namespace zavclient {

namespace {

// Main thread only.
bool g_running = false;
Fl_Event_Dispatch g_previousDispatch = nullptr;
// The modal window when the hold began (null for none): input is held only
// while it is still the top one. A box opened inside the call's loop (a lost
// connection reported by another thread) is the user's to answer.
Fl_Window* g_heldModal = nullptr;
// The window that had the grab when the hold began: a menu that has the grab
// since was pulled down from a menu bar during the hold.
Fl_Window* g_heldGrab = nullptr;
WaitWindow g_waitWindow;
bool g_signShown = false;

// The longest wait for an event before the call is looked at again.
constexpr double kLook = 0.02;
// FLTK returns from its wait at once while an idle callback is installed
// (the client's tick, which stays away meanwhile): the loop then rests this
// long between passes instead of spinning.
constexpr std::chrono::milliseconds kRest{5};

bool IsInput(int event) {
    switch (event) {
        case FL_PUSH:
        case FL_RELEASE:
        case FL_DRAG:
        case FL_MOUSEWHEEL:
        case FL_KEYDOWN:
        case FL_KEYUP:
        case FL_SHORTCUT:
        case FL_CLOSE:
        case FL_PASTE:
        case FL_DND_ENTER:
        case FL_DND_DRAG:
        case FL_DND_LEAVE:
        case FL_DND_RELEASE:
            return true;
        default:
            return false;
    }
}

// The visible menu bars below `group` (not in subwindows), for `visit`
// until it returns true; true when one did.
bool AnyMenuBar(Fl_Group* group, const std::function<bool(Fl_Menu_Bar*)>& visit) {
    for (int i = 0; i < group->children(); ++i) {
        Fl_Widget* child = group->child(i);
        if (!child->visible()) continue;
        if (auto* bar = dynamic_cast<Fl_Menu_Bar*>(child)) {
            if (visit(bar)) return true;
        } else if (Fl_Group* inner = child->as_group()) {
            if (inner->as_window() == nullptr && AnyMenuBar(inner, visit)) return true;
        }
    }
    return false;
}

// Whether the event's point lies on a menu bar of `window`.
bool IsOnMenuBar(Fl_Window* window) {
    return AnyMenuBar(window, [](Fl_Menu_Bar* bar) { return Fl::event_inside(bar) != 0; });
}

// A menu pulled down during the hold: it has the grab and gets every event.
bool IsMenuPulledDown() {
    Fl_Window* grab = Fl::grab();
    return grab != nullptr && grab != g_heldGrab && grab->menu_window() != 0;
}

// A key that is the shortcut of an active item of a menu bar of `window`
// picks that item, as the menu bar would; true when one did.
bool PickMenuShortcut(Fl_Window* window) {
    if (window == nullptr) return false;
    return AnyMenuBar(window, [](Fl_Menu_Bar* bar) {
        if (bar->menu() == nullptr) return false;
        const Fl_Menu_Item* item = bar->menu()->test_shortcut();
        if (item == nullptr) return false;
        bar->picked(item);
        return true;
    });
}

// Whether the input `event` to `window` is one the hold lets through: the
// menus and the close of the wait's window (see the header).
bool PassesTheHold(int event, Fl_Window* window) {
    if (IsMenuPulledDown()) return true;
    if (event == FL_PUSH && window != nullptr) return IsOnMenuBar(window);
    if (event == FL_CLOSE) return window != nullptr && window == g_waitWindow.window;
    return false;
}

// Drops the user's input while no box opened since the hold began, but for
// the menus and the close of the wait's window; everything else (moves,
// focus, the window system's own events) goes where it would have gone.
int HoldInput(int event, Fl_Window* window) {
    if (IsInput(event) && Fl::modal() == g_heldModal && !PassesTheHold(event, window)) {
        // A menu's shortcut picks its item (the greyed ones do not answer).
        if (event == FL_KEYBOARD && Fl::grab() == g_heldGrab) PickMenuShortcut(window);
        return 1;
    }
    return g_previousDispatch != nullptr ? g_previousDispatch(event, window)
                                         : Fl::handle_(event, window);
}

// Closes the menu pulled down during the hold as Escape does: its loop then
// ends and the call's loop looks at the request that came.
void CloseMenu() {
    Fl_Window* grab = Fl::grab();
    const int key = Fl::e_keysym;
    Fl::e_keysym = FL_Escape;
    Fl::handle(FL_KEYBOARD, grab);
    Fl::e_keysym = key;
}

// Looks, while the call waits, at what its loop cannot see while a menu is
// pulled down (the menu runs a loop of its own): a request that came
// closes the menu.
constexpr double kMenuLook = 0.05;
void WatchMenus(void* /*data*/) {
    if (IsMenuPulledDown() && IsInterruptRequested()) CloseMenu();
    Fl::repeat_timeout(kMenuLook, &WatchMenus);
}

void ShowWaitSign(void* /*data*/) {
    if (!g_waitWindow.sign) return;
    g_signShown = true;
    g_waitWindow.sign(true);
}

// Every shown window gets `cursor`: the wait cursor says that input waits.
void SetCursorOfWindows(Fl_Cursor cursor) {
    for (Fl_Window* window = Fl::first_window(); window != nullptr;
         window = Fl::next_window(window))
        window->cursor(cursor);
}

class InputHold {
public:
    InputHold() {
        g_running = true;
        g_previousDispatch = Fl::event_dispatch();
        g_heldModal = Fl::modal();
        g_heldGrab = Fl::grab();
        if (g_waitWindow.hold) g_waitWindow.hold(true);
        Fl::event_dispatch(HoldInput);
        SetCursorOfWindows(FL_CURSOR_WAIT);
        Fl::add_timeout(kMenuLook, &WatchMenus);
        Fl::add_timeout(kWaitSignSeconds, &ShowWaitSign);
    }
    ~InputHold() {
        Fl::remove_timeout(&ShowWaitSign);
        Fl::remove_timeout(&WatchMenus);
        if (g_signShown && g_waitWindow.sign) g_waitWindow.sign(false);
        g_signShown = false;
        SetCursorOfWindows(FL_CURSOR_DEFAULT);
        Fl::event_dispatch(g_previousDispatch);
        if (g_waitWindow.hold) g_waitWindow.hold(false);
        g_previousDispatch = nullptr;
        g_heldModal = nullptr;
        g_heldGrab = nullptr;
        g_running = false;
    }
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;
};

}  // namespace

int CallKeepingLoop(const std::function<int()>& call, const std::function<void()>& onQuit,
                    const std::function<void()>& onQuestion) {
    if (g_running) return call();
    std::atomic<bool> done{false};
    int result = 0;
    std::exception_ptr failure;
    std::thread worker([&] {
        // An exception of the call (a reply that does not decode) leaves it
        // on the caller's thread, as it would have without the worker.
        try {
            result = call();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        Fl::awake();
    });
    {
        InputHold hold;
        bool quitSeen = false;
        while (!done.load()) {
            Fl::wait(kLook);
            // Every first interrupt with work to lose gets its question, also
            // one that comes after an earlier question was answered "No"
            // within the same wait. The question's box is modal, so the hold
            // lets its input through (see HoldInput).
            if (onQuestion && IsQuestionAsked()) {
                // The question is about this wait: once the call is back it
                // closes, unanswered, and the quit path asks what is left.
                const BoxDismissal dismissal([&done] { return done.load(); });
                onQuestion();
            }
            // A quit that asks nothing more (forced, or with nothing to lose)
            // waits for the call; the caller may end the wait.
            if (!quitSeen && IsInterruptRequested() && !IsQuestionAsked()) {
                quitSeen = true;
                if (onQuit) onQuit();
            }
            if (!done.load()) std::this_thread::sleep_for(kRest);
        }
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return result;
}

void SetWaitWindow(WaitWindow wait) {
    g_waitWindow = std::move(wait);
}

bool IsLoopKeepingCallRunning() {
    return g_running;
}

}  // namespace zavclient
