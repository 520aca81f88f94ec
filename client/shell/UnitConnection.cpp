#include "shell/UnitConnection.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include "base/ConnectionThread.h"
#include "base/TrackerInitThread.h"
#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/ConnectionServices.h"
#include "shell/ReachBatonModels.h"
#include "shell/ReferenceDevice.h"
#include "shell/UnitStatusCheck.h"

namespace {

// Written by the main thread (reset, Cancel button), read by the connection
// worker inside ZAVInterface::Connect.
std::atomic<int> g_connectionCancel{0};
// Main-thread flags.
// Set when the attempts' bound ended a connection attempt (through the
// cancel flag): a failure to report, not a cancel of the user's.
bool g_boundPassed = false;
bool g_hardwareError = false;
bool g_quitChosen = false;

// Pause between two polls of a worker thread, so that a wait does not spin.
constexpr double kPollPauseSeconds = 0.001;
// Pause between two connection attempts.
constexpr double kAttemptPauseSeconds = 5.0;
// The bound of one ConnectUnit's attempts, the pool's own (DoroPool's
// give-up time), which the reconnect after a status check without answer
// shares rather than starting anew: an attempt begins and runs only within
// it. A status check of a unit that joined may take its reply time-out on
// top, so that a whole connection or recovery ends within 40 s.
constexpr double kAttemptsSeconds = 30.0;
// Length of the discovery pass of ConnectByName.
constexpr int kDiscoverySeconds = 5;

const char* const kCalibrationQuestion =
    "Information that is required for initialization of the ZAV is not yet present\non this "
    "computer. Would you like to automatically download this information from\nthe Norvek "
    "website or would you like to specificy a location on your computer\nwhere this "
    "information can be found? \n\nChoosing cancel will exit this application.";
const char* const kReferenceDeviceQuestion =
    "Please select the reference device that was shipped with your ZAV unit,\neither a "
    "cardboard coordinate reference card or a metal reference triangle.\nChoosing None will "
    "remove the Reference device from the target list.\n\nFor more information on different "
    "types of reference devices,\nplease refer to Section 7.7 of the ZAV Manual.\n\n";

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

bool Cancelled() {
    return g_connectionCancel.load() != 0;
}

// The user (the Cancel button, a SIGINT) asked for no connection.
bool CancelledByUser() {
    return Cancelled() && !g_boundPassed;
}

// Waits until the connection thread has ended or one more unit is in the
// pool, keeping the progress window responsive; from `deadline` on the
// attempt is cancelled.
void WaitForConnection(ZAVInterface& zav, const ConnectionThread& thread, unsigned countBefore,
                       bool daemon, double deadline) {
    ConnectionServices& services = GetConnectionServices();
    bool cancelShown = false;
    for (;;) {
        const unsigned countNow = zav.GetNumUnits();
        if (!daemon) services.ProcessEvents();
        if (!thread.IsRunning()) break;
        // A SIGINT cancels the attempt as the Cancel button does, so that
        // the quit path runs as soon as the worker has given up.
        if (services.InterruptRequested()) g_connectionCancel = 1;
        if (!Cancelled() && services.Now() >= deadline) {
            g_boundPassed = true;
            g_connectionCancel = 1;
        }
        if (CancelledByUser() && !daemon && !cancelShown) {
            services.SetProgressText("Cancelling connection...");
            cancelShown = true;
        }
        if (countBefore < countNow) break;
        services.Sleep(kPollPauseSeconds);
    }
}

// Runs a worker thread that talks to the units to its end while the main
// thread processes events. A quit asked meanwhile gives the command under
// way the quit's grace, then lets the units go, as a quit during a page's
// command does: a server stopped inside the command then keeps the quit no
// longer.
void RunWhileProcessingEvents(KOA::Thread& thread) {
    ConnectionServices& services = GetConnectionServices();
    thread.StartThread();
    double letGoAt = -1.0;
    bool letGo = false;
    while (thread.IsRunning()) {
        services.ProcessEvents();
        if (!letGo && services.InterruptRequested()) {
            if (letGoAt < 0.0) letGoAt = services.Now() + zavclient::kForcedQuitGrace;
            if (services.Now() >= letGoAt) {
                letGo = true;
                GetZAVInterface()->DisconnectAll();
            }
        }
        services.Sleep(kPollPauseSeconds);
    }
    thread.Join();
}

// Every quit of the connection code: the page is asked first, so that it may
// save what it can (with saving, as for the interrupt itself). A page may
// keep the client up only while it has started units to work with: without
// them (a loss or an error not recovered from, a set-up refused) nothing on
// it can go on and nothing else would ever end the client, so what the page
// would not let go is dropped, named, and the client ends. A box that waited
// for the user when the unit was lost waits no longer.
void Leave() {
    ConnectionServices& services = GetConnectionServices();
    if (!services.MayLeaveCurrentTab()) {
        if (GetZAVInterface()->IsStarted()) return;
        services.DropUnsavedWork();
    }
    services.SaveAndStop(true);
    services.EndWaitingWindows();
}

// After a SIGINT no box is shown and nothing more is tried: the quit path
// runs. True when it did.
bool QuitOnInterrupt() {
    ConnectionServices& services = GetConnectionServices();
    if (!services.InterruptRequested()) return false;
    Leave();
    return true;
}

// Asks Quit or Reconnect after a tracker error; true when the user quit.
bool AskQuitAfterTrackerError(const std::string& text) {
    ConnectionServices& services = GetConnectionServices();
    if (QuitOnInterrupt()) return true;
    const int answer = services.ShowChoice("Tracker error", text, {"Quit", "Reconnect"});
    if (answer == 1) return false;
    Leave();
    g_quitChosen = true;
    return true;
}

// Whether a unit of the tracker interface has that address.
bool IsAddressConnected(const std::string& address) {
    ZAVInterface& zav = *GetZAVInterface();
    for (const std::uint32_t id : zav.GetUnitIds()) {
        std::string unitAddress;
        if (zav.GetUnitAddress(id, unitAddress) == 0 && unitAddress == address) return true;
    }
    return false;
}

// A remembered entry that can be used: its name, address and index in the
// settings as read.
struct RememberedUnit {
    std::string name;
    std::string address;
    int index;
};

// Why a remembered entry cannot be used, or nothing when it can: `kept`
// holds the entries before it that can.
std::string UnusableEntry(const std::vector<RememberedUnit>& kept, const std::string& name,
                          const std::string& address) {
    // The local server's unit is found by discovery only under its own
    // name: under another one every start would search for it in vain.
    if (address == kDefaultUnitAddress && name != kDefaultUnitName)
        return "names the local unit, which is found as " + Quoted(kDefaultUnitName) + ",";
    const auto same = std::find_if(kept.begin(), kept.end(), [&](const RememberedUnit& entry) {
        return entry.name == name || entry.address == address;
    });
    if (same == kept.end()) return std::string();
    return "names the unit of LastConnectedUnitName" + std::to_string(same->index) + " again";
}

// The names of the remembered units, each once. An entry that cannot be
// used (a hand-edited or older settings file): one that names a unit of an
// earlier entry again, by name or by address (connecting the unit twice
// would end the first connection), or the local unit under a name other
// than its own (discovery never finds it so). It is named on standard
// error and taken out of the settings, the entries after it move up, and
// the automatic connection's count drops by the entries it covered, so that
// no save writes the entry back.
std::vector<std::string> TakeRememberedUnits(int& count) {
    ConnectionServices& services = GetConnectionServices();
    std::vector<RememberedUnit> kept;
    int read = 0;
    int dropped = 0;
    for (;; ++read) {
        std::string name;
        std::string address;
        if (!services.GetLastConnectedUnit(read, name, address)) break;
        const std::string unusable = UnusableEntry(kept, name, address);
        if (unusable.empty()) {
            kept.push_back({name, address, read});
            continue;
        }
        std::cerr << "Settings: LastConnectedUnitName" << read << " " << Quoted(name)
                  << " (LastConnectedUnitIP" << read << " " << Quoted(address) << ") " << unusable
                  << " and is not used." << std::endl;
        if (read < count) ++dropped;
    }
    std::vector<std::string> names;
    for (const RememberedUnit& entry : kept) names.push_back(entry.name);
    if (kept.size() == static_cast<size_t>(read)) return names;
    for (size_t j = 0; j < kept.size(); ++j)
        services.SetLastConnectedUnit(static_cast<int>(j), kept[j].name, kept[j].address);
    for (int j = static_cast<int>(kept.size()); j < read; ++j) services.ForgetLastConnectedUnit(j);
    if (count > 0) {
        count -= dropped;
        services.SetAutoConnect(count);
    }
    return names;
}

// Takes every unit away before connecting again.
void DisconnectEverything(ZAVInterface& zav) {
    ConnectionServices& services = GetConnectionServices();
    // The units are told that the client leaves: beside a live window.
    zavclient::CallUnitVoid([&zav] { zav.DisconnectAll(); });
    services.ForgetLostUnitReport();
    SelectUnit(-1);
    services.ClearUnitCache();
    services.RefreshMainWindow();
}

}  // namespace

