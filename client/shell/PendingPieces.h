#pragma once
// TEMPORARY: minimal stand-ins for pieces of the client that are being built
// elsewhere at the same time (main window and its controller,
// connection dialog, calibration installation, camera window, tracker view). They carry the
// names the real pieces will have, so that this file can be deleted once
// those pieces are in the tree. Nothing here is meant to last.

#include <string>

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

// Main window and controller.
class ClientUI {
public:
    static ClientUI& Instance();
    // A progress window with the text and a Cancel button, built but not shown.
    Fl_Window* CreateProgressWindow(const std::string& text);
    Fl_Window* progressWindow = nullptr;
    Fl_Box* progressText = nullptr;
    Fl_Button* progressCancelButton = nullptr;
    Fl_Window* mainWindow = nullptr;
};
bool MayLeaveCurrentTab();
void SaveAndStop(bool save);
void RefreshMainWindow();
void RequestUIRefresh();
void CloseCameraWindow();
void ClearTrackerViewUnitCache();
bool InitializeCalibration(const std::string& question, bool allCameras);

// The "Connect to other units" dialog, run to its end: whether it was
// cancelled, whether its unit list reported a discovery error, and its
// auto-connect check box.
struct ConnectionDialogOutcome {
    bool cancelled = true;
    bool discoveryError = false;
    bool autoConnect = false;
};
ConnectionDialogOutcome RunConnectionDialog(bool autoConnect);
