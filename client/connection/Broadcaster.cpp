/*
 * Sends bursts of numbered packets from a looping thread: Init opens the socket, a pass of Run
 * sends one burst and sleeps, and Shutdown closes the socket. The sequence number carries on from
 * burst to burst, and the result of the latest one is kept in an atomic flag.
 */
#include "connection/Broadcaster.h"

#include "connection/SocketIo.h"

Broadcaster::Broadcaster(const std::string& broadcastAddress, const std::string& label,
                         int packetsPerBurst, int packetPauseMicros, int periodMicros, int port)
    : m_broadcastAddress(broadcastAddress),
      m_label(label),
      m_packetsPerBurst(packetsPerBurst),
      m_packetPauseMicros(packetPauseMicros),
      m_periodMicros(periodMicros),
      m_port(port) {}

// The owner stops and joins the thread first; the socket is closed by
// Shutdown, and here as well when the thread never ran.
Broadcaster::~Broadcaster() {
    m_socket.Close();
}

void Broadcaster::Init() {
    if (m_opened) {
        return;
    }
    m_socket.Open(m_port, m_broadcastAddress);
    m_opened = true;
}

void Broadcaster::Run() {
    m_lastBurstFailed.store(!SendBurst());
    // Sleep takes milliseconds: 2500 microseconds become 2.5. The period follows a failed burst
    // too, which spaces out the retries.
    Sleep(static_cast<float>(m_periodMicros) / 1000.0F);
}

void Broadcaster::Shutdown() {
    m_socket.Close();
}

bool Broadcaster::SendBurst() {
    for (int packet = 0; packet < m_packetsPerBurst; ++packet) {
        const Packet bytes = MakePacket(m_sequence);
        if (m_socket.Write(bytes.data(), kPacketSize) != kPacketSize) {
            return false;
        }
        Sleep(static_cast<float>(m_packetPauseMicros) / 1000.0F);
        ++m_sequence;  // unsigned: wraps at 2^32
    }
    return true;
}

Broadcaster::Packet Broadcaster::MakePacket(uint32_t sequence) {
    Packet packet{'R', 'e', 'R', 'e', 0, 0, 0, 0, 0, 0, 0, 0};
    // Sequence 258 fills bytes 8 to 11 with 0, 0, 1, 2.
    PutBigEndian32(sequence, packet.data() + 8);
    return packet;
}
