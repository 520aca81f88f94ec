#include "shell/MainWindowController.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <thread>

#include "outputs/TrackerSharedMemory.h"
#include "shell/ClientUI.h"
#include "shell/QuitPath.h"
#include "shell/UnitConnection.h"
#include "shell/ViewStandIns.h"

namespace {

// A second start of the client asks through the output block's instance
// word for this instance's window: show (and raise, de-iconize) it.
void HandleInstanceSignal() {
    Fl_Window* window = GetMainWindow();
    if (window == nullptr || GetInstanceSignal() != 1) return;
    window->show();
    SetInstanceSignal(0);
}

void HandleLostUnits() {
    TrackerView* view = ClientUI::Instance().GetTrackerView();
    if (view != nullptr && view->TakeDisconnect()) OnConnectionLost();
}

}  // namespace

void OnIdle(void* data) {
    if (data != nullptr) {
        // SIGINT only recorded the request; the quit path runs here, on the
        // main thread, where it may ask the current page and save files.
        if (TakeInterruptRequest()) QuitApplication(true);
        HandleLostUnits();
        if (IsRefreshRequested()) RefreshMainWindow();
        ClearRefreshRequest();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    HandleInstanceSignal();
}

void RefreshMainWindow() {
    Fl_Window* window = GetMainWindow();
    if (window != nullptr) window->redraw();
}

void AutoUpdateHandler::OnUpdateAvailable(const std::string&, const std::string&,
                                          const std::string& location, const std::string&,
                                          const std::string& offered) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_location = location;
        m_offered = offered;
    }
    m_available = true;
}

bool AutoUpdateHandler::TakeOffer(std::string& location, std::string& offered) {
    if (!m_available.exchange(false)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    location = m_location;
    offered = m_offered;
    return true;
}
