#pragma once
// A UDP socket over IPv4 with one stored address: the destination of Write.
// Open stores the bound local address, Connect the destination, and every
// Read or ReceiveMessage the sender of the datagram just read, so that a
// later Write answers that sender.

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
    // length datagram, then a datagram of type and payload. Length datagrams
    // are skipped; a 4-byte datagram right after a length datagram that
    // announced 3 payload bytes is the message itself. Blocks until a
    // message comes; null when closed, on a failed receive and for an empty
    // datagram, which carries no type.
    std::unique_ptr<SocketMessage> ReceiveMessage() override;

    // The stored address as dotted text.
    std::string AddressText() const;

private:
    sockaddr_in m_address;
};
