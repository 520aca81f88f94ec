/*
 * Keeps at most one text per unit id in a process-wide map behind one mutex; setting replaces it,
 * taking removes it.
 */
#include "pool/UnitRefusalReason.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex g_reasonMutex;
std::map<std::uint32_t, std::string> g_reasons;

}  // namespace

void SetUnitRefusalReason(std::uint32_t unitId, const std::string& reason) {
    std::lock_guard<std::mutex> lock(g_reasonMutex);
    if (reason.empty()) {
        g_reasons.erase(unitId);
    } else {
        g_reasons[unitId] = reason;
    }
}

std::string TakeUnitRefusalReason(std::uint32_t unitId) {
    std::lock_guard<std::mutex> lock(g_reasonMutex);
    const auto found = g_reasons.find(unitId);
    if (found == g_reasons.end()) return std::string();
    // Moved out before the erase, which destroys the map's string and invalidates the iterator.
    std::string reason = std::move(found->second);
    g_reasons.erase(found);
    return reason;
}
