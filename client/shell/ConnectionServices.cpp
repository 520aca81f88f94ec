/*
 * Gives the connection code one object through which it reaches message boxes, the progress
 * window, settings, time, quit requests and discovery. Callers such as ConnectionDialog fetch it
 * with GetConnectionServices, which hands out a built-in instance unless SetConnectionServices has
 * installed another. The methods mainly forward to global functions, the settings singleton or
 * ClientUI. The progress methods share the window pointers kept in ClientUI, so OpenProgress has
 * to come before the other two have any effect. ReleaseGrab and RestoreGrab form a pair that
 * passes the grabbing window through m_releasedGrab.
 */
#include "shell/ConnectionServices.h"

#include <chrono>
#include <iostream>
#include <thread>

#include <FL/Fl.H>

#include "base/ClientFlags.h"
#include "base/ClientSettings.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/SettingsSave.h"
#include "outputs/TrackerSharedMemory.h"
#include "pool/QueryTrackers.h"
#include "shell/CalibrationInstaller.h"
#include "shell/CameraWindow.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"
#include "shell/QuitPath.h"
#include "shell/UnitConnection.h"

bool ConnectionServices::IsDaemonMode() {
    return zavclient::IsDaemonMode();
}

bool ConnectionServices::IsReprojectionEnabled() {
    return zavclient::IsReprojectionEnabled();
}

void ConnectionServices::ShowMessage(const std::string& title, const std::string& text) {
    // The text is passed as an argument to "%s", so a percent sign in it is shown and not read as
    // a format.
    zavclient::ShowMessage(title.c_str(), "%s", text.c_str());
}

int ConnectionServices::ShowChoice(const std::string& title, const std::string& text,
                                   const std::vector<std::string>& labels) {
    // Slots without a label stay null, and labels after the fourth are dropped: {"No", "Yes"}
    // gives "No", "Yes", null, null. The pointers borrow from `labels`, which outlives the call
    // below.
    const char* label[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t i = 0; i < labels.size() && i < 4; ++i) label[i] = labels[i].c_str();
    return zavclient::ShowChoice(title.c_str(), "%s", label[0], label[1], label[2], label[3],
                                 text.c_str());
}

void ConnectionServices::OpenProgress(const std::string& text, bool cancelButton) {
    ClientUI& ui = ClientUI::Instance();
    Fl_Window* window = ui.CreateProgressWindow(text);
    if (cancelButton) {
        ui.progressCancelButton->callback(CancelConnectionCallback);
        ui.progressCancelButton->show();
    } else {
        ui.progressCancelButton->hide();
    }
    window->show();
    // Draws the window before the caller goes on to work that may not return to the event loop.
    // The wait of 0 handles the events already pending without blocking, and the second flush
    // draws whatever they changed.
    Fl::flush();
    Fl::wait(0);
    Fl::flush();
}

void ConnectionServices::SetProgressText(const std::string& text) {
    ClientUI& ui = ClientUI::Instance();
    if (ui.progressWindow == nullptr) return;
    // copy_label keeps its own copy, so the caller's string may go away while the window still
    // shows the text.
    ui.progressText->copy_label(text.c_str());
    ui.progressWindow->redraw();
    Fl::flush();
}

void ConnectionServices::CloseProgress() {
    ClientUI& ui = ClientUI::Instance();
    if (ui.progressWindow == nullptr) return;
    ui.progressWindow->hide();
    delete ui.progressWindow;
    // Deleting an FLTK window deletes its child widgets too, so the pointers to them are cleared
    // with it. The null window also makes a second call return early.
    ui.progressWindow = nullptr;
    ui.progressText = nullptr;
    ui.progressCancelButton = nullptr;
}

void ConnectionServices::ProcessEvents() {
    // Handles what is pending and returns at once. Callbacks can run in here, so a caller must
    // expect lists and windows to have changed afterwards.
    Fl::wait(0);
}

void ConnectionServices::Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double ConnectionServices::Now() {
    // The steady clock does not follow changes of the system time. Its starting point is
    // arbitrary, so only the difference between two calls has a meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ConnectionServices::GetAutoConnect(int& value) {
    return zavclient::ClientSettings::Instance().GetAutoConnect(value);
}

void ConnectionServices::SetAutoConnect(int value) {
    zavclient::ClientSettings::Instance().SetAutoConnect(value);
}

bool ConnectionServices::GetLastConnectedUnit(int index, std::string& name, std::string& address) {
    zavclient::ClientSettings& settings = zavclient::ClientSettings::Instance();
    // Read into locals first, so that the caller's strings change only when both parts are there.
    // A stored name with an empty address returns false and leaves `name` as it was.
    std::string readName;
    std::string readAddress;
    if (!settings.GetLastConnectedUnitName(index, readName) || readName.empty()) return false;
    if (!settings.GetLastConnectedUnitIP(index, readAddress) || readAddress.empty()) return false;
    name = readName;
    address = readAddress;
    return true;
}

void ConnectionServices::SetLastConnectedUnit(int index, const std::string& name,
                                              const std::string& address) {
    zavclient::ClientSettings& settings = zavclient::ClientSettings::Instance();
    settings.SetLastConnectedUnitName(index, name);
    settings.SetLastConnectedUnitIP(index, address);
}

