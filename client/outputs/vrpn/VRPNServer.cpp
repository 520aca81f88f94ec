/*
 * Shares one VRPN connection between callers that push tracking frames and a service thread that
 * runs its main loop between frames. Both work under m_mutex. Init publishes the connection and
 * tracker together; before that and after Shutdown, SendFrame does nothing and ClientNames returns
 * an empty list.
 */
#include "outputs/vrpn/VRPNServer.h"

#include <chrono>

#include "outputs/vrpn/VRPNConnection.h"
#include "outputs/vrpn/VRPNTracker.h"

VRPNServer::VRPNServer(std::string address, int port, std::function<void()> onChange)
    : m_address(std::move(address)), m_port(port), m_onChange(std::move(onChange)) {}

VRPNServer::~VRPNServer() {
    Shutdown();
}

bool VRPNServer::Init(const std::string& configPath) {
    if (!configPath.empty()) return false;
    auto connection = std::make_unique<VRPNConnection>(m_onChange);
    // Listening happens on a local object, so a failure leaves the members as they were.
    if (!connection->Listen(m_address, m_port)) return false;
    m_port = connection->Port();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connection = std::move(connection);
        m_tracker = std::make_unique<vrpn_Tracker_ZAV>(kTrackerName, *m_connection);
    }
    m_reachBatonCount = 0;
    m_service = std::thread(&VRPNServer::ServiceLoop, this);
    return true;
}

void VRPNServer::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = true;
    }
    m_stopSignal.notify_all();
    // Joined before m_mutex is taken: the service loop locks that mutex in its round, so joining
    // while holding it could deadlock.
    if (m_service.joinable()) m_service.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The tracker holds a reference to the connection and must go first.
    m_tracker.reset();
    m_connection.reset();
}

void VRPNServer::SendFrame(const TrackerData& frame, FrameAge::Clock::time_point takenAt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_connection || !FrameAge::Current(takenAt)) return;
    m_tracker->SendFrame(frame);
    m_connection->Mainloop();
}

std::vector<std::string> VRPNServer::ClientNames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_connection) return {};
    return m_connection->ClientNames();
}

void VRPNServer::ServiceLoop() {
    std::unique_lock<std::mutex> stop(m_stopMutex);
    while (!m_stop) {
        m_stopSignal.wait_for(stop, std::chrono::milliseconds(kServiceIntervalMs),
                              [this] { return m_stop; });
        if (m_stop) break;
        // Released during the round so that Shutdown can set m_stop without waiting for Mainloop.
        stop.unlock();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_connection) m_connection->Mainloop();
        }
        stop.lock();
    }
}
