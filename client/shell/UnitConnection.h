#pragma once
// Getting and keeping the connection to the tracking units: connecting one
// unit with a progress window, retries and a status check, finding a unit by
// name through discovery, the "Connect to other units" command, the set-up
// after every connection, and the reactions to a lost unit and to a tracker
// error. Everything here runs on the FLTK main thread; the blocking parts
// run on worker threads while the main thread keeps processing events.
//
// The boxes, progress window, settings and main-window actions go through
// GetConnectionServices() (shell/ConnectionServices.h).

#include <string>

class ClientUI;
class Fl_Widget;

// The local tracking server's unit.
inline constexpr const char* kDefaultUnitName = "ZAV";
inline constexpr const char* kDefaultUnitAddress = "local";

// Connects the unit at `address` (`name` only labels the progress window).
// True when a new unit joined the tracker interface and passed the status
// check; it is then the selected unit and the output block's connected word
// is 1. A cancelled attempt never leaves a unit joined: a unit that joins
// after the user pressed Cancel is disconnected again. Between attempts the
// call pauses 5 s. Unless quiet, cancelled or in daemon mode, the last error
// is shown as "Connection error". A non-empty `lost` says what happened to
// the unit before: the progress window then shows it above
// "Reconnecting to" and the name.
bool ConnectUnit(const std::string& name, const std::string& address, bool reconnect, int attempts,
                 bool quiet, const std::string& lost = std::string());

// Looks for units during one discovery pass and connects the last one found
// under exactly this name.
void ConnectByName(const std::string& name);

// The start-up's automatic connection: connects by name the first
// "AutoConnect" units of the remembered list (which ends at the first index
// whose name or address is missing), then runs AfterConnect when any unit is
// connected.
void ConnectRememberedUnits();

// The File menu's "Connect" command; false makes the caller quit. The main
// window is shown through the connection services.
bool ConnectToOtherUnits(ClientUI& ui);

// Set-up after connecting: calibration check, start of the units, extended
// data, broadcast address, Reach Baton models, reference device.
void AfterConnect();

// Called when the tracker view reports a lost unit. The outputs have stopped
// claiming data by then (the output block's connected word is 0 and its
// slots invalid); the progress window says that the unit was lost and that
// the client reconnects.
void OnConnectionLost();

// The text that tells the user that `name` was lost.
std::string LostConnectionText(const std::string& name);

// Called with a status text (ask Quit or Reconnect) or an empty text
// (reconnect at once).
void TrackerError(const std::string& text);

// The progress window's Cancel button while connecting.
void CancelConnectionCallback(Fl_Widget* widget = nullptr, void* data = nullptr);

// Set when the user answered a tracker error with Quit; read by the idle tick.
bool IsTrackerQuitChosen();
// Whether the last status check of the last ConnectUnit found a hardware
// error (status 27).
bool HasHardwareError();
void SetHardwareError(bool on);
// Clears the cancel, hardware-error and quit flags. For tests.
void ResetConnectionFlags();
