/*
 * Holds the settings and the lifetime of one VRPN server for the whole program. A non-null
 * m_server is what "running" means: Start creates it, Stop destroys it, and Update hands frames to
 * it in between. Interface and configuration file are read only inside Start, so changing them
 * leaves a running server as it is.
 */
#include "outputs/VRPNOutput.h"

#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "connection/NetworkInterfaceList.h"
#include "outputs/vrpn/VRPNServer.h"
#include "protocol/TrackerData.h"

VRPNOutput& VRPNOutput::Instance() {
    static VRPNOutput output;
    return output;
}

// Defined here because deleting the server through unique_ptr needs the complete VRPNServer type,
// which the header only declares.
VRPNOutput::~VRPNOutput() = default;

void VRPNOutput::SetConfigFile(const std::string& path) {
    m_configFile = path;
}
std::string VRPNOutput::GetConfigFile() const {
    return m_configFile;
}
void VRPNOutput::SetConfigFileEnabled(bool enabled) {
    m_configFileEnabled = enabled;
    RequestUIRefresh();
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

unsigned VRPNOutput::GetReachBatonCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_server ? m_server->ReachBatonCount() : 0;
}

void VRPNOutput::SetInterface(const std::string& address) {
    for (const NetworkInterfaceInfo& entry : NetworkInterfaceList::Instance().GetInterfaces()) {
        if (entry.address == address) {
            m_interface = address;
            return;
        }
    }
}

std::string VRPNOutput::GetInterface() const {
    return m_interface;
}

bool VRPNOutput::IsRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_server != nullptr;
}

int VRPNOutput::GetPort() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_server ? m_server->Port() : kDefaultPort;
}

void VRPNOutput::Start(int port) {
    bool started = false;
    {
        // The inner block ends the lock before the error box. std::mutex is not recursive, so a
        // box whose event handling led back to IsRunning or GetPort would deadlock if the lock
        // were still held.
        std::lock_guard<std::mutex> lock(m_lock);
        // The old server goes first, so that a restart on the same port does not compete with it.
        if (m_server) {
            m_server->Shutdown();
            m_server.reset();
        }
        auto server = std::make_unique<VRPNServer>(m_interface, port, [] { RequestUIRefresh(); });
        // Serving further devices from a configuration file is not offered:
        // a start that names one fails rather than serve less than asked.
        started = server->Init(m_configFileEnabled ? m_configFile : std::string());
        // Only a server whose Init succeeded is kept; a failed one is destroyed at the end of this
        // block and m_server stays null.
        if (started) m_server = std::move(server);
        RequestUIRefresh();
    }
    if (started) return;
    const std::string title = "VRPN initialization error";
    const std::string text = "Cannot initialize VRPN with the current settings.";
    if (m_messageBox)
        m_messageBox(title, text);
    else
        zavclient::ShowMessage(title.c_str(), "%s", text.c_str());
}

void VRPNOutput::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    // A second Stop does nothing and asks for no refresh.
    if (!m_server) return;
    m_server->Shutdown();
    m_server.reset();
    m_clients.clear();
    RequestUIRefresh();
}

void VRPNOutput::Update(const TrackerData& frame) {
    // The frame's age counts from this call.
    Update(frame, FrameAge::Clock::now());
}

void VRPNOutput::Update(const TrackerData& frame, FrameAge::Clock::time_point takenAt) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Frames that arrive while stopped are dropped. Holding m_lock keeps Stop from destroying the
    // server in the middle of SendFrame.
    if (m_server) m_server->SendFrame(frame, takenAt);
}

std::vector<std::string> VRPNOutput::GetClients() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_clients = m_server ? m_server->ClientNames() : std::vector<std::string>();
    return m_clients;
}

void VRPNOutput::SetMessageBox(MessageBox box) {
    m_messageBox = std::move(box);
}
