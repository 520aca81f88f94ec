#include "outputs/VRPNOutput.h"

#include "protocol/TrackerData.h"

VRPNOutput& VRPNOutput::Instance() {
    static VRPNOutput output;
    return output;
}

void VRPNOutput::SetConfigFile(const std::string& path) {
    m_configFile = path;
}
std::string VRPNOutput::GetConfigFile() const {
    return m_configFile;
}
void VRPNOutput::SetConfigFileEnabled(bool enabled) {
    m_configFileEnabled = enabled;
}
bool VRPNOutput::GetConfigFileEnabled() const {
    return m_configFileEnabled;
}
void VRPNOutput::SetReachBatonsEnabled(bool enabled) {
    m_reachBatons = enabled;
}
bool VRPNOutput::GetReachBatonsEnabled() const {
    return m_reachBatons;
}
void VRPNOutput::SetReachBatonsMerged(bool merged) {
    m_reachBatonsMerged = merged;
}
bool VRPNOutput::GetReachBatonsMerged() const {
    return m_reachBatonsMerged;
}
unsigned VRPNOutput::GetReachBatonCount() const {
    return 0;
}
void VRPNOutput::SetInterface(const std::string& address) {
    m_interface = address;
}
std::string VRPNOutput::GetInterface() const {
    return m_interface;
}

bool VRPNOutput::IsRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

int VRPNOutput::GetPort() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running ? m_port : kDefaultPort;
}

void VRPNOutput::Start(int port) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = true;
    m_port = port;
}

void VRPNOutput::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = false;
}

void VRPNOutput::Update(const TrackerData& /*frame*/) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running) return;
}

std::vector<std::string> VRPNOutput::GetClients() {
    std::lock_guard<std::mutex> lock(m_lock);
    return {};
}