void ConnectionServices::ForgetLastConnectedUnit(int index) {
    zavclient::ClientSettings::Instance().ForgetLastConnectedUnit(index);
}

bool ConnectionServices::GetBroadcastAddress(std::string& address) {
    return zavclient::ClientSettings::Instance().GetBroadcastAddress(address);
}

bool ConnectionServices::GetUsedReferenceDevice(int& device) {
    return zavclient::ClientSettings::Instance().GetUsedReferenceDevice(device);
}

void ConnectionServices::SaveUsedReferenceDevice(int device) {
    zavclient::ClientSettings::Instance().SetUsedReferenceDevice(device);
    // Saved after the setter, so that the new device is part of what is written.
    zavclient::SaveSettings(zavclient::ClientSettings::Instance());
}

bool ConnectionServices::MayLeaveCurrentTab() {
    // The leading :: picks the global function; without it the method would call itself without
    // end. The same holds for the other methods that share a name with their target.
    return ::MayLeaveCurrentTab();
}

bool ConnectionServices::InterruptRequested() {
    return zavclient::IsInterruptRequested();
}

bool ConnectionServices::QuitForced() {
    return zavclient::IsQuitForced();
}

void ConnectionServices::SaveAndStop(bool save) {
    ::SaveAndStop(save);
}

void ConnectionServices::DropUnsavedWork() {
    ClientUI& ui = ClientUI::Instance();
    // Described before the drop, while the work is still there to be named. An empty description
    // prints nothing, but the drop below runs all the same.
    const std::string work = ui.DescribeUnsavedWork();
    if (!work.empty())
        std::cerr << "No unit to work with: quitting; not saved: " << work << "." << std::endl;
    ui.DropUnsavedWork();
}

void ConnectionServices::NameUnconfirmedWork() {
    const std::string work = ClientUI::Instance().DescribeUnconfirmedWork();
    if (!work.empty())
        std::cerr << "No unit to work with: quitting; not confirmed: " << work << "." << std::endl;
}

void ConnectionServices::EndWaitingWindows() {
    // Without a modal window nothing is recorded.
    if (Fl::modal() != nullptr) zavclient::RecordTerminationRequest();
}

void ConnectionServices::RefreshMainWindow() {
    ::RefreshMainWindow();
}

void ConnectionServices::RequestUIRefresh() {
    ::RequestUIRefresh();
}

void ConnectionServices::ShowMainWindow() {
    Fl_Window* window = ClientUI::Instance().mainWindow;
    if (window != nullptr) window->show();
}

void ConnectionServices::CloseCameraWindow() {
    ::CloseCameraWindow();
}

void ConnectionServices::ClearUnitCache() {
    ClearTrackerViewUnitCache();
}

void ConnectionServices::ForgetLostUnitReport() {
    ForgetTrackerViewDisconnect();
}

void ConnectionServices::ReleaseGrab() {
    // Remembers the current grab, which may be null, before letting it go. Each call needs its
    // RestoreGrab before the next: a second release would read null here and overwrite the window
    // saved by the first.
    m_releasedGrab = Fl::grab();
    Fl::grab(nullptr);
}

void ConnectionServices::RestoreGrab() {
    // The saved window must still exist at this point. With nothing saved, null is passed and no
    // window holds the grab.
    Fl::grab(static_cast<Fl_Window*>(m_releasedGrab));
    m_releasedGrab = nullptr;
}

bool ConnectionServices::InitializeCalibration(const std::string& question, bool allCameras) {
    return ::InitializeCalibration(question, allCameras);
}

ConnectionServices::DialogOutcome ConnectionServices::RunConnectionDialog(bool autoConnect) {
    const ConnectionDialogOutcome outcome = ::RunConnectionDialog(autoConnect);
    DialogOutcome result;
    result.cancelled = outcome.cancelled;
    result.discoveryError = outcome.discoveryError;
    result.autoConnect = outcome.autoConnect;
    return result;
}

std::vector<std::pair<std::string, std::string>> ConnectionServices::DiscoverUnits(int seconds,
                                                                                   int& error) {
    // A SIGINT ends the discovery pass at once: the caller then quits.
    QueryTrackers query(seconds, nullptr, [this] { return InterruptRequested(); });
    // The units found are returned whatever the error is, so the caller has to look at `error`
    // itself.
    error = query.GetError();
    return query.GetUnits();
}

std::string ConnectionServices::ReachBatonFolder() {
    return "Reach Baton";
}

void ConnectionServices::SetTrackerConnectedFlag(int value) {
    ::SetTrackerConnectedFlag(value);
}

namespace {

// Not owned: whoever installs an object keeps it alive while it is in use.
ConnectionServices* g_services = nullptr;

}  // namespace

ConnectionServices& GetConnectionServices() {
    static ConnectionServices own;
    // Looked up on each call, so a reference fetched before a switch still means the earlier
    // object. The saved grab belongs to one object, so release and restore must go through the
    // same one.
    return g_services != nullptr ? *g_services : own;
}

void SetConnectionServices(ConnectionServices* services) {
    // Null brings back the built-in instance.
    g_services = services;
}
