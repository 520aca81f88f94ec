#pragma once
// The one way a page sends a command to a unit from the main thread: every
// command may wait up to the reply time-out for a server that stopped after
// taking it, so it runs beside a live window (CallKeepingLoop): the window
// repaints and answers the window system, boxes that open meanwhile take the
// user's answer, the menus open (an item that would send a command or change
// the page's state is greyed meanwhile), the windows show the wait cursor
// and, after a short moment, the main window shows "Waiting for the
// unit...", and the user's input to the page is held until the answer
// comes (shell/MainWindowWait.h).
//
// Interrupts and terminations during the wait keep the rules of ModalWait,
// and so do the File menu's Exit and the main window's close, which are a
// quit request as an interrupt is:
// - a first interrupt with work to lose asks whether to quit without waiting
//   for the unit's answer (a "No" keeps the program; the question comes
//   again for a later first interrupt);
// - a quit that asks nothing (a first interrupt with nothing to lose, a
//   second one, a termination) gives the command the unit took at most
//   kForcedQuitGrace seconds in all to be answered (a server stopped for a
//   moment goes on with what it took, and the quit's words then say what the
//   unit did); then the units are let go, which ends a wait for a server that
//   stays stopped, and the quit path runs.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace zavclient {

// How long a quit waits for the answer to a command the unit took.
constexpr double kForcedQuitGrace = 2.0;

// Runs `command` (a call into the tracker interface) as described above and
// gives its result. An exception of the command leaves on this thread.
int CallUnit(const std::function<int()>& command);

// As CallUnit for a command without a result code.
void CallUnitVoid(const std::function<void()>& command);

// CallUnit for a change the user asked of a unit (a camera setting, a
// target's status or ID, the reference, the calibration): when the unit
// answers with a failure and says why (a setting in force that it could
// not save, a model it does not hold), a box titled `title` says "The unit
// answered <change>:" and the unit's words, so that no such answer passes
// silently. A failure without a reason is told too when `tellUnexplained`
// is set ("The unit did not confirm <change> (code N)."). Gives the
// command's result.
int CallUnitTellingRefusal(const std::string& title, const std::string& change,
                           const std::function<int()>& command, bool tellUnexplained = false);
// The words of such a box: "The unit answered <change>:" and the reason.
std::string RefusalText(const std::string& change, const std::string& reason);

}  // namespace zavclient
