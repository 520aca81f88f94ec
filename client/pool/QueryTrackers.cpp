#include "pool/QueryTrackers.h"

#include <algorithm>

#include "pool/ZAVInterfaceAccessor.h"

QueryTrackers::QueryTrackers(int waitSeconds, ZAVInterface* pool)
    : m_pool(pool != nullptr ? pool : GetZAVInterface()), m_waitSeconds(std::max(waitSeconds, 0)) {
    StartThread();
    Join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
}

QueryTrackers::~QueryTrackers() {
    // Once this returns no dispatch pass calls the object any more.
    m_pool->RemoveListener(this);
}

void QueryTrackers::Run() {
    m_pool->AddListener(this);
    Sleep(static_cast<float>(m_waitSeconds) * 1000.0f);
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
