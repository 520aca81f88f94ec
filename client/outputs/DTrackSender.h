#pragma once
// One UDP socket that sends each datagram to a fixed list of IPv4
// destinations (the DTrack output's addresses and its multicast group) with
// a single sendmmsg call, instead of one socket and one sendto each: the
// per-frame system-call cost then no longer grows with the destinations.
//
// The multicast time-to-live and loopback are set once, when the socket
// opens; they apply to multicast destinations only. A socket is used by one
// thread at a time; it holds no lock.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>

class DTrackSender {
public:
    // Three destinations and a group.
    static constexpr int kMaxDestinations = 4;

    DTrackSender() = default;
    ~DTrackSender();
    // The messages point into the object itself.
    DTrackSender(const DTrackSender&) = delete;
    DTrackSender& operator=(const DTrackSender&) = delete;

    // Adds host:port (a name or a dotted address) as the next destination.
    // False, with the reason written to standard error, when the port is
    // outside 0 to 65535, the host does not resolve or the list is full.
    bool AddDestination(const std::string& host, int port);
    // Adds the multicast group (dotted form only: a text that is no address
    // must not send to whatever a lenient parser makes of it) and port.
    bool AddGroup(const std::string& group, int port);

    // Opens the socket with the multicast time-to-live (its low 8 bits) and
    // multicast loopback on. False, with nothing open, when no destination
    // was added or the socket cannot be made.
    bool Open(int multicastTimeToLive);
    // Closes the socket and forgets the destinations.
    void Close();
    bool IsOpen() const { return m_descriptor != -1; }
    int DestinationCount() const { return m_count; }

    // Sends the bytes as one datagram to every destination, in the order
    // they were added. A destination whose send fails is passed over and the
    // ones after it still get the datagram. Returns how many took it.
    int Send(const void* bytes, std::size_t count);

private:
    bool Add(const in_addr& address, int port);

    int m_descriptor = -1;
    int m_count = 0;
    sockaddr_in m_destinations[kMaxDestinations] = {};
    iovec m_payload = {};
    mmsghdr m_messages[kMaxDestinations] = {};
};
