/*
 * Wraps sendto, recvfrom and getaddrinfo in calls with plain results, and converts message lengths
 * and IPv4 addresses to and from bytes and text. Nothing is remembered between calls: the caller
 * passes in the descriptor and the address. ReadDatagram is a strict layer over ReceiveFrom that
 * turns a short datagram into a failure.
 */
#include "connection/SocketIo.h"

#include <cstdio>

#include <netdb.h>
#include <sys/socket.h>

int SendAllTo(int descriptor, const sockaddr_in& address, const void* bytes, int count) {
    if (descriptor == -1 || count <= 0 || bytes == nullptr) {
        return 0;
    }
    const auto* next = static_cast<const uint8_t*>(bytes);
    int left = count;
    while (left > 0) {
        // MSG_NOSIGNAL: a send error must come back as a result, never as a
        // signal that ends the process.
        const ssize_t sent = sendto(descriptor, next, static_cast<size_t>(left), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (sent <= 0) {
            return 0;
        }
        next += sent;
        left -= static_cast<int>(sent);
    }
    return count;
}

long ReceiveFrom(int descriptor, sockaddr_in& address, void* buffer, unsigned long count) {
    // The sender goes into a local first, so a failed receive leaves the caller's address as it
    // was.
    sockaddr_in sender{};
    socklen_t senderSize = sizeof(sender);
    const ssize_t received =
        recvfrom(descriptor, buffer, count, 0, reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (received < 0) {
        return -1;
    }
    address = sender;
    return static_cast<long>(received);
}

int ReadDatagram(int descriptor, sockaddr_in& address, void* buffer, int count) {
    if (descriptor == -1 || count <= 0 || buffer == nullptr) {
        return 0;
    }
    const long received =
        ReceiveFrom(descriptor, address, buffer, static_cast<unsigned long>(count));
    // A short datagram gives 0, yet it has been consumed and `address` already names its sender.
    return received == count ? count : 0;
}

// Shifts give the same byte order on any host: 258 becomes 0, 0, 1, 2.
void PutBigEndian32(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian32(const uint8_t* in) {
    // Each byte is widened before its shift; promoted to int instead, a first byte of 128 or more
    // would reach the sign bit.
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

std::string DottedAddress(uint32_t hostOrder) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu",
                  static_cast<unsigned long>((hostOrder >> 24) & 0xFF),
                  static_cast<unsigned long>((hostOrder >> 16) & 0xFF),
                  static_cast<unsigned long>((hostOrder >> 8) & 0xFF),
                  static_cast<unsigned long>(hostOrder & 0xFF));
    return text;
}

bool ResolveIpv4(const std::string& host, int socketType, in_addr& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socketType;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    // The AF_INET hint makes this cast valid, and the address is copied out before the list is
    // freed.
    out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}
