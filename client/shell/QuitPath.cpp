#include "shell/QuitPath.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <csignal>
#include <string>

#include "base/ClientFlags.h"
#include "base/ClientSettings.h"
#include "base/LoopKeepingCall.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/SettingsSave.h"
#include "outputs/DTrackOutput.h"
#include "outputs/TrackLogOutput.h"
#include "outputs/VRPNOutput.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/CameraWindow.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"

using zavclient::ClientSettings;

namespace {

// Main thread only, but kept atomic so that a worker thread that reads it by
// mistake reads a whole value.
std::atomic<bool> g_running{true};
Fl_Window* g_mainWindow = nullptr;
// Whether the start-up has applied the stored settings to the main window
// and to the outputs. Until it has, the window and the outputs hold
// built-in values, and the stored ones are the user's: a quit meanwhile
// (an interrupt or a closed window while the unit still connects) saves
// those back as they were. Main thread only.
bool g_windowSettingsApplied = false;
bool g_outputSettingsApplied = false;

void SaveOutputSettings(ClientSettings& settings) {
    VRPNOutput& vrpn = VRPNOutput::Instance();
    settings.SetVRPN(vrpn.IsRunning() ? 1 : 0);
    settings.SetVRPNInterface(vrpn.GetInterface());
    settings.SetVRPNConfigFile(vrpn.GetConfigFile());
    settings.SetVRPNConfigFileEnabled(vrpn.GetConfigFileEnabled());
    settings.SetVRPNReachBatonsEnabled(vrpn.GetReachBatonsEnabled());
    settings.SetVRPNReachBatonsMerged(vrpn.GetReachBatonsMerged());

    DTrackOutput& dtrack = DTrackOutput::Instance();
    settings.SetDTrack(dtrack.IsRunning() ? 1 : 0);
    for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
        settings.SetDTrackAddress(i, dtrack.GetAddress(i));
        settings.SetDTrackPort(i, dtrack.GetPort(i));
    }
    settings.SetDTrackMulticastAddress(dtrack.GetMulticastAddress());
    settings.SetDTrackMulticastPort(dtrack.GetMulticastPort());
    const DTrackOutput::LineFlags flags = dtrack.GetLineFlags();
    settings.SetDTrackTimestamp(flags.timestamp);
    settings.SetDTrackDevices(flags.targets);
    settings.SetDTrackPoints(flags.markers);
    settings.SetDTrackNumDevs(flags.targetCount);

    TrackLogOutput& log = TrackLogOutput::Instance();
    settings.SetTrackLogFile(log.GetFile());
    settings.SetValueSeparator(log.GetValueSeparator());
    settings.SetDecimalSeparator(log.GetDecimalSeparator());
    settings.SetTimestampFile(log.GetTimestampFile());
    settings.SetLogRelativeTimestamp(log.GetRelativeTimestamp());
    settings.SetLoggingDevices(log.GetLogTargets());
    settings.SetLogging3DPoints(log.GetLogMarkers());
    settings.SetFramesLog(log.GetFramesToLog());
}

void SaveWindowSettings(ClientSettings& settings) {
    Fl_Window* window = g_mainWindow;
    if (window == nullptr) return;
    settings.SetWindowPos(window->x(), window->y());
    settings.SetWindowSize(window->w(), window->h());
    settings.SetWindowState(MainWindowState(window));
}

// The box that says the quit's save failed, when the main window is on
// screen; one at a time (closing the main window during it quits again).
void ShowSaveFailure(const std::string& text) {
    static bool shown = false;
    if (shown || g_mainWindow == nullptr || !g_mainWindow->shown() || zavclient::IsDaemonMode())
        return;
    shown = true;
    zavclient::ShowMessage("Settings", "%s", text.c_str());
    shown = false;
}

}  // namespace

bool IsRunning() {
    return g_running;
}

void ClearRunningFlag() {
    g_running = false;
}

void NoteWindowSettingsApplied() {
    g_windowSettingsApplied = true;
}

void NoteOutputSettingsApplied() {
    g_outputSettingsApplied = true;
}

void QuitApplication(bool save) {
    // A quit asked while a page's unit command waits (the File menu's Exit,
    // the main window closed) is a quit request as Ctrl-C is: the wait
    // answers it by its rules, and the quit path runs once the command is
    // back. The leave rules here would send commands of their own, which
    // would wait behind the one under way with the window stopped.
    if (zavclient::IsLoopKeepingCallRunning()) {
        zavclient::RecordInterruptRequest();
        return;
    }
    if (MayLeaveCurrentTab()) SaveAndStop(save);
}

void SaveAndStop(bool save) {
    std::string failure;
    if (save) {
        ClientSettings& settings = ClientSettings::Instance();
        if (g_outputSettingsApplied) SaveOutputSettings(settings);
        if (g_windowSettingsApplied) SaveWindowSettings(settings);
        failure = zavclient::SaveSettings(settings);
    }
    Fl::remove_idle(OnIdle, g_mainWindow);
    CloseCameraWindow();
    if (ZAVInterface* tracker = GetZAVInterface()) tracker->DisconnectAll();
    // The units left because the client let them go: no loss to report,
    // nothing to reconnect.
    ForgetTrackerViewDisconnect();
    g_running = false;
    // Standard error has the failure already; a user at the window gets the
    // box as well. It comes last, once the idle tick is gone, so that its
    // wait cannot run the quit path again.
    if (!failure.empty()) ShowSaveFailure(failure);
}

void OnInterruptSignal(int signal) {
    if (signal == SIGINT)
        zavclient::RecordInterruptRequest();
    else
        zavclient::RecordTerminationRequest();
}

void RunRequestedQuit() {
    if (!zavclient::IsInterruptRequested()) return;
    if (!zavclient::IsQuitForced()) {
        // The leave rules ask the request's question; the commands they
        // send after the user's answers ask it no more.
        const zavclient::QuitPathQuestions asking;
        QuitApplication(true);
    }
    if (IsRunning() && zavclient::IsQuitForced()) {
        ClientUI::Instance().DropUnsavedWork();
        SaveAndStop(true);
    }
    zavclient::TakeInterruptRequest();
}

int EscapeHandler(int event) {
    // FLTK offers an unused shortcut event to the handlers; Escape is then
    // taken here instead of falling through to the window's close callback.
    return event == FL_SHORTCUT && Fl::event_key() == FL_Escape ? 1 : 0;
}

Fl_Window* GetMainWindow() {
    return g_mainWindow;
}
void SetMainWindow(Fl_Window* window) {
    g_mainWindow = window;
}

int MainWindowState(Fl_Window* window) {
    if (window == nullptr || !window->shown()) return 3;
    return window->visible() ? 0 : 1;
}
