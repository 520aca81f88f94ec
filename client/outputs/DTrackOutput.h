#pragma once
// The DTrack-format UDP text output. Stand-in: it keeps its destinations, its
// line flags and a running state that Start and Stop switch, and sends
// nothing yet; the real output replaces it behind the same operations.

#include <mutex>
#include <string>

struct TrackerData;

class DTrackOutput {
public:
    static constexpr int kDestinations = 3;
    static constexpr int kDefaultPort = 5000;

    // Which lines a frame's datagram carries.
    struct LineFlags {
        bool timestamp = true;     // "ts"
        bool targets = true;       // "6d"
        bool markers = false;      // "3d"
        bool targetCount = false;  // "6dcal"
    };

    static DTrackOutput& Instance();

    // Destination index 0 to 2; another index is ignored (empty text, port 0).
    void SetAddress(int index, const std::string& address);
    std::string GetAddress(int index) const;
    void SetPort(int index, int port);
    int GetPort(int index) const;
    void SetMulticastAddress(const std::string& address);
    std::string GetMulticastAddress() const;
    void SetMulticastPort(int port);
    int GetMulticastPort() const;
    void SetLineFlags(const LineFlags& flags);
    LineFlags GetLineFlags() const;

    // False when no destination and no multicast group is set.
    bool Start();
    void Stop();
    bool IsRunning();
    // Per frame, in metres, from the fan-out on the pool thread.
    void SendFrame(const TrackerData& frame);

private:
    DTrackOutput() = default;

    // Settings: main thread only, no lock.
    std::string m_address[kDestinations];
    int m_port[kDestinations] = {kDefaultPort, kDefaultPort, kDefaultPort};
    std::string m_multicastAddress;
    int m_multicastPort = kDefaultPort;
    LineFlags m_flags;

    std::mutex m_lock;  // guards the members below
    bool m_running = false;
    int m_frameCounter = -1;
};
