#pragma once
// The main window's controller: the idle tick that does everything the main
// thread must do regularly (update question, lost units, refresh requests,
// registration texts, the selected unit's status poll and tracker-error
// reactions, the second instance's signal), the refresh that brings the
// connection-dependent widgets in line with the tracker interface, and the
// small operations other parts of the client call.
//
// Everything here runs on the FLTK main thread, except the two hand-overs
// named below (SetRegistrationStatus, AutoUpdateHandler::OnUpdateAvailable).
//
// Boxes: the tick never opens a box while another modal window (a box, a
// progress window, a dialog) is shown; what it would ask waits until that
// window is gone. A box opened by a box would take the shared message form
// from the first one, which then returns as if the user had closed it.

#include <functional>
#include <string>

#include "shell/AutoUpdate.h"

class Fl_Widget;

namespace KOA {
class Thread;
}

// One idle tick; `data` is the main window (null: only the instance signal).
// A call made while a tick runs (from an event loop inside the tick) returns
// at once.
void OnIdle(void* data);

// Brings the connection- and output-dependent widgets up to date with the
// tracker interface. Widgets that are not built (null in ClientUI) are left
// alone.
void RefreshMainWindow();

// Any thread: stores the registration's point count (when points >= 0) and
// error estimate as texts for the next idle tick, which shows them on the
// Multi-ZAV setup page.
void SetRegistrationStatus(int points, double estimate);

// Selects entry `index` of the Tracking options page's "Unit:" choice and
// refreshes the main window.
void SelectUnitChoice(int index);

// The page bar's handler (Fl_Gel_Tabs::SetPageSelectedHandler): `previous`
// is the page shown before the switch. A page with a 3D view that was left
// while the tracker interface is started has its view drop its overlay
// widgets; the view builds them again when it is shown.
void OnViewTabSelected(Fl_Widget* previous);

// Shows the modal progress window with `text` and a Cancel button
// (CancelRegistrationCallback), runs `thread` and processes events until its
// body has returned, then joins it and deletes the window. The caller reads
// the thread's result afterwards.
void RunWithProgress(const std::string& text, KOA::Thread& thread);

// The progress window's Cancel button while registering: asks the tracker
// interface to cancel the registration.
void CancelRegistrationCallback(Fl_Widget* widget = nullptr, void* data = nullptr);

// The About page's "Triggering:" text: "external" (with " at " and the rate
// measured by the status poll, one decimal, unless it is -1) or "internal"
// (with " at " and the unit's frame rate, 6 significant digits), then
// " (measured at " + the measured rate (one decimal) + " Hz)" when the unit
// reports one. Example: "internal at 60 Hz (measured at 59.9 Hz)".
std::string TriggeringText(unsigned int unitId, int externalFlag, double polledMeasured);

// Update thread: stores the offer, then publishes it for the idle tick,
// which asks the user about it.
class AutoUpdateHandler : public IAutoUpdateListener {
public:
    void OnUpdateAvailable(const std::string& company, const std::string& application,
                           const std::string& location, const std::string& version,
                           const std::string& offered) override;
    void OnNoUpdate() override {}
    void OnUpdateFailed() override {}
};

// Starts a browser on a web page; true when one was started.
using BrowserLauncher = std::function<bool(const std::string& url)>;
// Puts the launcher the update question uses in place; an empty function
// goes back to the client's own.
void SetBrowserLauncher(BrowserLauncher launcher);

// The controller's clock in seconds (the status poll's period, the pause
// between two reconnections of a paused unit). An empty function goes back
// to the steady clock. For tests.
void SetControllerClock(std::function<double()> clock);

// Puts every controller state back to its start (no offer, no texts, no mode
// read, no poll yet). For tests.
void ResetControllerState();
