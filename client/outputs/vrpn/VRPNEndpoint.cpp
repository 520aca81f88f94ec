/*
 * Owns one client's socket with its send and receive buffers, and the names the client gave to its
 * own ids. Outgoing bytes collect in m_out, and Flush advances m_sent as the socket takes them.
 * Incoming bytes collect in m_in, where m_read marks how much has been handled. No call here waits
 * for the network, and a false from Flush or Receive means the connection is finished.
 */
#include "outputs/vrpn/VRPNEndpoint.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "outputs/vrpn/VRPNWire.h"

namespace {

constexpr std::size_t kOutCapacity = 64 * 1024;
// Twice the largest accepted message length, so a message that has arrived in part still has room
// to be completed.
constexpr std::size_t kInCapacity = 2 * vrpnwire::kMaxMessageSize;
constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace

VRPNEndpoint::VRPNEndpoint(int socket, const sockaddr_in& peer, State state)
    : m_socket(socket), m_peer(peer), m_state(state) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    m_name = text;
    // Reserved once, so that a running stream reuses the same buffers.
    m_out.reserve(kOutCapacity);
    m_in.reserve(kInCapacity);
}

VRPNEndpoint::~VRPNEndpoint() {
    close(m_socket);
}

bool VRPNEndpoint::Queue(const std::uint8_t* data, std::size_t size) {
    // Only unsent bytes count: with 1000 in the buffer and 400 sent, 600 are pending. A refusal
    // leaves the buffer unchanged.
    if (m_out.size() - m_sent + size > kMaxPending) return false;
    m_out.insert(m_out.end(), data, data + size);
    return true;
}

bool VRPNEndpoint::Flush() {
    while (m_sent < m_out.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process.
        const ssize_t n = send(m_socket, m_out.data() + m_sent, m_out.size() - m_sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket is no failure; the rest waits for the next Flush.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    // The buffer is reset only when everything has gone, which avoids moving the remaining bytes
    // after each partial send.
    if (m_sent == m_out.size()) {
        m_out.clear();
        m_sent = 0;
    }
    return true;
}

bool VRPNEndpoint::Receive() {
    // Drop what was handled before reading more; the buffer keeps its
    // capacity.
    if (m_read > 0) {
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_read));
        m_read = 0;
    }
    for (;;) {
        const std::size_t start = m_in.size();
        if (start >= kInCapacity) return true;  // handle what is there first
        const std::size_t room = std::min(kReadChunk, kInCapacity - start);
        // The buffer grows first so that recv can write into it, then is cut back to what really
        // arrived.
        m_in.resize(start + room);
        const ssize_t n = recv(m_socket, m_in.data() + start, room, MSG_DONTWAIT);
        if (n > 0) {
            m_in.resize(start + static_cast<std::size_t>(n));
            continue;
        }
        m_in.resize(start);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // closed by the client, or failed
    }
}

bool VRPNEndpoint::NameSender(std::int32_t id, const std::string& name) {
    // At the limit a known id may still be renamed, but a new one is refused, which bounds what a
    // client can make the server store.
    if (m_senders.size() >= kMaxNames && m_senders.count(id) == 0) return false;
    m_senders[id] = name;
    return true;
}

bool VRPNEndpoint::NameType(std::int32_t id, const std::string& name) {
    if (m_types.size() >= kMaxNames && m_types.count(id) == 0) return false;
    m_types[id] = name;
    return true;
}

// Returns null for an id the client has not named; otherwise the pointer refers to the stored
// name, not to a copy.
const std::string* VRPNEndpoint::SenderName(std::int32_t id) const {
    const auto it = m_senders.find(id);
    return it == m_senders.end() ? nullptr : &it->second;
}

const std::string* VRPNEndpoint::TypeName(std::int32_t id) const {
    const auto it = m_types.find(id);
    return it == m_types.end() ? nullptr : &it->second;
}
