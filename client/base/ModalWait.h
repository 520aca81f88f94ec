#pragma once
// The interrupt request (SIGINT) and the wait of every modal window's loop.
// The signal handler only records the request; the main window's idle tick
// takes it and runs the quit path. While a modal window is open the tick
// leaves it alone, so each modal loop looks at the request on every pass,
// ends its window as its Cancel or Escape would, and the quit path runs
// within a second of the signal.

class Fl_Window;

namespace zavclient {

// Records the request; async-signal-safe.
void RecordInterruptRequest();
// True once per recorded request since the last call.
bool TakeInterruptRequest();
// Whether a request waits for the quit path, without taking it.
bool IsInterruptRequested();

// One pass of a modal loop: handles the pending events, waiting for them
// at most a tenth of a second. False when the loop must end because an
// interrupt waits for the quit path.
bool WaitInModalLoop();

// Runs `window` (shown by the caller) until it is hidden; an interrupt
// hides it. True when the window was closed by the user, false when the
// interrupt ended it.
bool RunModalWindow(Fl_Window* window);

}  // namespace zavclient
