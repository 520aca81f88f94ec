#pragma once
// The process-wide state of the client's run loop and the one quit path that
// every way of leaving the program goes through.

#include "base/ModalWait.h"
#include "base/RefreshRequest.h"

class Fl_Window;

// The run loop continues while the running flag is set.
bool IsRunning();
// Clears the running flag without saving (tracker mode 5 after the user chose
// Quit); the shut-down follows when control returns to the run loop.
void ClearRunningFlag();

// The start-up has applied the stored settings to the main window (its
// geometry and state) or to the outputs. Until then SaveAndStop keeps the
// stored values of that part instead of writing the live ones, which are
// still built-in defaults.
void NoteWindowSettingsApplied();
void NoteOutputSettingsApplied();

// Asks the current page whether it may be left; when it may, SaveAndStop.
// While a page's unit command waits (base/LoopKeepingCall.h), records a
// quit request instead, answered as an interrupt is.
void QuitApplication(bool save);
// With `save`, writes the outputs' state and the main window's geometry
// (each once the start-up has applied the stored ones) into the settings and
// saves the file; then removes the idle tick, closes the
// camera window, disconnects every unit and clears the running flag. The
// shut-down itself runs after the run loop.
void SaveAndStop(bool save);

// The handler of SIGINT, SIGTERM and SIGHUP. Only records the request
// (async-signal-safe; SIGINT as an interrupt, the others as a termination,
// base/ModalWait.h); the idle tick runs the quit path on the main thread
// (RunRequestedQuit). Every loop of the main thread that waits (for a
// connection, behind a progress window, in a message box or another modal
// window) looks at the request on each pass (zavclient::IsInterruptRequested,
// WaitInModalLoop) and stops waiting unless the user is to answer it, so
// that the quit path runs within a second.
void OnInterruptSignal(int signal);

// The idle tick's step for a waiting request: the quit path with saving,
// which asks the current page first unless the quit is forced; a forced quit
// (a second interrupt, a termination) drops the page's unsaved work and
// stops without asking. The request ends here either way.
void RunRequestedQuit();

// FLTK event handler: consumes the Escape key that no widget took, so that it
// does not close the main window (whose close callback quits the program).
int EscapeHandler(int event);

// The main window built at start-up; null before and after.
Fl_Window* GetMainWindow();
void SetMainWindow(Fl_Window* window);

// 1 iconized (on screen but invisible), 0 shown, 3 never shown or hidden.
int MainWindowState(Fl_Window* window);
