#pragma once
// One running VRPN server: the listening connection, the tracker
// "zavtrack0" on it, and a service thread that runs the connection about
// every 10 ms, so that clients join and pings are answered also while no
// frames arrive.
//
// Threads: SendFrame runs on the pool thread, the service thread on its
// own, ClientNames and the lifecycle on the main thread (under VRPNOutput's
// lock). m_mutex guards the connection and the tracker; it is taken after
// VRPNOutput's lock and nothing else is taken under it. The change hook
// runs under m_mutex and only sets a flag.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outputs/FrameAge.h"

struct TrackerData;
class VRPNConnection;
class vrpn_Tracker_ZAV;

class VRPNServer {
public:
    static constexpr const char* kTrackerName = "zavtrack0";
    static constexpr int kServiceIntervalMs = 10;

    // `onChange` is called when a client joins or leaves.
    VRPNServer(std::string address, int port, std::function<void()> onChange);
    ~VRPNServer();
    VRPNServer(const VRPNServer&) = delete;
    VRPNServer& operator=(const VRPNServer&) = delete;

    // Listens and starts serving. False when the port cannot be listened on
    // or a configuration file is named: serving the devices of a
    // configuration file is not offered, only the tracker.
    bool Init(const std::string& configPath);
    // Stops the service thread, then closes the tracker and the connection
    // (which drops the clients). Called again, does nothing.
    void Shutdown();

    // Reports the frame's targets and sends them, unless the frame was
    // taken longer ago than the bound (FrameAge), judged under the lock
    // right before the reports are queued.
    void SendFrame(const TrackerData& frame, FrameAge::Clock::time_point takenAt);
    std::vector<std::string> ClientNames();
    int Port() const { return m_port; }
    unsigned ReachBatonCount() const { return m_reachBatonCount; }

private:
    void ServiceLoop();

    const std::string m_address;
    int m_port;
    unsigned m_reachBatonCount = 0;
    std::function<void()> m_onChange;

    std::mutex m_mutex;  // guards the two members below
    std::unique_ptr<VRPNConnection> m_connection;
    std::unique_ptr<vrpn_Tracker_ZAV> m_tracker;

    std::mutex m_stopMutex;  // guards m_stop; a leaf lock
    std::condition_variable m_stopSignal;
    bool m_stop = false;
    std::thread m_service;
};
