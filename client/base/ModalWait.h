#pragma once
// The interrupt and termination requests (SIGINT, SIGTERM, SIGHUP) and the
// wait of every modal window's loop.
//
// The signal handlers only record the requests; the main thread decides what
// they mean the first time it looks (IsInterruptRequested, WaitInModalLoop,
// TakeInterruptRequest):
// - without work that a quit would lose, an interrupt quits: every modal
//   loop ends its window as its Cancel or Escape would, and the main
//   window's idle tick runs the quit path within a second;
// - with such work (the current page says what it is), the first interrupt
//   answers nothing: the open window stays for the user, the quit path asks
//   its questions as a closed main window would, and standard error says
//   that a second Ctrl-C quits without saving;
// - a second interrupt, or a termination request (nobody may be there to
//   answer), forces the quit: every modal loop ends, the quit path runs
//   without asking the page, and standard error names what was not saved.
//   An interrupt is the second while the first one's request waits (its
//   question open, or a window the user finishes first) and for
//   kSecondInterruptSeconds after the quit path took it and kept the
//   program; a later one is a first one again, which asks about the work
//   there is then.
// Everything but the two Record functions runs on the main thread.

#include <functional>
#include <string>

class Fl_Window;

namespace zavclient {

// Records an interrupt (SIGINT); async-signal-safe.
void RecordInterruptRequest();
// Records a termination request (SIGTERM, SIGHUP); async-signal-safe.
void RecordTerminationRequest();

// What a quit would lose now, as a text for standard error ("the trained
// model"); empty when nothing. Installed by the shell; without one, nothing
// is ever lost.
using UnsavedWorkQuery = std::function<std::string()>;
void SetUnsavedWorkQuery(UnsavedWorkQuery query);
// What a quit would leave without the unit's answer (a change the unit has
// not confirmed, whatever it holds), as a text for standard error; empty
// when nothing. A quit names it as not confirmed, never as not saved; a
// first interrupt asks about it only while a unit command waits for the
// answer (a question comes then), else it quits saying so.
void SetUnconfirmedWorkQuery(UnsavedWorkQuery query);

// Whether a request waits for the quit path (any of the three kinds).
bool IsInterruptRequested();
// Whether the waiting request forces the quit: no question is asked any
// more and every modal loop ends.
bool IsQuitForced();
// Whether the waiting request is a first interrupt with work to lose, whose
// question is still to be answered by a window that asks it (false while
// the quit path asks it itself).
bool IsQuestionAsked();
// While one lives, the quit path puts the waiting request's question itself
// (the page's leave rules, whose answers decide the quit): no window asks
// it again meanwhile, and a unit command of the leave rules is the quit's
// (it gets the quit's grace, as a quit that asks nothing more). A second
// interrupt still forces the quit. Main thread only.
class QuitPathQuestions {
public:
    QuitPathQuestions();
    ~QuitPathQuestions();
    QuitPathQuestions(const QuitPathQuestions&) = delete;
    QuitPathQuestions& operator=(const QuitPathQuestions&) = delete;

private:
    bool m_previous;
};
// True once per waiting request since the last call, which ends it: the
// quit path has run (or the user chose to keep the program).
bool TakeInterruptRequest();
// The answer to the question a first interrupt announced, as the window
// that asked it got it: `quit` forces the quit as a second interrupt would;
// otherwise the program stays (unless the quit was forced meanwhile).
void AnswerQuitQuestion(bool quit);

// How long (seconds) after the quit path kept the program an interrupt still
// counts as the second one.
constexpr double kSecondInterruptSeconds = 3.0;
// Replaces the clock (seconds) of that rule; null restores the steady clock.
// For tests.
void SetInterruptClockForTesting(double (*clock)());

// One pass of a modal loop: handles the pending events, waiting for them
// at most a tenth of a second. False when the loop must end because a
// request that ends questions waits for the quit path.
bool WaitInModalLoop();

// Runs `window` (shown by the caller) until it is hidden; such a request
// hides it. True when the window was closed by the user, false when the
// request ended it. A window whose own work a quit would lose passes
// `onQuestion`: it runs for each first interrupt with work to lose while
// the window is the top one, and asks the question the interrupt announced
// (its answer records another interrupt to quit, or takes the request to
// stay); without it the question waits until the window is closed.
bool RunModalWindow(Fl_Window* window, const std::function<void()>& onQuestion = nullptr);

}  // namespace zavclient
