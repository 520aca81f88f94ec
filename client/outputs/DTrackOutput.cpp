#include "outputs/DTrackOutput.h"

#include "protocol/TrackerData.h"

namespace {
bool ValidIndex(int index) {
    return index >= 0 && index < DTrackOutput::kDestinations;
}
}  // namespace

DTrackOutput& DTrackOutput::Instance() {
    static DTrackOutput output;
    return output;
}

void DTrackOutput::SetAddress(int index, const std::string& address) {
    if (ValidIndex(index)) m_address[index] = address;
}

std::string DTrackOutput::GetAddress(int index) const {
    return ValidIndex(index) ? m_address[index] : std::string();
}

void DTrackOutput::SetPort(int index, int port) {
    if (ValidIndex(index)) m_port[index] = port;
}

int DTrackOutput::GetPort(int index) const {
    return ValidIndex(index) ? m_port[index] : 0;
}

void DTrackOutput::SetMulticastAddress(const std::string& address) {
    m_multicastAddress = address;
}
std::string DTrackOutput::GetMulticastAddress() const {
    return m_multicastAddress;
}
void DTrackOutput::SetMulticastPort(int port) {
    m_multicastPort = port;
}
int DTrackOutput::GetMulticastPort() const {
    return m_multicastPort;
}
void DTrackOutput::SetLineFlags(const LineFlags& flags) {
    m_flags = flags;
}
DTrackOutput::LineFlags DTrackOutput::GetLineFlags() const {
    return m_flags;
}

bool DTrackOutput::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    bool anyDestination = !m_multicastAddress.empty();
    for (const std::string& address : m_address) anyDestination |= !address.empty();
    if (!anyDestination) return false;
    m_running = true;
    m_frameCounter = 0;
    return true;
}

void DTrackOutput::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = false;
}

bool DTrackOutput::IsRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

void DTrackOutput::SendFrame(const TrackerData& /*frame*/) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running) return;
    ++m_frameCounter;
}
