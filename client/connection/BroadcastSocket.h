#pragma once
// A UDP socket that sends to a broadcast address: bound to a port on every
// local address, with broadcasting allowed, and sending to the given
// address on the same port. Read replaces the stored local address with the
// sender of the datagram just read.

#include <string>

#include <netinet/in.h>

#include "connection/SocketBase.h"

class BroadcastSocket : public SocketBase {
public:
    BroadcastSocket();

    // Opens the socket on `port` towards `address` (dotted IPv4) and the same
    // port. A socket held before is closed once the new one exists; after a
    // failure past that point the new descriptor stays stored and open.
    bool Open(int port, const std::string& address);

    // One datagram to the broadcast destination; count when all of it went
    // out, else 0.
    int Write(const void* bytes, int count) override;

    // Waits up to 1 ms for a datagram, then receives up to `count` bytes;
    // count when exactly count bytes came, else 0.
    int Read(void* buffer, int count) override;

    // The stored local address (or the last sender) as dotted text.
    std::string LocalAddressText() const;

private:
    sockaddr_in m_local;
    sockaddr_in m_destination;
};
