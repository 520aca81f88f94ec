#include "connection/UdpSocket.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection/SocketIo.h"

namespace {

constexpr size_t kMaxDatagram = 65536;
constexpr long kLengthDatagram = 4;

bool ValidPort(int port) {
    if (port >= 0 && port <= 65535) {
        return true;
    }
    std::fprintf(stderr, "Invalid UDP port %d\n", port);
    return false;
}


}  // namespace

UdpSocket::UdpSocket() : m_address{} {
    m_address.sin_family = AF_INET;
}

bool UdpSocket::Open(int port) {
    if (!ValidPort(port)) {
        return false;
    }
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        std::perror("Cannot open UDP socket");
        return false;
    }
    ReplaceDescriptor(descriptor);
    std::memset(&m_address, 0, sizeof(m_address));
    m_address.sin_family = AF_INET;
    m_address.sin_addr.s_addr = htonl(INADDR_ANY);
    m_address.sin_port = htons(static_cast<uint16_t>(port));
    const int reuse = 1;
    setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (bind(m_descriptor, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) < 0) {
        std::perror("Cannot bind to UDP socket");
        return false;
    }
    return true;
}

bool UdpSocket::Connect(const std::string& host, int port) {
    if (!ValidPort(port)) {
        return false;
    }
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        std::perror("Cannot connect to UDP socket");
        return false;
    }
    in_addr resolved{};
    if (!ResolveIpv4(host, SOCK_DGRAM, resolved)) {
        std::fprintf(stderr, "Cannot get host-by-name %s\n", host.c_str());
        close(descriptor);
        return false;
    }
    ReplaceDescriptor(descriptor);
    std::memset(&m_address, 0, sizeof(m_address));
    m_address.sin_family = AF_INET;
    m_address.sin_addr = resolved;
    m_address.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

int UdpSocket::Write(const void* bytes, int count) {
    return SendAllTo(m_descriptor, m_address, bytes, count);
}

int UdpSocket::Read(void* buffer, int count) {
    return ReadDatagram(m_descriptor, m_address, buffer, count);
}

std::unique_ptr<SocketMessage> UdpSocket::ReceiveMessage() {
    if (m_descriptor == -1) {
        return nullptr;
    }
    std::array<uint8_t, kMaxDatagram> buffer;
    // What the last length datagram announced, -1 before any. A message
    // with a 3-byte payload is a 4-byte datagram just like a length, and is
    // told apart by the length datagram that precedes it.
    long announced = -1;
    for (;;) {
        const long size = ReceiveFrom(m_descriptor, m_address, buffer.data(), buffer.size());
        if (size < 0) {
            return nullptr;
        }
        if (size == kLengthDatagram && announced != kLengthDatagram - 1) {
            announced = static_cast<long>(GetBigEndian32(buffer.data()));
            continue;
        }
        if (size == 0) {
            return nullptr;
        }
        const auto length = static_cast<int32_t>(size - 1);
        auto message = std::make_unique<SocketMessage>(length, buffer[0], nullptr, true);
        if (length > 0) {
            message->payload = new uint8_t[static_cast<size_t>(length)];
            std::memcpy(message->payload, buffer.data() + 1, static_cast<size_t>(length));
        }
        return message;
    }
}

std::string UdpSocket::AddressText() const {
    return DottedAddress(ntohl(m_address.sin_addr.s_addr));
}
