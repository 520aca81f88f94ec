/*
 * Turns listener callbacks into a blocking query: the constructor starts Run on its own thread and
 * joins it, while the callbacks fill the list under the mutex until the closed flag is set.
 */
#include "pool/QueryTrackers.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "pool/ZAVInterfaceAccessor.h"

QueryTrackers::QueryTrackers(int waitSeconds, ZAVInterface* pool, std::function<bool()> stop)
    : m_pool(pool != nullptr ? pool : GetZAVInterface()),
      m_waitSeconds(std::max(waitSeconds, 0)),
      m_stop(std::move(stop)) {
    StartThread();
    Join();
    // Join ends only the wait; the object stays registered until its destructor, so later reports
    // must find the flag set.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
}

QueryTrackers::~QueryTrackers() {
    // Once this returns no dispatch pass calls the object any more.
    m_pool->RemoveListener(this);
}

void QueryTrackers::Run() {
    m_pool->AddListener(this);
    const float waitMs = static_cast<float>(m_waitSeconds) * 1000.0f;
    if (!m_stop) {
        Sleep(waitMs);
        return;
    }
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(waitMs));
    while (!m_stop() && std::chrono::steady_clock::now() < end) Sleep(kStopLookMs);
}

void QueryTrackers::OnUnitDiscovered(const std::string& name, const std::string& address,
                                     bool found) {
    if (!found) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_closed) m_units.emplace_back(name, address);
}

void QueryTrackers::OnDiscoveryError(int error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_closed) m_error = error;
}
