#pragma once
// The DTrack-format UDP text output: every frame goes out as one datagram
// (DTrackFormat.h) to up to three destinations and one multicast group, all
// sent through one socket with one system call (DTrackSender.h).
//
// Threads: the settings (destinations, group, ports) are read and written on
// the main thread only; Start and Stop run there too. SendFrame runs on the
// pool thread. m_lock makes start, stop and sending exclusive, so a frame is
// never sent through a socket that is being opened or closed. The line flags
// are atomics: the settings and the options list change them on the main
// thread while frames are being sent, taking effect from the next frame.
// Lock order: m_lock is a leaf; the known-target count (the pool's lock) is
// asked before it is taken, and nothing calls out while it is held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "outputs/DTrackFormat.h"
#include "outputs/DTrackSender.h"
#include "outputs/FrameAge.h"

struct TrackerData;

class DTrackOutput {
public:
    static constexpr int kDestinations = 3;
    static constexpr int kDefaultPort = 5000;
    // The multicast datagrams stay on the local network.
    static constexpr int kMulticastTimeToLive = 1;

    using LineFlags = DTrackLineFlags;
    // How many targets the tracker interface knows (the "6dcal" line).
    using KnownTargetSource = std::function<int()>;

    // The product's output, asking GetZAVInterface for the known targets.
    static DTrackOutput& Instance();

    // An output of its own (tests, benchmarks); the product uses Instance.
    explicit DTrackOutput(KnownTargetSource knownTargets);
    ~DTrackOutput();
    DTrackOutput(const DTrackOutput&) = delete;
    DTrackOutput& operator=(const DTrackOutput&) = delete;

    // Destination index 0 to 2; another index is ignored (empty text, port
    // 0). An empty address leaves the destination unused. Changes count
    // from the next Start.
    void SetAddress(int index, const std::string& address);
    std::string GetAddress(int index) const;
    void SetPort(int index, int port);
    int GetPort(int index) const;
    // The multicast group in dotted form; empty: no multicast.
    void SetMulticastAddress(const std::string& address);
    std::string GetMulticastAddress() const;
    void SetMulticastPort(int port);
    int GetMulticastPort() const;
    void SetLineFlags(const LineFlags& flags);
    LineFlags GetLineFlags() const;

    // Stops the output if it runs, then opens the sending socket towards
    // every destination set and the group. True, with the frame counter at
    // 0, when at least one of them could be taken; otherwise false and the
    // output stays stopped (a destination that does not resolve is left
    // out, the others still work).
    bool Start();
    // Stops sending and closes every socket; nothing when not running.
    void Stop();
    bool IsRunning();
    // Per frame, in metres, from the fan-out on the pool thread: the frame's
    // text, the same bytes to every destination taken (0, 1, 2, then the
    // group). A failed send to one does not keep the frame from the others;
    // failures are otherwise ignored, and the next frame is sent again.
    // A frame taken (FrameAge) longer ago than the bound when it is about to
    // go out is not sent: its poses are not current.
    void SendFrame(const TrackerData& frame, FrameAge::Clock::time_point takenAt);
    // A frame taken now.
    void SendFrame(const TrackerData& frame);

private:
    const KnownTargetSource m_knownTargets;

    // Settings: main thread only, no lock.
    std::string m_address[kDestinations];
    int m_port[kDestinations] = {kDefaultPort, kDefaultPort, kDefaultPort};
    std::string m_multicastAddress;
    int m_multicastPort = kDefaultPort;

    std::atomic<bool> m_sendTimestamp{true};
    std::atomic<bool> m_sendTargets{true};
    std::atomic<bool> m_sendMarkers{false};
    std::atomic<bool> m_sendTargetCount{false};

    // m_running as seen without the lock, for the early exit of SendFrame.
    std::atomic<bool> m_sending{false};

    std::mutex m_lock;  // guards the members below
    bool m_running = false;
    DTrackSender m_sender;
    std::int64_t m_frameCounter = -1;  // the number of the next frame
    double m_firstTimestamp = -1.0;    // the time of frame 0
    std::string m_text;                // one frame's datagram, reused
};
