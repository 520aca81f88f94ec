#pragma once
// The client's user-interface object: builds and owns the main window and the
// small secondary windows, and keeps the widgets other code changes. This is
// the minimal main window (menu bar and frame, no pages yet) until the full
// window is built.

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

#include <string>

class RegistrationView;
class SetupView;
class TrackerView;
class TrainerView;

class ClientUI {
public:
    static ClientUI& Instance();

    // The main window, built but not shown: 1030 x 710, titled "ZAV", with
    // the menu bar (File/Connect hidden, File/Exit on Ctrl+W). Closing it
    // quits the program with saving.
    Fl_Double_Window* BuildMainWindow();
    // The modal, borderless "Connecting..." window with `text` and a Cancel
    // button without callback; built but not shown, deleted by the caller.
    Fl_Window* CreateProgressWindow(const std::string& text);
    // The "Searching tracking units" dialog (minimal: its buttons and the
    // auto-connect check box); deleted by the caller.
    Fl_Window* BuildConnectionDialog();

    TrackerView* GetTrackerView();
    TrainerView* GetTrainerView();
    SetupView* GetSetupView();
    RegistrationView* GetRegistrationView();

    // Index of the menu item whose full path is `path` ("File/Exit"), or -1.
    int FindMenuIndex(const std::string& path) const;

    Fl_Double_Window* mainWindow = nullptr;
    Fl_Menu_Bar* menuBar = nullptr;
    Fl_Window* progressWindow = nullptr;
    Fl_Box* progressText = nullptr;
    Fl_Button* progressCancelButton = nullptr;
    Fl_Check_Button* autoConnectCheck = nullptr;

private:
    std::string m_progressLabel;
};

// Whether the current page may be left. No page refuses yet.
bool MayLeaveCurrentTab();

// The tracker view forgets what it knew of the units.
void ClearTrackerViewUnitCache();

// The "Connect to other units" dialog, run to its end: whether it was
// cancelled, whether its unit list reported a discovery error, and its
// auto-connect check box.
struct ConnectionDialogOutcome {
    bool cancelled = true;
    bool discoveryError = false;
    bool autoConnect = false;
};
// Builds the dialog with its check box preset, shows it and runs the event
// loop until it is closed. The minimal dialog lists no units, so it never
// reports a discovery error.
ConnectionDialogOutcome RunConnectionDialog(bool autoConnect);
