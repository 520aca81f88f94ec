#pragma once
// A thread that sends numbered UDP packets to a broadcast address in bursts:
// each burst is a number of packets with a pause after each, and a period
// passes between bursts. A packet is 12 bytes: "ReRe", four zero bytes and
// the packet's sequence number, big-endian.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "connection/BroadcastSocket.h"
#include "connection/TimeValue.h"
#include "foundation/LoopingThread.h"

class Broadcaster : public KOA::LoopingThread {
public:
    static constexpr int kDefaultPort = 5891;
    static constexpr int kPacketSize = 12;
    using Packet = std::array<uint8_t, kPacketSize>;

    // Pauses are in microseconds. `port` is the UDP port that the socket is
    // bound to and that the packets go to.
    Broadcaster(const std::string& broadcastAddress, const std::string& label, int packetsPerBurst,
                int packetPauseMicros, int periodMicros, int port = kDefaultPort);
    ~Broadcaster() override;

    // Opens the socket the first time it is called (and never again, even
    // when opening failed).
    void Init() override;
    // One burst, then the period.
    void Run() override;
    // Closes the socket.
    void Shutdown() override;

    // Sends one burst. A failed write ends the burst with false and keeps
    // the sequence number of the packet that failed; true after the last
    // packet, and at once for a burst of 0 packets.
    bool SendBurst();
    // Whether the last burst of the thread failed; readable from any thread.
    bool SendFailed() const { return m_lastBurstFailed.load(); }

    const std::string& Label() const { return m_label; }

    // The packet that carries `sequence`.
    static Packet MakePacket(uint32_t sequence);

private:
    BroadcastSocket m_socket;
    bool m_opened = false;
    const std::string m_broadcastAddress;
    const std::string m_label;
    const int m_packetsPerBurst;
    const int m_packetPauseMicros;
    const int m_periodMicros;
    const int m_port;
    uint32_t m_sequence = 0;
    std::atomic<bool> m_lastBurstFailed{false};
    TimeValue m_timeValue;
};
