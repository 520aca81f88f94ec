#include "base/ModalWait.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <csignal>

namespace zavclient {

namespace {

// Written by the signal handler, read and cleared by the main thread. A
// sig_atomic_t is the one type the C standard lets a handler write safely.
volatile std::sig_atomic_t g_interruptRequested = 0;

// The longest wait for an event before the request is looked at again: a
// signal that arrives just before the wait begins does not end it.
constexpr double kInterruptLook = 0.1;

}  // namespace

void RecordInterruptRequest() {
    g_interruptRequested = 1;
}

bool TakeInterruptRequest() {
    if (g_interruptRequested == 0) return false;
    g_interruptRequested = 0;
    return true;
}

bool IsInterruptRequested() {
    return g_interruptRequested != 0;
}

bool WaitInModalLoop() {
    if (IsInterruptRequested()) return false;
    Fl::wait(kInterruptLook);
    return !IsInterruptRequested();
}

bool RunModalWindow(Fl_Window* window) {
    while (window->shown()) {
        if (!WaitInModalLoop()) {
            window->hide();
            return false;
        }
    }
    return true;
}

}  // namespace zavclient