bool ConnectUnit(const std::string& name, const std::string& address, bool reconnect, int attempts,
                 bool quiet, const std::string& lost) {
    ConnectionServices& services = GetConnectionServices();
    ZAVInterface& zav = *GetZAVInterface();
    const bool daemon = services.IsDaemonMode();
    std::string errorText;
    // The flag tells the caller about this call only: an attempt that fails
    // before any status check must not leave an older check's answer.
    g_hardwareError = false;
    // Set once the unit's status check got no answer: the attempt that
    // follows is that lost connection's reconnect, within what is left of
    // the attempts' bound.
    std::string lostInCheck;
    const double deadline = services.Now() + kAttemptsSeconds;
    g_boundPassed = false;
    for (int i = 0; i < attempts; ++i) {
        g_connectionCancel = 0;
        g_boundPassed = false;
        if (!daemon) {
            const std::string& said = lostInCheck.empty() ? lost : lostInCheck;
            const std::string text =
                said.empty() ? (reconnect ? "Reconnecting to " : "Connecting to ") + Quoted(name)
                             : said + "\nReconnecting to " + Quoted(name) + "...";
            services.OpenProgress(text, true);
        }
        const unsigned countBefore = zav.GetNumUnits();
        ConnectionThread thread(address, &g_connectionCancel);
        thread.StartThread();
        WaitForConnection(zav, thread, countBefore, daemon, deadline);
        thread.Join();

        bool again = false;
        if (zav.GetNumUnits() > countBefore) {
            const auto unitId = static_cast<std::uint32_t>(thread.GetResult());
            int status = 0;
            if (CancelledByUser()) {
                // The unit joined although the user cancelled: the user asked
                // for no connection, so none may stay.
                if (unitId != 0) zavclient::CallUnitVoid([&] { zav.Disconnect(unitId); });
                services.ForgetLostUnitReport();
            } else if (DescribeStatusCode(unitId, errorText, &status)) {
                SelectUnit(static_cast<int>(zav.GetNumUnits()) - 1);
                if (!daemon) services.CloseProgress();
                services.SetTrackerConnectedFlag(1);
                return true;
            } else if (status == kStatusConnectionLost && lostInCheck.empty() &&
                       services.Now() < deadline) {
                // No answer to the check: a lost connection, which gets its
                // reconnect at once, as a unit lost later does, in the time
                // left of the bound.
                lostInCheck = errorText;
                std::cerr << lostInCheck << " Reconnecting to " << Quoted(name) << "." << std::endl;
                ++attempts;
                again = true;
            } else {
                // The check has disconnected the unit: no further attempt.
                i = attempts;
                if (reconnect && g_hardwareError) quiet = true;
            }
        } else {
            errorText = g_boundPassed ? "Cannot reach tracking unit" : thread.GetErrorText();
            // The reconnect after a loss in the check says what was lost.
            if (!lostInCheck.empty()) errorText = lostInCheck + "\n" + errorText;
        }
        // Past the bound no attempt begins.
        if (services.Now() >= deadline) i = attempts;
        if (!daemon) services.CloseProgress();
        if (services.InterruptRequested()) break;
        if (i < attempts - 1 && !again) services.Sleep(kAttemptPauseSeconds);
    }
    if (!quiet && !daemon && !CancelledByUser() && !errorText.empty() &&
        !services.InterruptRequested()) {
        services.ShowMessage("Connection error", errorText);
    }
    return false;
}

