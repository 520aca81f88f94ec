#pragma once
// The VRPN tracker server output. Stand-in: it keeps its settings and a
// running state that Start and Stop switch, and serves nothing yet; the real
// server replaces it behind the same operations.

#include <mutex>
#include <string>
#include <vector>

struct TrackerData;

class VRPNOutput {
public:
    static constexpr int kDefaultPort = 3883;

    static VRPNOutput& Instance();

    void SetConfigFile(const std::string& path);
    std::string GetConfigFile() const;
    void SetConfigFileEnabled(bool enabled);
    bool GetConfigFileEnabled() const;
    void SetReachBatonsEnabled(bool enabled);
    bool GetReachBatonsEnabled() const;
    void SetReachBatonsMerged(bool merged);
    bool GetReachBatonsMerged() const;
    unsigned GetReachBatonCount() const;  // 0: no server counts batons yet
    void SetInterface(const std::string& address);
    std::string GetInterface() const;

    bool IsRunning();
    int GetPort();  // the running server's port; 3883 while stopped
    void Start(int port);
    void Stop();
    // Per frame, from the fan-out on the pool thread.
    void Update(const TrackerData& frame);
    std::vector<std::string> GetClients();  // empty: no connections yet

private:
    VRPNOutput() = default;

    // Settings: main thread only, no lock.
    std::string m_configFile;
    bool m_configFileEnabled = false;
    bool m_reachBatons = false;
    bool m_reachBatonsMerged = false;
    std::string m_interface = "127.0.0.1";

    std::mutex m_lock;  // guards the members below
    bool m_running = false;
    int m_port = kDefaultPort;
};
