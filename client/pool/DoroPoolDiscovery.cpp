// Unit discovery: the units a discovery service reports are kept by address
// and name, the client listeners hear of units found and lost and of
// discovery errors, and the known units are replayed on request. Also the
// broadcast address of the local network.
//
// The discovery service itself is not part of the system: UnitFound,
// UnitLost and DiscoveryError are its entry points.

#include <map>
#include <mutex>
#include <string>

#include "connection/NetworkInterfaceList.h"
#include "pool/DoroPool.h"

namespace {

DoroClientData DiscoveryRecord(DoroClientEvent event, const std::string& name,
                               const std::string& address) {
    DoroClientData record;
    record.event = event;
    record.unitName = name;
    record.unitAddress = address;
    return record;
}

}  // namespace

// ---- Entry points of a discovery service

void DoroPool::UnitFound(const std::string& name, const std::string& address) {
    {
        std::lock_guard<std::mutex> settings(m_settingsMutex);
        m_knownUnits[address] = name;
    }
    NotifyListeners(DiscoveryRecord(DORO_EVENT_UNIT_FOUND, name, address));
}

void DoroPool::UnitLost(const std::string& name) {
    std::string address;
    {
        std::lock_guard<std::mutex> settings(m_settingsMutex);
        // The first entry in address order with this name: one report per
        // loss, even when several units share the name.
        auto entry = m_knownUnits.begin();
        while (entry != m_knownUnits.end() && entry->second != name) ++entry;
        if (entry == m_knownUnits.end()) return;
        address = entry->first;
        m_knownUnits.erase(entry);
    }
    if (address.empty()) return;
    NotifyListeners(DiscoveryRecord(DORO_EVENT_UNIT_LOST, name, address));
}

void DoroPool::DiscoveryError() {
    DoroClientData record;
    record.event = DORO_EVENT_DISCOVERY_ERROR;
    record.errorValue = 0;
    NotifyListeners(record);
}

// ---- Interface operations

int DoroPool::ReplayKnownUnits() {
    std::map<std::string, std::string> known;
    {
        std::lock_guard<std::mutex> settings(m_settingsMutex);
        known = m_knownUnits;
    }
    for (const auto& entry : known) {
        NotifyAll(DiscoveryRecord(DORO_EVENT_UNIT_FOUND, entry.second, entry.first));
    }
    return kResultOk;
}

int DoroPool::RefreshUnitDiscovery() {
    return kResultOk;
}

int DoroPool::DiscoveryNoOperation() {
    return kResultOk;
}

int DoroPool::GetSynchronizationStatus(float& /*value*/) {
    return kResultOk;  // no synchronisation source: the value stays as it is
}

const std::string& DoroPool::GetBroadcastAddress() {
    std::lock_guard<std::mutex> settings(m_settingsMutex);
    return PublishedText(m_broadcastAddress);
}

void DoroPool::SetBroadcastAddress(const std::string& address) {
    std::lock_guard<std::mutex> settings(m_settingsMutex);
    m_broadcastAddress = address;
}

const std::string& DoroPool::DetectBroadcastAddress() {
    UnitPtr first;
    {
        std::lock_guard<std::mutex> table(m_tableMutex);
        if (!m_units.empty()) first = m_units.begin()->second;
    }
    // Without a unit there is no address to look up: the empty text.
    std::string broadcast;
    if (first != nullptr) {
        const std::string address = first->UnitAddress();
        broadcast = NetworkInterfaceList::Instance().FindInterfaceForAddress(address).broadcast;
    }
    std::lock_guard<std::mutex> settings(m_settingsMutex);
    m_detectedBroadcastAddress = broadcast;
    return PublishedText(m_detectedBroadcastAddress);
}

const std::string& DoroPool::PublishedText(const std::string& text) {
    for (const std::string& published : m_publishedTexts) {
        if (published == text) return published;
    }
    m_publishedTexts.push_back(text);
    return m_publishedTexts.back();
}
