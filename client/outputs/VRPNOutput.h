#pragma once
// The VRPN tracker server output: while it runs, every target of every frame
// is published as a report of the tracker "zavtrack0" (sensor = target id),
// served on the chosen local address (loopback by default) at port 3883.
//
// Threads: Update runs on the pool thread; Start, Stop, GetClients and the
// settings on the main thread. m_lock serialises Start, Stop, Update and
// GetClients; under it only the server's own lock is taken. No box is shown
// while m_lock is held.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outputs/FrameAge.h"

struct TrackerData;
class VRPNServer;

class VRPNOutput {
public:
    static constexpr int kDefaultPort = 3883;
    using MessageBox = std::function<void(const std::string& title, const std::string& text)>;

    static VRPNOutput& Instance();
    ~VRPNOutput();

    void SetConfigFile(const std::string& path);
    std::string GetConfigFile() const;
    void SetConfigFileEnabled(bool enabled);
    bool GetConfigFileEnabled() const;
    void SetReachBatonsEnabled(bool enabled);
    bool GetReachBatonsEnabled() const;
    void SetReachBatonsMerged(bool merged);
    bool GetReachBatonsMerged() const;
    unsigned GetReachBatonCount();  // the running server's; 0 while stopped
    // Takes the address of a local interface (dotted text); any other text,
    // an interface index among them, leaves the address unchanged, so the
    // setting always holds an address. Effective at the next start.
    void SetInterface(const std::string& address);
    std::string GetInterface() const;

    bool IsRunning();
    int GetPort();  // the running server's port; 3883 while stopped
    // Starts serving at `port` (0: a free port, for tests). When the port
    // cannot be listened on, or the custom configuration is switched on, the
    // output stays stopped and the box "VRPN initialization error" says so.
    // A running output is stopped first.
    void Start(int port);
    void Stop();
    // Per frame, from the fan-out on the pool thread. A frame taken
    // (FrameAge) longer ago than the bound when it is about to be reported
    // is not: its poses are not current.
    void Update(const TrackerData& frame, FrameAge::Clock::time_point takenAt);
    // A frame taken now.
    void Update(const TrackerData& frame);
    std::vector<std::string> GetClients();

    // Replaces the message box (tests); an empty one restores the client's.
    void SetMessageBox(MessageBox box);

private:
    VRPNOutput() = default;

    // Settings: main thread only, no lock.
    std::string m_configFile;
    bool m_configFileEnabled = false;
    bool m_reachBatons = false;
    bool m_reachBatonsMerged = false;
    std::string m_interface = "127.0.0.1";
    MessageBox m_messageBox;

    std::mutex m_lock;  // guards the members below
    std::unique_ptr<VRPNServer> m_server;
    std::vector<std::string> m_clients;
};
