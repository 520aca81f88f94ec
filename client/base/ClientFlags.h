#pragma once
// The process-wide switches that the command line sets and the start-up,
// connection, calibration installation and data-output code read. The
// booleans may be read from any thread; the initialisation folder is set
// before other threads start and copied out under a lock.

#include <string>

namespace zavclient {

// How the calibration installation proceeds.
enum InitialisationMode {
    kInitialiseInteractive = 0,  // ask the user
    kInitialiseDownload = 1,     // download from the maker's location
    kInitialiseFromFolder = 2,   // install from the initialisation folder
};

// Daemon mode (off at start): the main window is hidden after start, and
// progress windows and several message boxes are skipped.
bool IsDaemonMode();
void SetDaemonMode(bool on);

// Whether frames are written into the System V output block (on at start).
bool IsSdkOutputEnabled();
void SetSdkOutputEnabled(bool on);

// Whether the connection code asks for reprojection (on at start).
bool IsReprojectionEnabled();
void SetReprojectionEnabled(bool on);

InitialisationMode GetInitialisationMode();
void SetInitialisationMode(InitialisationMode mode);
std::string GetInitialisationFolder();
void SetInitialisationFolder(const std::string& folder);

// Puts every switch back to its start value.
void ResetClientFlags();

}  // namespace zavclient
