#pragma once
// TEMPORARY: minimal stand-ins for pieces of the client that are being built
// elsewhere at the same time (dialogs, settings store and command-line flags,
// main window and its controller, model files, output block). They carry the
// names the real pieces will have, so that this file can be deleted once
// those pieces are in the tree. Nothing here is meant to last.

#include <string>

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include "protocol/ModelData.h"

// Message boxes: printf formats; the stand-ins print to standard error and
// answer with the first button.
namespace zavclient {
void ShowMessage(const char* title, const char* format, ...);
int ShowChoice(const char* title, const char* format, const char* label0, const char* label1,
               const char* label2, const char* label3, ...);
}  // namespace zavclient

// Command-line flags.
bool IsDaemonMode();
bool IsReprojectionEnabled();

// The settings store (only the keys used here).
class ClientSettings {
public:
    static ClientSettings& Instance();
    bool Save();
    bool GetAutoConnect(int& value);
    void SetAutoConnect(int value);
    bool GetLastConnectedUnitName(int index, std::string& name);
    void SetLastConnectedUnitName(int index, const std::string& name);
    bool GetLastConnectedUnitIP(int index, std::string& address);
    void SetLastConnectedUnitIP(int index, const std::string& address);
    bool GetBroadcastAddress(std::string& address);
    bool GetUsedReferenceDevice(int& device);
    void SetUsedReferenceDevice(int device);
};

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

// Model files.
bool ReadModelBinary(const std::string& path, ModelData& model);

// Output block.
bool SetTrackerConnectedFlag(int value);
