#pragma once
// Helpers for the socket tests: loopback ports, descriptor counts and raw
// datagrams, so the tests can see what the socket classes put on the wire.

#include <dirent.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "connection/UdpSocket.h"

namespace sockettest {

// The local port a socket is bound to (0 when it is not bound).
inline int BoundPort(int descriptor) {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Open descriptors of this process.
inline int OpenDescriptorCount() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    while (readdir(folder) != nullptr) {
        ++count;
    }
    closedir(folder);
    return count;
}

inline bool DescriptorIsOpen(int descriptor) {
    return fcntl(descriptor, F_GETFD) != -1;
}

// A UdpSocket bound to a free port on every local address.
struct LoopbackReceiver {
    UdpSocket socket;
    int port = 0;

    LoopbackReceiver() {
        EXPECT_TRUE(socket.Open(0));
        port = BoundPort(socket.Descriptor());
        EXPECT_NE(0, port);
    }
    ~LoopbackReceiver() { socket.Close(); }

    // True when a datagram is waiting, after at most `millis` ms.
    bool Readable(long millis = 1000) const {
        timeval timeout{millis / 1000, (millis % 1000) * 1000};
        return socket.WaitReadable(&timeout);
    }

    // The next datagram's bytes, read past the socket class; empty after
    // one second without a datagram.
    std::string RawDatagram() {
        if (!Readable()) {
            return std::string();
        }
        std::vector<char> buffer(70000);
        const ssize_t size = recv(socket.Descriptor(), buffer.data(), buffer.size(), 0);
        return size > 0 ? std::string(buffer.data(), static_cast<size_t>(size)) : std::string();
    }
};

// Sends `bytes` as one datagram to 127.0.0.1:port from a fresh socket.
inline void SendRawDatagram(int port, const std::string& bytes) {
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent = sendto(descriptor, bytes.data(), bytes.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    close(descriptor);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), sent);
}

inline std::string PayloadOf(const SocketMessage& message) {
    return message.length > 0 ? std::string(reinterpret_cast<const char*>(message.payload),
                                            static_cast<size_t>(message.length))
                              : std::string();
}

}  // namespace sockettest
