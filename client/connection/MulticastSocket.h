#pragma once
// A UDP socket towards (or, with Join, member of) an IPv4 multicast group.
// The stored address is the group and port; Read replaces it with the sender
// of the datagram just read. Framed messages use the base ReceiveMessage:
// over UDP its two Reads take the length datagram and the message datagram.

#include <string>

#include <netinet/in.h>

#include "connection/SocketBase.h"

class MulticastSocket : public SocketBase {
public:
    MulticastSocket();

    // A sending socket towards group:port with the multicast time-to-live
    // set to the low 8 bits of `timeToLive` and multicast loopback on. A
    // socket held before is closed once the new one exists; after a failure
    // past that point the new descriptor stays stored and open. False, with
    // nothing made, when the group is not a dotted IPv4 address.
    bool Open(const std::string& group, int port, int timeToLive);

    // A receiving socket: address reuse, bound to group:port, member of the
    // group on any interface.
    bool Join(const std::string& group, int port);

    int Write(const void* bytes, int count) override;
    int Read(void* buffer, int count) override;

private:
    // Makes the socket with address reuse and stores it; false after
    // reporting a failure.
    bool MakeReusableSocket();
    // The group and port as the stored address; false for a group text that
    // is not a dotted IPv4 address.
    bool SetGroupAddress(const std::string& group, int port);

    sockaddr_in m_address;
};