void ConnectByName(const std::string& name) {
    ConnectionServices& services = GetConnectionServices();
    const bool daemon = services.IsDaemonMode();
    g_connectionCancel = 0;
    if (!daemon) services.OpenProgress("Searching " + Quoted(name), true);
    int error = 0;
    const auto units = services.DiscoverUnits(kDiscoverySeconds, error);
    if (!daemon) services.CloseProgress();
    if (error != 0) {
        services.ShowMessage("Service discovery error", "Unable to query ZAV tracking devices");
        return;
    }
    const std::pair<std::string, std::string>* found = nullptr;
    for (const auto& unit : units) {
        if (unit.first == name) found = &unit;
    }
    if (found == nullptr || Cancelled() || services.InterruptRequested()) return;
    // A unit that is connected already is not connected again: the second
    // connection would take the first one's place under the one unit id,
    // which the client would take for a lost unit.
    if (IsAddressConnected(found->second)) {
        std::cerr << "Unit " << Quoted(name) << " at " << Quoted(found->second)
                  << " is connected already." << std::endl;
        return;
    }
    ConnectUnit(found->first, found->second, false, 1, false);
}

void ConnectRememberedUnits() {
    ConnectionServices& services = GetConnectionServices();
    int count = 0;
    if (!services.GetAutoConnect(count) || count == 0) return;
    const std::vector<std::string> names = TakeRememberedUnits(count);
    for (size_t j = 0; j < names.size() && static_cast<long long>(j) < count; ++j) {
        ConnectByName(names[j]);
    }
    if (GetZAVInterface()->GetNumUnits() != 0) AfterConnect();
}

