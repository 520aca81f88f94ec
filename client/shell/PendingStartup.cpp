// TEMPORARY: see PendingStartup.h.

#include "shell/PendingStartup.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "outputs/TrackerSharedMemory.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "shell/CalibrationInstaller.h"
#include "shell/ClientFlags.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"
#include "shell/MessageBox.h"
#include "shell/QuitPath.h"

// ---- The client's tracker interface ---------------------------------------

namespace {

// Gives each unit it makes the same suffix, whatever argument the pool passes to MakeUnit.
class SuffixUnitFactory : public DoroUnitFactory {
public:
    explicit SuffixUnitFactory(std::string suffix) : m_suffix(std::move(suffix)) {}
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string&) override {
        return std::make_shared<DoroClientThread>(m_suffix);
    }

private:
    std::string m_suffix;
};

// Made and deleted on the main thread; read by listeners on the pool thread.
std::atomic<ZAVInterface*> g_pool{nullptr};

}  // namespace

// The null check and the store are separate steps, so the first call must come from the main
// thread; two first callers at once could each make a pool.
ZAVInterface* ClientTrackerInterface() {
    if (g_pool == nullptr) {
        const char* suffix = std::getenv("ZAV_CLIENT_SHM_SUFFIX");
        g_pool = suffix != nullptr ? new DoroPool(std::make_shared<SuffixUnitFactory>(suffix))
                                   : DoroPool::Create();
    }
    return g_pool;
}

void DestroyClientTrackerInterface() {
    // The pool's destructor ends its thread before the pointer is cleared.
    delete g_pool.load();
    g_pool = nullptr;
}

bool HasClientTrackerInterface() {
    return g_pool != nullptr;
}

// ---- Unit connection -------------------------------------------------------

namespace {
std::atomic<int> g_connectCancel{0};

// Runs on the main thread from the event loop in ConnectUnit. It only raises the flag, whose
// address the worker has handed to Connect; the window stays until the worker returns.
void CancelConnection(Fl_Widget*, void*) {
    g_connectCancel = 1;
}
}  // namespace

// Runs the blocking Connect on a worker thread while the calling thread keeps handling events, so
// the Cancel button works. Returns true only when a unit number came back and nobody cancelled.
bool ConnectUnit(const std::string& name, const std::string& address, bool reconnect,
                 int /*attempts*/, bool quiet) {
    // A 1 left from an earlier cancelled attempt would make this one count as cancelled too.
    g_connectCancel = 0;
    ZAVInterface* tracker = ClientTrackerInterface();
    std::unique_ptr<Fl_Window> progress;
    if (!zavclient::IsDaemonMode()) {
        progress.reset(ClientUI::Instance().CreateProgressWindow(
            (reconnect ? "Reconnecting to \"" : "Connecting to \"") + name + "\""));
        ClientUI::Instance().progressCancelButton->callback(CancelConnection);
        progress->show();
        // Gets the window drawn before the worker starts.
        Fl::flush();
        Fl::check();
    }
    std::atomic<bool> done{false};
    std::uint32_t unit = 0;
    int error = 0;
    std::thread worker([&] {
        unit = tracker->Connect(address, &g_connectCancel, &error);
        // Set last, so the loop below ends only after unit and error are written.
        done = true;
    });
    while (!done) {
        // Daemon mode has no window to serve, so it only sleeps between checks.
        if (!zavclient::IsDaemonMode()) Fl::wait(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    progress.reset();
    ClientUI::Instance().progressWindow = nullptr;
    if (unit != 0 && g_connectCancel == 0) {
        SetTrackerConnectedFlag(1);
        return true;
    }
    // Cancel can come too late to stop Connect: if it returns unit 3 with the flag at 1, unit 3 is
    // disconnected again and the result is false, without a message.
    if (unit != 0) tracker->Disconnect(unit);
    if (!quiet && !zavclient::IsDaemonMode() && g_connectCancel == 0)
        zavclient::ShowMessage("Connection error", "Unable to connect (error %d)", error);
    return false;
}

void ConnectByName(const std::string&) {}

void AfterConnect() {
    if (!InitializeCalibration("", false)) {
        if (MayLeaveCurrentTab()) SaveAndStop(true);
        return;
    }
    ZAVInterface* tracker = ClientTrackerInterface();
    // With no units the start is skipped, but the window is still refreshed.
    if (tracker->GetNumUnits() > 0) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            tracker->Start();
            done = true;
        });
        while (!done) {
            Fl::wait(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        // Waits for the join, so Start has returned before the units get this setting.
        tracker->SetExtData(ZAVInterface::kAllUnits, true);
    }
    RefreshMainWindow();
}

void OnConnectionLost() {
    RefreshMainWindow();
    if (ClientTrackerInterface()->IsStarted()) return;
    // Quiet, because a failure is reported by the box below and ConnectUnit would otherwise show a
    // second one.
    const bool ok = ConnectUnit("ZAV", "local", false, 1, true);
    if (!ok) {
        if (!zavclient::IsDaemonMode())
            zavclient::ShowMessage("Communication error",
                                   "Connection to ZAV Interface service is lost");
        if (MayLeaveCurrentTab()) SaveAndStop(true);
    }
    AfterConnect();
}

bool ConnectToOtherUnits(ClientUI&) {
    return true;
}
