#pragma once
// A minimal VRPN client over plain sockets for the output's tests: the
// cookie, descriptions, pings, and reading the server's messages with a
// deadline. The Python client under tests/outputs is the independent one;
// this one drives the corner cases from C++.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "outputs/vrpn/VRPNWire.h"

namespace zavtest {

// Generous: CI may run on two busy cores.
constexpr int kWaitMs = 20000;

inline sockaddr_in Address(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A listening TCP socket on ip:port (0: a free port); -1 when it cannot be
// had.
inline int ListenOn(const std::string& ip, int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address(ip, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline int PortOf(int socket) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Whether `socket` becomes readable within `ms`.
inline bool Readable(int socket, int ms) {
    pollfd p{socket, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

class VRPNTestClient {
public:
    struct Message {
        std::string sender;  // by the server's descriptions
        std::string type;
        std::vector<std::uint8_t> payload;
    };

    // Takes a connected socket.
    explicit VRPNTestClient(int socket) : m_socket(socket) {}
    ~VRPNTestClient() { Close(); }
    VRPNTestClient(const VRPNTestClient&) = delete;
    VRPNTestClient& operator=(const VRPNTestClient&) = delete;

    // Connects from `source` to 127.0.0.1:port; Socket() is -1 on failure.
    static int Connect(int port, const std::string& source = "127.0.0.1") {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from = Address(source, 0);
        sockaddr_in to = Address("127.0.0.1", port);
        if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(s);
            return -1;
        }
        return s;
    }

    int Socket() const { return m_socket; }
    void Close() {
        if (m_socket >= 0) close(m_socket);
        m_socket = -1;
    }

    // Sends our cookie and reads the server's; false when it is not one.
    bool Handshake() {
        std::uint8_t cookie[24] = {};
        std::memcpy(cookie, "vrpn: ver. 07.34  0", 19);
        if (!Send(cookie, sizeof cookie)) return false;
        std::vector<std::uint8_t> theirs;
        return ReadExact(24, theirs) && std::memcmp(theirs.data(), "vrpn: ver. 07.", 14) == 0;
    }

    bool SendMessage(std::int32_t sender, std::int32_t type,
                     const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> out;
        timeval now{};
        gettimeofday(&now, nullptr);
        vrpnwire::AppendMessage(out, now, sender, type, payload.data(), payload.size());
        return Send(out.data(), out.size());
    }
    bool Describe(std::int32_t kind, std::int32_t id, const std::string& name) {
        std::vector<std::uint8_t> out;
        timeval now{};
        gettimeofday(&now, nullptr);
        vrpnwire::AppendDescription(out, now, kind, id, name);
        return Send(out.data(), out.size());
    }

    // Names our sender 0 "zavtrack0" and our type 0 the ping, then pings;
    // true when a pong from "zavtrack0" comes back.
    bool Ping() {
        if (!m_pingDescribed) {
            if (!Describe(vrpnwire::kSenderDescription, 0, "zavtrack0") ||
                !Describe(vrpnwire::kTypeDescription, 0, vrpnwire::kPingType))
                return false;
            m_pingDescribed = true;
        }
        if (!SendMessage(0, 0, {})) return false;
        Message m;
        while (Next(m))
            if (m.type == vrpnwire::kPongType) return m.sender == "zavtrack0";
        return false;
    }

    // The next message that is not a description; false on a closed
    // connection, a malformed stream or the deadline.
    bool Next(Message& message) {
        for (;;) {
            std::vector<std::uint8_t> header;
            if (!ReadExact(vrpnwire::kHeaderSize, header)) return false;
            const vrpnwire::MessageHeader h = vrpnwire::ReadHeader(header.data());
            if (h.length < vrpnwire::kHeaderSize) return false;
            std::vector<std::uint8_t> body;
            if (!ReadExact(vrpnwire::WireSize(h) - vrpnwire::kHeaderSize, body)) return false;
            body.resize(h.length - vrpnwire::kHeaderSize);
            if (h.type == vrpnwire::kSenderDescription || h.type == vrpnwire::kTypeDescription) {
                std::string name;
                if (!vrpnwire::ReadDescription(body.data(), body.size(), name)) return false;
                (h.type == vrpnwire::kSenderDescription ? m_senders : m_types)[h.sender] = name;
                continue;
            }
            message.sender = m_senders.count(h.sender) ? m_senders[h.sender] : "";
            message.type = m_types.count(h.type) ? m_types[h.type] : "";
            message.payload = std::move(body);
            return true;
        }
    }

    // Whether the server closed the connection within the deadline
    // (messages still queued are read and dropped).
    bool WaitClosed() {
        std::uint8_t buffer[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            if (!Readable(m_socket, 100)) continue;
            const ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
        return false;
    }

private:
    bool Send(const std::uint8_t* data, std::size_t size) {
        return send(m_socket, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool ReadExact(std::size_t size, std::vector<std::uint8_t>& out) {
        out.resize(size);
        std::size_t got = 0;
        while (got < size) {
            if (!Readable(m_socket, kWaitMs)) return false;
            const ssize_t n = recv(m_socket, out.data() + got, size - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_socket;
    bool m_pingDescribed = false;
    std::map<std::int32_t, std::string> m_senders;
    std::map<std::int32_t, std::string> m_types;
};

}  // namespace zavtest
