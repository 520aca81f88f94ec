#include "base/ModalWait.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <csignal>
#include <iostream>
#include <utility>

namespace zavclient {

namespace {

// Counted by the signal handlers, read by the main thread. A sig_atomic_t is
// the one type the C standard lets a handler write safely.
volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_terminations = 0;

// What the main thread made of the requests; main thread only.
enum class Request { kNone, kQuit, kAsk, kForce };
struct RequestState {
    Request request = Request::kNone;
    // Until when (clock seconds) an interrupt still counts as the second of
    // a request that the quit path has taken without ending the program (the
    // question answered so, or a page that kept it without asking). Later
    // interrupts begin anew: they ask again about work there is then.
    double secondUntil = 0.0;
    std::sig_atomic_t seenInterrupts = 0;
    std::sig_atomic_t seenTerminations = 0;
};
RequestState g_state;
UnsavedWorkQuery g_unsavedWork;

double SteadyClock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double (*g_clock)() = &SteadyClock;

// The longest wait for an event before the requests are looked at again: a
// signal that arrives just before the wait begins does not end it.
constexpr double kInterruptLook = 0.1;

std::string UnsavedWork() {
    return g_unsavedWork ? g_unsavedWork() : std::string();
}

void Force() {
    g_state.request = Request::kForce;
    const std::string work = UnsavedWork();
    if (!work.empty())
        std::cerr << "Quitting without saving; not saved: " << work << "." << std::endl;
}

// One more request of the given kind on top of what waits already.
void Escalate(bool termination) {
    switch (g_state.request) {
        case Request::kNone: {
            const std::string work = UnsavedWork();
            if (work.empty()) {
                g_state.request = termination ? Request::kForce : Request::kQuit;
            } else if (termination || g_clock() < g_state.secondUntil) {
                Force();
            } else {
                g_state.request = Request::kAsk;
                std::cerr << "Not saved yet: " << work
                          << ". Answer the client's question, or press Ctrl-C again to quit "
                             "without saving."
                          << std::endl;
            }
            break;
        }
        case Request::kQuit:
            // The quit path may still ask a page that keeps the program:
            // a termination does not wait for an answer. (An interrupt adds
            // nothing: no question waits under this request.)
            if (termination) g_state.request = Request::kForce;
            break;
        case Request::kAsk:
            Force();
            break;
        case Request::kForce:
            break;
    }
}

// Takes in the requests recorded since the last look.
void LookAtRequests() {
    while (g_state.seenTerminations != g_terminations) {
        g_state.seenTerminations = g_state.seenTerminations + 1;
        Escalate(true);
    }
    while (g_state.seenInterrupts != g_interrupts) {
        g_state.seenInterrupts = g_state.seenInterrupts + 1;
        Escalate(false);
    }
}

// A request under which no window waits for an answer.
bool EndsQuestions() {
    LookAtRequests();
    return g_state.request == Request::kQuit || g_state.request == Request::kForce;
}

}  // namespace

void RecordInterruptRequest() {
    g_interrupts = g_interrupts + 1;
}

void RecordTerminationRequest() {
    g_terminations = g_terminations + 1;
}

void SetUnsavedWorkQuery(UnsavedWorkQuery query) {
    g_unsavedWork = std::move(query);
}

bool IsInterruptRequested() {
    LookAtRequests();
    return g_state.request != Request::kNone;
}

bool IsQuitForced() {
    LookAtRequests();
    return g_state.request == Request::kForce;
}

bool IsQuestionAsked() {
    LookAtRequests();
    return g_state.request == Request::kAsk;
}

bool TakeInterruptRequest() {
    if (!IsInterruptRequested()) return false;
    g_state.request = Request::kNone;
    g_state.secondUntil = g_clock() + kSecondInterruptSeconds;
    return true;
}

void SetInterruptClockForTesting(double (*clock)()) {
    g_clock = clock != nullptr ? clock : &SteadyClock;
}

bool WaitInModalLoop() {
    if (EndsQuestions()) return false;
    Fl::wait(kInterruptLook);
    return !EndsQuestions();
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
