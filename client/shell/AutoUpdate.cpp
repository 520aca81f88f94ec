#include "shell/AutoUpdate.h"

#include <algorithm>

void AutoUpdate::RemoveListener(IAutoUpdateListener* listener) {
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found != m_listeners.end()) m_listeners.erase(found);
}
