#pragma once
// The idle tick and the main window's refresh (minimal until the pages
// exist), and the update listener that hands its result to the idle tick.

#include <atomic>
#include <mutex>
#include <string>

#include "shell/AutoUpdate.h"

// One idle tick; `data` is the main window (null: only the instance signal).
void OnIdle(void* data);
// Brings the connection-dependent state of the main window up to date.
void RefreshMainWindow();

// Runs on the update thread: stores the offer under a lock and publishes the
// flag last, so the idle tick never reads a half-written text.
class AutoUpdateHandler : public IAutoUpdateListener {
public:
    void OnUpdateAvailable(const std::string& company, const std::string& application,
                           const std::string& location, const std::string& version,
                           const std::string& offered) override;
    void OnNoUpdate() override {}
    void OnUpdateFailed() override {}
    // Main thread: the offer (location, version), once.
    bool TakeOffer(std::string& location, std::string& offered);

private:
    std::mutex m_mutex;
    std::string m_location;
    std::string m_offered;
    std::atomic<bool> m_available{false};
};
