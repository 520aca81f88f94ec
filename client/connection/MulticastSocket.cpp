/*
 * Sends datagrams to an IPv4 multicast group or receives them as a member of it. Open and Join
 * both check and store the group address first, then make a reusable socket, and only then set
 * what is particular to sending or receiving. Write and Read share that one stored address, so a
 * Write after a Read goes to the sender of the datagram read, not to the group.
 */
#include "connection/MulticastSocket.h"

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection/SocketIo.h"

MulticastSocket::MulticastSocket() : m_address{} {
    m_address.sin_family = AF_INET;
}

bool MulticastSocket::Open(const std::string& group, int port, int timeToLive) {
    // The group is checked first: a text that is no address must not send
    // to whatever a lenient parser makes of it (the limited broadcast).
    if (!SetGroupAddress(group, port) || !MakeReusableSocket()) {
        return false;
    }
    // Only the low 8 bits count: 300 becomes 44, and 256 becomes 0, which keeps the datagrams on
    // this host.
    const auto ttl = static_cast<unsigned char>(timeToLive & 0xFF);
    if (setsockopt(m_descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) < 0) {
        std::perror("Failed to set the multi-cast time-to-live");
        return false;
    }
    // With loopback on, members of the group on this same host receive the datagrams too.
    const unsigned char loop = 1;
    if (setsockopt(m_descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) < 0) {
        std::perror("Failed to enable multi-cast loopback");
        return false;
    }
    return true;
}

bool MulticastSocket::Join(const std::string& group, int port) {
    if (!SetGroupAddress(group, port) || !MakeReusableSocket()) {
        return false;
    }
    // The bind uses the group address rather than the wildcard, so on Linux the socket takes only
    // datagrams sent to this group and port.
    if (bind(m_descriptor, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) < 0) {
        std::perror("Cannot bind to UDP socket");
        return false;
    }
    ip_mreq membership{};
    membership.imr_multiaddr = m_address.sin_addr;
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(m_descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) <
        0) {
        std::perror("Failed to join the multi-cast group");
        return false;
    }
    return true;
}

int MulticastSocket::Write(const void* bytes, int count) {
    return SendAllTo(m_descriptor, m_address, bytes, count);
}

int MulticastSocket::Read(void* buffer, int count) {
    return ReadDatagram(m_descriptor, m_address, buffer, count);
}

bool MulticastSocket::MakeReusableSocket() {
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        std::perror("Cannot open UDP socket");
        return false;
    }
    // Stored before the option is set, so the object already owns the descriptor if that step
    // fails.
    ReplaceDescriptor(descriptor);
    // Address reuse has to be on before Join binds; it lets several sockets on one host share the
    // group's port.
    const int reuse = 1;
    if (setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) < 0) {
        std::perror("Cannot set socket reuse\n");
        return false;
    }
    return true;
}

bool MulticastSocket::SetGroupAddress(const std::string& group, int port) {
    in_addr address{};
    // The range check comes before the cast to 16 bits, which would turn port 65536 into 0. A
    // rejected call leaves the stored address as it was.
    if (port < 0 || port > 65535 || inet_pton(AF_INET, group.c_str(), &address) != 1) {
        std::fprintf(stderr, "Invalid multi-cast group %s port %d\n", group.c_str(), port);
        return false;
    }
    std::memset(&m_address, 0, sizeof(m_address));
    m_address.sin_family = AF_INET;
    m_address.sin_addr = address;
    m_address.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}
