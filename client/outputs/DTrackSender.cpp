/*
 * Turns destinations into ready-made message headers, then sends one datagram to all of them
 * through a single UDP socket. Destinations are added first, since opening with an empty list
 * fails; closing empties the list, so a reopening needs them added again. All headers share one
 * payload descriptor, which each send points at the caller's bytes.
 */
#include "outputs/DTrackSender.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>

#include "connection/SocketIo.h"

namespace {

bool ValidPort(int port) {
    return port >= 0 && port <= 65535;
}

}  // namespace

DTrackSender::~DTrackSender() {
    Close();
}

bool DTrackSender::AddDestination(const std::string& host, int port) {
    if (!ValidPort(port)) {
        std::fprintf(stderr, "Invalid UDP port %d\n", port);
        return false;
    }
    in_addr resolved{};
    if (!ResolveIpv4(host, SOCK_DGRAM, resolved)) {
        std::fprintf(stderr, "Cannot get host-by-name %s\n", host.c_str());
        return false;
    }
    return Add(resolved, port);
}

bool DTrackSender::AddGroup(const std::string& group, int port) {
    in_addr address{};
    if (!ValidPort(port) || inet_pton(AF_INET, group.c_str(), &address) != 1) {
        std::fprintf(stderr, "Invalid multi-cast group %s port %d\n", group.c_str(), port);
        return false;
    }
    return Add(address, port);
}

bool DTrackSender::Add(const in_addr& address, int port) {
    if (m_count == kMaxDestinations) {
        std::fprintf(stderr, "Too many DTrack destinations\n");
        return false;
    }
    // The slot counts only once m_count is raised at the end, and the header keeps pointing at
    // this array element.
    sockaddr_in& destination = m_destinations[m_count];
    destination = sockaddr_in{};
    destination.sin_family = AF_INET;
    destination.sin_addr = address;
    destination.sin_port = htons(static_cast<uint16_t>(port));
    msghdr& header = m_messages[m_count].msg_hdr;
    header = msghdr{};
    header.msg_name = &destination;
    header.msg_namelen = sizeof destination;
    header.msg_iov = &m_payload;
    header.msg_iovlen = 1;
    ++m_count;
    return true;
}

bool DTrackSender::Open(int multicastTimeToLive) {
    // An open socket is kept as it is, so a new time-to-live needs a Close first.
    if (IsOpen() || m_count == 0) return IsOpen();
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        std::perror("Cannot open UDP socket");
        return false;
    }
    const auto ttl = static_cast<unsigned char>(multicastTimeToLive & 0xFF);
    const unsigned char loop = 1;
    if (setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0 ||
        setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
        std::perror("Failed to set the multi-cast options");
        close(descriptor);
        return false;
    }
    // Stored only after both options were accepted, so a failure leaves IsOpen false.
    m_descriptor = descriptor;
    return true;
}

void DTrackSender::Close() {
    if (IsOpen()) close(m_descriptor);
    m_descriptor = -1;
    m_count = 0;
}

int DTrackSender::Send(const void* bytes, std::size_t count) {
    if (!IsOpen() || bytes == nullptr || count == 0) return 0;
    // iovec has no const pointer; sending only reads the bytes.
    m_payload.iov_base = const_cast<void*>(bytes);
    m_payload.iov_len = count;
    int taken = 0;
    int next = 0;
    // Each pass moves next on by at least one, so the loop ends. With four destinations and the
    // second failing, the calls yield 1, then an error that skips index 1, then 2: three taken.
    while (next < m_count) {
        // MSG_NOSIGNAL: a send error must come back as a result, never as a
        // signal that ends the process.
        const int sent = sendmmsg(m_descriptor, m_messages + next,
                                  static_cast<unsigned int>(m_count - next), MSG_NOSIGNAL);
        if (sent > 0) {
            taken += sent;
            next += sent;
        } else {
            // sendmmsg stops at the first message that fails; only that
            // destination misses this datagram.
            ++next;
        }
    }
    return taken;
}