bool ConnectToOtherUnits(ClientUI& /*ui*/) {
    ConnectionServices& services = GetConnectionServices();
    ZAVInterface& zav = *GetZAVInterface();
    services.ShowMainWindow();
    if (zav.IsStarted()) {
        const int answer = services.ShowChoice(
            "Connect to other units",
            "Are you sure you want to disconnect and connect to other units?", {"No", "Yes"});
        if (answer != 1) return true;
        services.ReleaseGrab();
        services.CloseCameraWindow();
        services.RestoreGrab();
        DisconnectEverything(zav);
    }
    int autoConnect = 0;
    services.GetAutoConnect(autoConnect);
    const ConnectionServices::DialogOutcome outcome =
        services.RunConnectionDialog(autoConnect != 0);
    if (outcome.discoveryError) {
        services.ShowMessage("Service discovery error",
                             "Unable to query ZAV tracking devices.\nPlease check that the service "
                             "discovery service is running and that firewall permissions are "
                             "properly set.");
        return false;
    }
    if (outcome.cancelled || !zav.IsStarted() || !zav.IsConnected(GetSelectedUnitId())) {
        return false;
    }
    const unsigned count = zav.GetNumUnits();
    services.SetAutoConnect(outcome.autoConnect ? static_cast<int>(count) : 0);
    const std::vector<std::uint32_t> ids = zav.GetUnitIds();
    for (size_t i = 0; i < ids.size(); ++i) {
        std::string name;
        std::string address;
        zav.GetUnitName(ids[i], name);
        zav.GetUnitAddress(ids[i], address);
        services.SetLastConnectedUnit(static_cast<int>(i), name, address);
    }
    return true;
}

