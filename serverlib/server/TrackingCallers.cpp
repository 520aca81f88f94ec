/*
 * Turns a list of distinct callers into mode switches of the processing thread, holding one lock
 * across the list change and the switch so that Start and Pause cannot interleave.
 */
#include "server/TrackingCallers.h"

#include <algorithm>

bool TrackingCallers::Start(const TrackerListener* caller) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_callers.begin(), m_callers.end(), caller) == m_callers.end())
        m_callers.push_back(caller);
    if (m_process.GetMode() != DORO_MODE_PAUSED) return false;
    // Resuming starts afresh: models that a client announced for the last
    // run are gone.
    m_process.ResetExtModels();
    // Comes after the reset, so tracking does not resume with the old external models.
    m_process.SetMode(DORO_MODE_TRACKING);
    return true;
}

void TrackingCallers::Pause(const TrackerListener* caller) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callers.erase(std::remove(m_callers.begin(), m_callers.end(), caller), m_callers.end());
    if (m_callers.empty()) m_process.SetMode(DORO_MODE_PAUSED);
}

std::size_t TrackingCallers::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callers.size();
}
