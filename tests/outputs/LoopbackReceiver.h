#pragma once
// A UDP receiver on 127.0.0.1 (any free port) or, with JoinGroup, a member
// of a multicast group, for tests that read what an output sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace zavtest {

class LoopbackReceiver {
public:
    LoopbackReceiver() {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // A member of group:port on any interface (the sender's multicast
    // loopback delivers to it). False when the system refuses.
    bool JoinGroup(const std::string& group, int port) {
        close(m_socket);
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        const int reuse = 1;
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, group.c_str(), &address.sin_addr);
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        ip_mreq request{};
        request.imr_multiaddr = address.sin_addr;
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        m_port = port;
        return setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    }
    ~LoopbackReceiver() { close(m_socket); }
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    int Port() const { return m_port; }

    // The next datagram, waiting at most `wait`; false when none came.
    bool Receive(std::string& datagram,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
        pollfd entry{m_socket, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t count = recv(m_socket, buffer, sizeof buffer, 0);
        if (count < 0) return false;
        datagram.assign(buffer, static_cast<std::size_t>(count));
        return true;
    }
    // Every datagram that comes within `quiet` of the one before.
    std::vector<std::string> Drain(std::chrono::milliseconds quiet) {
        std::vector<std::string> datagrams;
        std::string datagram;
        while (Receive(datagram, quiet)) datagrams.push_back(datagram);
        return datagrams;
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

}  // namespace zavtest
