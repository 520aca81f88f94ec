#include "base/LoopKeepingCall.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "base/ModalWait.h"

namespace zavclient {

namespace {

// Main thread only.
bool g_running = false;
Fl_Event_Dispatch g_previousDispatch = nullptr;
// The modal window when the hold began (null for none): input is held only
// while it is still the top one. A box opened inside the call's loop (a lost
// connection reported by another thread, say) is the user's to answer.
Fl_Window* g_heldModal = nullptr;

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

// Drops the user's input while no box opened since the hold began;
// everything else (moves, focus, the window system's own events) goes where
// it would have gone.
int HoldInput(int event, Fl_Window* window) {
    if (IsInput(event) && Fl::modal() == g_heldModal) return 1;
    return g_previousDispatch != nullptr ? g_previousDispatch(event, window)
                                         : Fl::handle_(event, window);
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
        Fl::event_dispatch(HoldInput);
        SetCursorOfWindows(FL_CURSOR_WAIT);
    }
    ~InputHold() {
        SetCursorOfWindows(FL_CURSOR_DEFAULT);
        Fl::event_dispatch(g_previousDispatch);
        g_previousDispatch = nullptr;
        g_heldModal = nullptr;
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
            if (onQuestion && IsQuestionAsked()) onQuestion();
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

bool IsLoopKeepingCallRunning() {
    return g_running;
}

}  // namespace zavclient