namespace {

// A forced quit (SIGTERM, a second interrupt) asked while the units connect
// or start is not kept waiting by the set-up's commands (each would wait for
// a server that may have stopped): the set-up stops and the quit path runs.
// A first interrupt lets the set-up go on: its question may keep the client,
// which then needs its units set up.
bool QuitAskedDuringSetUp() {
    return GetConnectionServices().QuitForced();
}

}  // namespace

void AfterConnect() {
    ConnectionServices& services = GetConnectionServices();
    ZAVInterface& zav = *GetZAVInterface();
    const bool daemon = services.IsDaemonMode();
    if (QuitAskedDuringSetUp()) return;
    if (!services.InitializeCalibration(kCalibrationQuestion, false)) {
        Leave();
        return;
    }
    if (!daemon)
        services.OpenProgress("Synchronising cameras\nThis may take a few seconds...", false);
    TrackerInitThread init;
    RunWhileProcessingEvents(init);
    // The first unit is selected here, on the main thread, once the units
    // are started: the idle tick reads the selection while the thread runs.
    SelectUnit(0);
    if (!daemon) services.CloseProgress();
    if (QuitAskedDuringSetUp()) return;

    const bool extData = services.IsReprojectionEnabled() || zav.GetNumUnits() == 1;
    zavclient::CallUnit([&] { return zav.SetExtData(ZAVInterface::kAllUnits, extData); });
    std::string broadcast;
    if (services.GetBroadcastAddress(broadcast) && !broadcast.empty()) {
        zav.SetBroadcastAddress(broadcast);
    }
    InstallReachBatonModels();
    int device = 0;
    if (zav.GetNumUnits() > 0 && !services.GetUsedReferenceDevice(device)) {
        SelectReferenceDevice(kReferenceDeviceQuestion, -1);
    }
    services.RefreshMainWindow();
}

void OnConnectionLost() {
    ConnectionServices& services = GetConnectionServices();
    services.ClearUnitCache();
    services.RefreshMainWindow();
    services.ShowMainWindow();
    services.ReleaseGrab();
    services.CloseCameraWindow();
    services.RestoreGrab();
    if (GetZAVInterface()->IsStarted()) return;

    services.ReleaseGrab();
    const std::string lost = LostConnectionText(kDefaultUnitName);
    // Also on the console: in daemon mode no window says it.
    std::cerr << lost << " Reconnecting to " << Quoted(kDefaultUnitName) << "." << std::endl;
    if (!ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, true, lost) &&
        !QuitOnInterrupt()) {
        if (!services.IsDaemonMode()) {
            services.ShowMessage("Communication error",
                                 "Connection to ZAV Interface service is lost");
        }
        services.NameUnconfirmedWork();
        Leave();
    }
    AfterConnect();
    services.RestoreGrab();
}

std::string LostConnectionText(const std::string& name) {
    return "The connection to " + Quoted(name) +
           " was lost:\nits tracking server stopped answering.";
}

void TrackerError(const std::string& text) {
    ConnectionServices& services = GetConnectionServices();
    ZAVInterface& zav = *GetZAVInterface();
    if (!text.empty() && AskQuitAfterTrackerError(text)) return;
    for (;;) {
        DisconnectEverything(zav);
        if (ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, true, 1, false)) {
            AfterConnect();
            return;
        }
        if (QuitOnInterrupt()) return;
        if (!g_hardwareError) {
            services.ShowMessage("Tracker error", "Unable to reconnect. Quiting");
            services.NameUnconfirmedWork();
            Leave();
            return;
        }
        // A hardware error (ConnectUnit showed nothing): try again, asking
        // first when there is a text to ask with.
        g_hardwareError = false;
        if (!text.empty() && AskQuitAfterTrackerError(text)) return;
    }
}

void CancelConnectionCallback(Fl_Widget* /*widget*/, void* /*data*/) {
    g_connectionCancel = 1;
}

bool IsTrackerQuitChosen() {
    return g_quitChosen;
}

bool HasHardwareError() {
    return g_hardwareError;
}

void SetHardwareError(bool on) {
    g_hardwareError = on;
}

void ResetConnectionFlags() {
    g_connectionCancel = 0;
    g_hardwareError = false;
    g_quitChosen = false;
}
