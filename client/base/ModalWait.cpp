#include "base/ModalWait.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <utility>

#include "base/LoopKeepingCall.h"

namespace zavclient {

namespace {

// Counted by the signal handlers (which the kernel may run on any of the
// process's threads) and by the quit path, read by the main thread. A
// lock-free atomic is safe both in a handler and between threads.
std::atomic<int> g_interrupts{0};
std::atomic<int> g_terminations{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need a lock-free count");

// What the main thread made of the requests; main thread only.
enum class Request { kNone, kQuit, kAsk, kForce };
struct RequestState {
    Request request = Request::kNone;
    // Until when (clock seconds) an interrupt still counts as the second of
    // a request that the quit path has taken without ending the program (the
    // question answered so, or a page that kept it without asking). Later
    // interrupts begin anew: they ask again about work there is then.
    double secondUntil = 0.0;
    int seenInterrupts = 0;
    int seenTerminations = 0;
};
RequestState g_state;
UnsavedWorkQuery g_unsavedWork;
// Whether the quit path puts the waiting request's question itself.
bool g_quitPathAsks = false;
UnsavedWorkQuery g_unconfirmedWork;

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

std::string UnconfirmedWork() {
    return g_unconfirmedWork ? g_unconfirmedWork() : std::string();
}

// A quit that asks nothing more: what it leaves without the unit's answer
// is named as such, never as not saved.
void SayUnconfirmed() {
    const std::string unconfirmed = UnconfirmedWork();
    if (!unconfirmed.empty())
        std::cerr << "Quitting without the unit's answer; not confirmed: " << unconfirmed << "."
                  << std::endl;
}

void Force() {
    g_state.request = Request::kForce;
    const std::string work = UnsavedWork();
    if (!work.empty())
        std::cerr << "Quitting without saving; not saved: " << work << "." << std::endl;
    SayUnconfirmed();
}

// A first interrupt asks only where a question will come: about work a
// quit would lose (the page's leave rule or the window open asks), or about
// a unit command under way (it asks whether to quit without its answer).
bool Asks(const std::string& unsaved) {
    return !unsaved.empty() || (IsLoopKeepingCallRunning() && !UnconfirmedWork().empty());
}

void AnnounceQuestion(const std::string& unsaved) {
    const std::string unconfirmed = UnconfirmedWork();
    if (!unsaved.empty()) std::cerr << "Not saved yet: " << unsaved << ". ";
    if (!unconfirmed.empty()) std::cerr << "Not confirmed by the unit yet: " << unconfirmed << ". ";
    std::cerr << "Answer the client's question, or press Ctrl-C again to quit without "
              << (unsaved.empty() ? "waiting." : "saving.") << std::endl;
}

// One more request of the given kind on top of what waits already.
void Escalate(bool termination) {
    switch (g_state.request) {
        case Request::kNone: {
            const std::string work = UnsavedWork();
            if (!Asks(work)) {
                g_state.request = termination ? Request::kForce : Request::kQuit;
                SayUnconfirmed();
            } else if (termination || g_clock() < g_state.secondUntil) {
                Force();
            } else {
                g_state.request = Request::kAsk;
                AnnounceQuestion(work);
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
    while (g_state.seenTerminations != g_terminations.load()) {
        g_state.seenTerminations = g_state.seenTerminations + 1;
        Escalate(true);
    }
    while (g_state.seenInterrupts != g_interrupts.load()) {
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
    g_interrupts.fetch_add(1);
}

void RecordTerminationRequest() {
    g_terminations.fetch_add(1);
}

void SetUnsavedWorkQuery(UnsavedWorkQuery query) {
    g_unsavedWork = std::move(query);
}

void SetUnconfirmedWorkQuery(UnsavedWorkQuery query) {
    g_unconfirmedWork = std::move(query);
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
    return g_state.request == Request::kAsk && !g_quitPathAsks;
}

QuitPathQuestions::QuitPathQuestions() : m_previous(g_quitPathAsks) {
    g_quitPathAsks = true;
}

QuitPathQuestions::~QuitPathQuestions() {
    g_quitPathAsks = m_previous;
}

bool TakeInterruptRequest() {
    if (!IsInterruptRequested()) return false;
    g_state.request = Request::kNone;
    g_state.secondUntil = g_clock() + kSecondInterruptSeconds;
    return true;
}

void AnswerQuitQuestion(bool quit) {
    if (quit)
        RecordInterruptRequest();
    else if (!IsQuitForced())
        TakeInterruptRequest();
}

void SetInterruptClockForTesting(double (*clock)()) {
    g_clock = clock != nullptr ? clock : &SteadyClock;
}

bool WaitInModalLoop() {
    if (EndsQuestions()) return false;
    Fl::wait(kInterruptLook);
    return !EndsQuestions();
}

bool RunModalWindow(Fl_Window* window, const std::function<void()>& onQuestion) {
    while (window->shown()) {
        if (!WaitInModalLoop()) {
            window->hide();
            return false;
        }
        // The question a first interrupt announced, while this window is the
        // one the user works in (a box over it is answered first).
        if (onQuestion && Fl::modal() == window && IsQuestionAsked()) onQuestion();
    }
    return true;
}

}  // namespace zavclient
