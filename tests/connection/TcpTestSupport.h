#pragma once
// Raw loopback TCP and UDP endpoints for the link tests: they stand for the
// peer, so the tests see exactly the bytes that the link classes send.

#include <poll.h>

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tcptest {

// A socket of `type` bound to 127.0.0.1:port (0: any free port), listening
// when it is a stream socket; -1 when the port is taken.
inline int BindLoopback(int type, int port) {
    const int descriptor = socket(AF_INET, type, 0);
    if (descriptor < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (type == SOCK_STREAM && listen(descriptor, 4) != 0)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

inline int PortOf(int descriptor) {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A port with nothing listening on it right now.
inline int FreeTcpPort() {
    const int descriptor = BindLoopback(SOCK_STREAM, 0);
    const int port = PortOf(descriptor);
    close(descriptor);
    return port;
}

inline bool Readable(int descriptor, int millis) {
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, millis) > 0;
}

// Accepts one connection within `millis`; -1 when none comes.
inline int AcceptWithin(int listener, int millis) {
    return Readable(listener, millis) ? accept(listener, nullptr, nullptr) : -1;
}

// Up to `count` bytes, waiting at most `millis` for each part; fewer when the
// peer closes or stays silent.
inline std::string ReceiveBytes(int descriptor, size_t count, int millis = 2000) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count && Readable(descriptor, millis)) {
        const size_t want =
            count - bytes.size() < sizeof(buffer) ? count - bytes.size() : sizeof(buffer);
        const ssize_t got = recv(descriptor, buffer, want, 0);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

inline bool SendBytes(int descriptor, const std::string& bytes) {
    return send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

inline std::string BigEndian(uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(bytes, 4);
}

// A framed message as the link classes put it on the wire.
inline std::string Framed(uint8_t type, const std::string& payload) {
    return BigEndian(static_cast<uint32_t>(payload.size())) +
           std::string(1, static_cast<char>(type)) + payload;
}

}  // namespace tcptest
