#pragma once
// The client's user-interface object: builds and owns the main window and the
// small secondary windows, and keeps the widgets other code changes. This is
// the minimal main window (menu bar and frame, no pages yet) until the full
// window is built.

#include <string>

class Fl_Box;
class Fl_Button;
class Fl_Check_Button;
class Fl_Double_Window;
class Fl_Menu_Bar;
class Fl_Window;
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
