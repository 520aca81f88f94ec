#pragma once
// A UDP socket over IPv4 with one stored address: the destination of Write.
// Open stores the bound local address, Connect the destination, and every
// Read or ReceiveMessage the sender of the datagram just read, so that a
// later Write answers that sender.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <netinet/in.h>

#include "connection/SocketBase.h"

class UdpSocket : public SocketBase {
public:
    UdpSocket();

    // A datagram socket bound to `port` (0 for any free port) on every
    // local address. A socket held before is closed once the new one exists.
    // When the bind fails the new descriptor stays stored and open.
    bool Open(int port);

    // A datagram socket whose destination is host:port; no connect call is
    // made, the destination serves Write only. The socket held before is
    // closed once the new one is ready, and kept when the host does not
    // resolve.
    bool Connect(const std::string& host, int port);

    // Sends the bytes to the stored address; count, or 0 on failure.
    int Write(const void* bytes, int count) override;

    // Receives one datagram of up to `count` bytes; count when exactly count
    // bytes came (a longer datagram is cut), else 0.
    int Read(void* buffer, int count) override;

    // Receives one framed message as SendMessage sends it over UDP: a 4-byte
    // length datagram, then a datagram of type and payload. Blocks until the
    // first datagram comes; once a length datagram is in, its body is
    // awaited for at most kBodyWait, and null is returned when it does not
    // come. Null also when closed, on a failed receive and for an empty
    // datagram, which carries no type. See TakeDatagram for how a 4-byte
    // datagram is told apart from a 3-byte message.
    std::unique_ptr<SocketMessage> ReceiveMessage() override;

    // The same without waiting: a message that is complete from the
    // datagrams already queued, else null at once. A length datagram whose
    // body has not come yet is remembered for the next call.
    std::unique_ptr<SocketMessage> PollMessage();

    // How long the body of a message may follow its length datagram (the
    // sender writes both back to back).
    static constexpr std::chrono::milliseconds kBodyWait{200};

    // The stored address as dotted text.
    std::string AddressText() const;

private:
    using Clock = std::chrono::steady_clock;

    // The framed receive; `block` waits without limit for a first datagram.
    std::unique_ptr<SocketMessage> ReceiveFramed(bool block);
    // Waits until a datagram is queued, at most until `deadline`.
    bool WaitUntil(Clock::time_point deadline) const;
    // The size of the next queued datagram without taking it; -1 when none.
    long PeekSize() const;
    // A held 4-byte datagram is a length (of a message whose body is the
    // next datagram) only when the next datagram has the size it announces;
    // else it is the body of a 3-byte message. Returns the message, or null
    // when it was a length or when the decision must wait (no datagram yet
    // and `block` false, before kBodyWait has passed).
    std::unique_ptr<SocketMessage> ResolveHeld(bool block, bool& undecided);
    void ForgetPending();

    sockaddr_in m_address;
    // The payload length of the last length datagram whose body has not
    // come yet (-1: none), and when it came.
    long m_announced = -1;
    Clock::time_point m_announcedAt;
    // A 4-byte datagram that came after a length datagram announcing 3
    // bytes and could be either that body or the next message's length.
    bool m_holding = false;
    uint8_t m_held[4] = {};
};
