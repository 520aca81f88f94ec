#include "pool/UnitDiscovery.h"

#include <algorithm>
#include <iterator>

#include "connection/DoroShmClientChannel.h"
#include "pool/DoroPool.h"

namespace {

// The local server's unit, as the client connects to it at start.
const char* const kLocalUnitName = "ZAV";
const char* const kLocalUnitAddress = "local";

}  // namespace

// ---- Sources

LocalServerSource::LocalServerSource(std::string channelSuffix)
    : m_suffix(std::move(channelSuffix)) {}

bool LocalServerSource::Scan(std::vector<DiscoveredUnit>& units) {
    // Attaching opens the segments only; nothing is read or written, so a
    // running connection on the same channel is not disturbed.
    const DoroShmClientChannel channel(m_suffix);
    if (channel.Problem().empty()) units.emplace_back(kLocalUnitName, kLocalUnitAddress);
    return true;
}

void ScriptedDiscoverySource::SetUnits(std::vector<DiscoveredUnit> units) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_units = std::move(units);
}

void ScriptedDiscoverySource::SetFailing(bool failing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failing = failing;
}

int ScriptedDiscoverySource::ScanCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scans;
}

bool ScriptedDiscoverySource::Scan(std::vector<DiscoveredUnit>& units) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_scans;
    if (m_failing) return false;
    units.insert(units.end(), m_units.begin(), m_units.end());
    return true;
}

// ---- The discovery thread

UnitDiscovery::UnitDiscovery(DoroPool& pool, std::vector<std::shared_ptr<DiscoverySource>> sources,
                             std::chrono::milliseconds period)
    : m_pool(pool), m_sources(std::move(sources)), m_period(period) {}

UnitDiscovery::~UnitDiscovery() {
    Stop();
}

void UnitDiscovery::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return;
    m_stop = false;
    m_thread = std::thread(&UnitDiscovery::Run, this);
}

void UnitDiscovery::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void UnitDiscovery::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // The scan and its reports run without the lock: a listener may take
        // its time, and Stop must be able to ask for the end meanwhile.
        lock.unlock();
        ScanOnce();
        lock.lock();
        m_wake.wait_for(lock, m_period, [this] { return m_stop; });
    }
}

void UnitDiscovery::ScanOnce() {
    std::vector<DiscoveredUnit> scanned;
    bool ok = true;
    for (const auto& source : m_sources) ok = source->Scan(scanned) && ok;
    if (!ok) {
        // One report per failure streak; the units stay as they were, since
        // a failed scan says nothing about them.
        if (!m_failed) m_pool.DiscoveryError();
        m_failed = true;
        return;
    }
    m_failed = false;
    const std::set<DiscoveredUnit> present(scanned.begin(), scanned.end());
    std::vector<DiscoveredUnit> lost;
    std::set_difference(m_known.begin(), m_known.end(), present.begin(), present.end(),
                        std::back_inserter(lost));
    std::vector<DiscoveredUnit> found;
    std::set_difference(present.begin(), present.end(), m_known.begin(), m_known.end(),
                        std::back_inserter(found));
    m_known = present;
    for (const DiscoveredUnit& unit : lost) m_pool.UnitLost(unit.first);
    for (const DiscoveredUnit& unit : found) m_pool.UnitFound(unit.first, unit.second);
}
