#pragma once
// The receiving ends a lab has for the client's outputs, for the outputs'
// benchmarks: UDP sockets bound on loopback for the DTrack destinations (a
// datagram to a port nobody holds costs the kernel an ICMP error besides)
// and the VRPN clients' streams, all drained by one thread into a buffer
// made beforehand, so that a benchmark's allocation count is the outputs'
// alone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zavbench {

class LabReceivers {
public:
    LabReceivers() = default;
    ~LabReceivers() { Stop(); }
    LabReceivers(const LabReceivers&) = delete;
    LabReceivers& operator=(const LabReceivers&) = delete;

    // A UDP socket bound to a free loopback port; its port.
    int AddDatagramReceiver() {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        m_sockets.push_back(s);
        m_owned.push_back(s);
        return ntohs(a.sin_port);
    }
    // A stream socket owned elsewhere (a VRPN client's connection).
    void AddStream(int socket) { m_sockets.push_back(socket); }

    // Drains every socket added so far until Stop.
    void Start() {
        // Made here, before the thread runs: nothing of the drain allocates
        // while a benchmark counts.
        m_polls.clear();
        for (const int s : m_sockets) m_polls.push_back({s, POLLIN, 0});
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (poll(m_polls.data(), m_polls.size(), 10) <= 0) continue;
                for (const pollfd& p : m_polls)
                    if (p.revents & POLLIN) recv(p.fd, m_buffer.data(), m_buffer.size(), 0);
            }
        });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (const int s : m_owned) close(s);
        m_owned.clear();
    }

private:
    std::vector<int> m_sockets;
    std::vector<int> m_owned;
    std::vector<pollfd> m_polls;
    std::vector<char> m_buffer = std::vector<char>(1 << 16);
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The MTU of the route the system takes towards `group` (the interface a
// multicast datagram leaves through when its sender names none), or 0.
inline int GroupRouteMtu(const std::string& group, int port) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, group.c_str(), &a.sin_addr);
    int mtu = 0;
    socklen_t length = sizeof mtu;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockopt(s, IPPROTO_IP, IP_MTU, &mtu, &length) != 0)
        mtu = 0;
    close(s);
    return mtu;
}

// The IPv4 fragments a UDP datagram of `bytes` takes on a link of `mtu`.
inline int Fragments(int bytes, int mtu) {
    const int perFragment = (mtu - 20) / 8 * 8;  // 20: the IP header
    return perFragment <= 0 ? 0 : (bytes + 8 + perFragment - 1) / perFragment;
}

}  // namespace zavbench
