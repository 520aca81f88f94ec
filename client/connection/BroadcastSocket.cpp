/*
 * Sends and receives UDP datagrams through the one descriptor kept in the base class. Open checks
 * its arguments, creates the socket and fills both addresses. Write sends to the destination,
 * while Read waits briefly and passes the local address to the receiving helper, so
 * LocalAddressText depends on what was read last.
 */
#include "connection/BroadcastSocket.h"

#include <cstdio>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "connection/SocketIo.h"

namespace {

constexpr long kReadWaitMicros = 1000;

}  // namespace

BroadcastSocket::BroadcastSocket() : m_local{}, m_destination{} {
    m_local.sin_family = AF_INET;
    m_destination.sin_family = AF_INET;
}

bool BroadcastSocket::Open(int port, const std::string& address) {
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "Invalid UDP port %d\n", port);
        return false;
    }
    in_addr destination{};
    if (inet_pton(AF_INET, address.c_str(), &destination) != 1) {
        std::fprintf(stderr, "Invalid broadcast address %s\n", address.c_str());
        return false;
    }
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        std::perror("Cannot open UDP socket");
        return false;
    }
    // The port and address are checked before this point, so refused arguments leave an earlier
    // socket in use.
    ReplaceDescriptor(descriptor);
    m_local = sockaddr_in{};
    m_local.sin_family = AF_INET;
    m_local.sin_addr.s_addr = htonl(INADDR_ANY);
    m_local.sin_port = htons(static_cast<uint16_t>(port));
    const int on = 1;
    // Address reuse has to be set before bind to count for it.
    setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Without this option the kernel refuses to send to a broadcast address.
    if (setsockopt(m_descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
        std::perror("setsockopt(SO_BROADCAST) failed");
        return false;
    }
    if (bind(m_descriptor, reinterpret_cast<const sockaddr*>(&m_local), sizeof(m_local)) < 0) {
        std::perror("Cannot bind to UDP socket");
        return false;
    }
    m_destination = sockaddr_in{};
    m_destination.sin_family = AF_INET;
    m_destination.sin_addr = destination;
    m_destination.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

int BroadcastSocket::Write(const void* bytes, int count) {
    if (m_descriptor == -1 || bytes == nullptr || count <= 0) {
        return 0;
    }
    const ssize_t sent =
        sendto(m_descriptor, bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&m_destination), sizeof(m_destination));
    // An error gives -1 here, which the caller sees as 0.
    return sent == count ? count : 0;
}

int BroadcastSocket::Read(void* buffer, int count) {
    const timeval wait{0, kReadWaitMicros};
    if (!WaitReadable(&wait)) {
        return 0;
    }
    return ReadDatagram(m_descriptor, m_local, buffer, count);
}

std::string BroadcastSocket::LocalAddressText() const {
    // The address is stored in network byte order and converted to host order for the helper.
    return DottedAddress(ntohl(m_local.sin_addr.s_addr));
}
