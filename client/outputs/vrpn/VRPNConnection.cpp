/*
 * Runs the listening sockets and moves each client through the states Connecting, Cookie and
 * Connected. Mainloop drives everything: it polls without waiting, serves the existing endpoints,
 * then accepts TCP clients and answers UDP requests. A client accepted over TCP starts in Cookie,
 * while one that is called back starts in Connecting. PackMessage only appends to the buffers of
 * connected endpoints, and the bytes leave when a later Mainloop flushes them. Senders and types
 * are announced once, when a client's cookie has been accepted, so they should be registered
 * before clients join.
 */
#include "outputs/vrpn/VRPNConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "outputs/vrpn/VRPNWire.h"

namespace {

// How long a client may take from its socket to the end of the cookie
// exchange before its place is given up.
constexpr std::chrono::seconds kSetupTimeout{10};

// The present flags are read first, so that adding O_NONBLOCK keeps the others.
bool SetNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

timeval Now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// The port a UDP request names: "<machine> <port>", zero-terminated or not.
// 0 when the text has no port or one below 1024 (a client's listening port
// is never a privileged one, so such a request is not a client's).
int RequestedPort(const char* text, std::size_t size) {
    // strnlen stops at a zero byte or at the size, so a datagram without a terminator is not read
    // past its end.
    std::string request(text, strnlen(text, size));
    // The last space separates the port, so "my host 4500" gives 4500, while "host " gives 0.
    const std::size_t space = request.find_last_of(' ');
    if (space == std::string::npos || space + 1 >= request.size()) return 0;
    char* end = nullptr;
    const long port = std::strtol(request.c_str() + space + 1, &end, 10);
    // Rejects text without digits and trailing characters, as in "4500x"; a newline may follow the
    // number.
    if (end == request.c_str() + space + 1 || (*end != '\0' && *end != '\n')) return 0;
    // A number too large for long comes back from strtol as its largest value and fails this range
    // check as well.
    return port >= 1024 && port <= 65535 ? static_cast<int>(port) : 0;
}

}  // namespace

VRPNConnection::VRPNConnection(ChangeHook onChange) : m_onChange(std::move(onChange)) {
    // Two places more than the clients, for the two listening sockets, so refilling the list each
    // round needs no new memory.
    m_poll.reserve(kMaxClients + 2);
}

VRPNConnection::~VRPNConnection() {
    m_endpoints.clear();
    if (m_tcp >= 0) close(m_tcp);
    if (m_udp >= 0) close(m_udp);
}

bool VRPNConnection::Listen(const std::string& address, int port) {
    // A free TCP port may be taken for UDP: a free pick is tried again.
    for (int attempt = 0; attempt < (port == 0 ? 8 : 1); ++attempt)
        if (ListenOnce(address, port)) return true;
    return false;
}

bool VRPNConnection::ListenOnce(const std::string& address, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return false;
    where.sin_port = htons(static_cast<std::uint16_t>(port));

    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcp < 0) return false;
    // Lets a restarted server listen again while old connections linger in
    // TIME_WAIT; a port another socket listens on is still refused.
    const int on = 1;
    setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(tcp, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(tcp, 16) != 0 ||
        !SetNonBlocking(tcp)) {
        close(tcp);
        return false;
    }
    // With port 0 the system has just chosen a number; reading it back into `where` makes the UDP
    // socket bind to that same number.
    socklen_t length = sizeof where;
    getsockname(tcp, reinterpret_cast<sockaddr*>(&where), &length);

    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        !SetNonBlocking(udp)) {
        if (udp >= 0) close(udp);
        close(tcp);
        return false;
    }
    // The members are set only once both sockets are ready, so after a failure m_tcp is still -1
    // and Mainloop returns at once.
    m_tcp = tcp;
    m_udp = udp;
    m_port = ntohs(where.sin_port);
    m_address = where.sin_addr;
    return true;
}

// The id is the index in m_senders, so entries must not be removed or reordered once clients have
// been told of them.
std::int32_t VRPNConnection::RegisterSender(const std::string& name) {
    for (std::size_t i = 0; i < m_senders.size(); ++i)
        if (m_senders[i] == name) return static_cast<std::int32_t>(i);
    m_senders.push_back(name);
    return static_cast<std::int32_t>(m_senders.size() - 1);
}

std::int32_t VRPNConnection::RegisterType(const std::string& name) {
    for (std::size_t i = 0; i < m_types.size(); ++i)
        if (m_types[i] == name) return static_cast<std::int32_t>(i);
    m_types.push_back(name);
    const auto id = static_cast<std::int32_t>(m_types.size() - 1);
    // Pings are answered only once this id is known.
    if (name == vrpnwire::kPongType) m_pongType = id;
    return id;
}

bool VRPNConnection::PackMessage(const timeval& time, std::int32_t sender, std::int32_t type,
                                 const std::uint8_t* payload, std::size_t size) {
    bool all = true;
    for (auto& endpoint : m_endpoints) {
        // An endpoint still in setup is skipped, because its stream must begin with the cookie and
        // the descriptions.
        if (endpoint->GetState() != VRPNEndpoint::State::Connected) continue;
        std::vector<std::uint8_t>& out = endpoint->Outgoing();
        if (endpoint->IsBroken()) continue;
        // A client that does not read fast enough is cut off here instead of letting its buffer
        // grow without limit. It is only marked, since erasing it would disturb this loop; the
        // other clients still get the message.
        if (out.size() + vrpnwire::kHeaderSize + size > VRPNEndpoint::kMaxPending) {
            endpoint->MarkBroken();
            all = false;
            continue;
        }
        vrpnwire::AppendMessage(out, time, sender, type, payload, size);
    }
    return all;
}

std::vector<std::string> VRPNConnection::ClientNames() const {
    std::vector<std::string> names;
    for (const auto& endpoint : m_endpoints)
        if (endpoint->GetState() == VRPNEndpoint::State::Connected)
            names.push_back(endpoint->Name());
    return names;
}

void VRPNConnection::Mainloop() {
    if (m_tcp < 0) return;
    // Slot 0 is the TCP listener, slot 1 the UDP socket, and endpoint i has slot i + 2. The loop
    // below depends on this, so no endpoint may be added before it ends.
    m_poll.clear();
    m_poll.push_back({m_tcp, POLLIN, 0});
    m_poll.push_back({m_udp, POLLIN, 0});
    for (const auto& endpoint : m_endpoints) {
        // An outgoing connect reports its end through POLLOUT. Otherwise POLLOUT is asked for only
        // while bytes are queued.
        short events = POLLIN;
        if (endpoint->GetState() == VRPNEndpoint::State::Connecting)
            events = POLLOUT;
        else if (endpoint->HasPending())
            events |= POLLOUT;
        m_poll.push_back({endpoint->Socket(), events, 0});
    }
    if (poll(m_poll.data(), m_poll.size(), 0) < 0) return;

    // Serve the endpoints of this round first: new ones join the next.
    const auto now = std::chrono::steady_clock::now();
    bool dropped = false;
    // Going backwards keeps indices and poll slots matched after an erase: with three endpoints,
    // erasing number 1 moves only number 2, which has been served already.
    for (std::size_t i = m_endpoints.size(); i-- > 0;) {
        VRPNEndpoint& endpoint = *m_endpoints[i];
        const bool late = endpoint.GetState() != VRPNEndpoint::State::Connected &&
                          now - endpoint.Created() > kSetupTimeout;
        // The order matters: a late or broken endpoint is not read at all, and flushing after
        // Service sends the pongs made in this round at once.
        const bool ok = !late && !endpoint.IsBroken() && Service(endpoint, m_poll[i + 2].revents) &&
                        (!endpoint.HasPending() || endpoint.Flush());
        if (!ok) {
            // The state must be read before the erase destroys the endpoint. One that never
            // reached Connected leaves without a notice.
            dropped = dropped || endpoint.GetState() == VRPNEndpoint::State::Connected;
            m_endpoints.erase(m_endpoints.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (m_poll[0].revents & POLLIN) AcceptTcp();
    if (m_poll[1].revents & POLLIN) AnswerUdpRequests();
    // One call covers the round, however many clients left.
    if (dropped) Changed();
}

bool VRPNConnection::Service(VRPNEndpoint& endpoint, short events) {
    if (endpoint.GetState() == VRPNEndpoint::State::Connecting) {
        // No event means the connect is still under way; the setup timeout limits how long that
        // may last.
        if (events == 0) return true;
        return FinishConnect(endpoint);
    }
    // Hang-ups and errors also go through Receive, where recv tells whether the connection is
    // over.
    if (events & (POLLIN | POLLHUP | POLLERR)) {
        if (!endpoint.Receive()) return false;
        if (!HandleInput(endpoint)) return false;
    }
    return true;
}

void VRPNConnection::AcceptTcp() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int socket = accept4(m_tcp, reinterpret_cast<sockaddr*>(&peer), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR) continue;
            return;  // no more waiting, or a client that gave up
        }
        // At the limit a client is still accepted and then closed, so that it does not stay
        // waiting in the listen queue.
        if (m_endpoints.size() >= kMaxClients) {
            close(socket);
            continue;
        }
        auto endpoint = std::make_unique<VRPNEndpoint>(socket, peer, VRPNEndpoint::State::Cookie);
        // If the cookie cannot be sent, the unique_ptr destroys the endpoint, which closes the
        // socket.
        if (StartCookie(*endpoint)) m_endpoints.push_back(std::move(endpoint));
    }
}

void VRPNConnection::AnswerUdpRequests() {
    for (;;) {
        char request[256];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n = recvfrom(m_udp, request, sizeof request, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (sender.sin_family != AF_INET) continue;
        const int port = RequestedPort(request, static_cast<std::size_t>(n));
        if (port != 0) ConnectBack(sender, port);
    }
}

void VRPNConnection::ConnectBack(const sockaddr_in& client, int port) {
    // A client repeats its request until it is called; one call is enough.
    for (const auto& endpoint : m_endpoints)
        if (endpoint->Peer().sin_addr.s_addr == client.sin_addr.s_addr &&
            ntohs(endpoint->Peer().sin_port) == port)
            return;
    if (m_endpoints.size() >= kMaxClients) return;

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = client.sin_addr;  // never the address the text names
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) return;
    // Call from the address the server listens on.
    sockaddr_in local{};
    // The port stays 0, so the system picks one for the outgoing call.
    local.sin_family = AF_INET;
    local.sin_addr = m_address;
    bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // EINPROGRESS is the usual answer of a non-blocking connect; FinishConnect learns the outcome
    // in a later round.
    if (connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS) {
        close(socket);
        return;
    }
    m_endpoints.push_back(
        std::make_unique<VRPNEndpoint>(socket, target, VRPNEndpoint::State::Connecting));
}

bool VRPNConnection::FinishConnect(VRPNEndpoint& endpoint) {
    int error = 0;
    socklen_t length = sizeof error;
    // An event on the socket says only that the connect has ended; SO_ERROR says whether it
    // succeeded.
    if (getsockopt(endpoint.Socket(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return false;
    endpoint.SetState(VRPNEndpoint::State::Cookie);
    return StartCookie(endpoint);
}

// The server sends its cookie without waiting for the client's. Whatever the socket does not take
// at once stays queued.
bool VRPNConnection::StartCookie(VRPNEndpoint& endpoint) {
    std::uint8_t cookie[vrpnwire::kCookieSize];
    vrpnwire::WriteCookie(cookie);
    return endpoint.Queue(cookie, sizeof cookie) && endpoint.Flush();
}

bool VRPNConnection::HandleInput(VRPNEndpoint& endpoint) {
    if (endpoint.GetState() == VRPNEndpoint::State::Cookie) {
        // A cookie that has arrived in part stays in the buffer until the rest comes.
        if (endpoint.UnreadSize() < vrpnwire::kCookieSize) return true;
        if (!vrpnwire::CheckCookie(endpoint.Unread())) return false;
        endpoint.Consume(vrpnwire::kCookieSize);
        endpoint.SetState(VRPNEndpoint::State::Connected);
        // Calls are serialised, so no PackMessage can come between the new state and the
        // descriptions: the client learns the ids before any message that uses them. Messages that
        // arrived along with the cookie are handled by the loop below.
        if (!Describe(endpoint)) return false;
        Changed();
    }
    while (endpoint.UnreadSize() >= vrpnwire::kHeaderSize) {
        const vrpnwire::MessageHeader header = vrpnwire::ReadHeader(endpoint.Unread());
        // Both bounds must hold before the length is used. A shorter one would spoil the payload
        // size computed below, and a longer one could wait for more than the input buffer holds.
        if (header.length < vrpnwire::kHeaderSize || header.length > vrpnwire::kMaxMessageSize)
            return false;  // not a VRPN stream: drop the client
        const std::size_t wire = vrpnwire::WireSize(header);
        // The message is incomplete; its bytes stay for the next round.
        if (endpoint.UnreadSize() < wire) break;
        const bool ok = HandleMessage(endpoint, header, endpoint.Unread() + vrpnwire::kHeaderSize,
                                      header.length - vrpnwire::kHeaderSize);
        // The payload points into the endpoint's input buffer, so the message is consumed only
        // after it has been handled.
        endpoint.Consume(wire);
        if (!ok) return false;
    }
    return true;
}

bool VRPNConnection::HandleMessage(VRPNEndpoint& endpoint, const vrpnwire::MessageHeader& header,
                                   const std::uint8_t* payload, std::size_t size) {
    std::string name;
    switch (header.type) {
        case vrpnwire::kSenderDescription:
            if (!vrpnwire::ReadDescription(payload, size, name)) return false;
            // In a description the header's sender field carries the id being named, for types as
            // well as for senders.
            return endpoint.NameSender(header.sender, name);
        case vrpnwire::kTypeDescription:
            if (!vrpnwire::ReadDescription(payload, size, name)) return false;
            return endpoint.NameType(header.sender, name);
        case vrpnwire::kUdpDescription:  // all messages go over TCP
        case vrpnwire::kLogDescription:  // this server writes no log files for clients
        case vrpnwire::kDisconnectMessage:
            return true;
        default:
            break;
    }
    if (header.type < 0) return true;  // another system message: nothing to do
    const std::string* type = endpoint.TypeName(header.type);
    const std::string* sender = endpoint.SenderName(header.sender);
    std::int32_t local = -1;
    // Ids in the header are the client's own numbering, so they are matched by name. If the client
    // calls "zavtrack0" sender 3 and it is registered here as 0, the pong carries 0. Pings for
    // other senders get no answer.
    if (type == nullptr || sender == nullptr || *type != vrpnwire::kPingType || m_pongType < 0 ||
        !IsLocalSender(*sender, local))
        return true;
    if (endpoint.Outgoing().size() + vrpnwire::kHeaderSize > VRPNEndpoint::kMaxPending)
        return false;  // a client that pings but never reads
    vrpnwire::AppendMessage(endpoint.Outgoing(), Now(), local, m_pongType, nullptr, 0);
    return true;
}

// `id` is written only when the name is found.
bool VRPNConnection::IsLocalSender(const std::string& name, std::int32_t& id) const {
    for (std::size_t i = 0; i < m_senders.size(); ++i) {
        if (m_senders[i] == name) {
            id = static_cast<std::int32_t>(i);
            return true;
        }
    }
    return false;
}

// The index in each list is announced as the id, the same value that RegisterSender and
// RegisterType returned.
bool VRPNConnection::Describe(VRPNEndpoint& endpoint) {
    const timeval now = Now();
    std::vector<std::uint8_t>& out = endpoint.Outgoing();
    for (std::size_t i = 0; i < m_senders.size(); ++i)
        vrpnwire::AppendDescription(out, now, vrpnwire::kSenderDescription,
                                    static_cast<std::int32_t>(i), m_senders[i]);
    for (std::size_t i = 0; i < m_types.size(); ++i)
        vrpnwire::AppendDescription(out, now, vrpnwire::kTypeDescription,
                                    static_cast<std::int32_t>(i), m_types[i]);
    return endpoint.Flush();
}

void VRPNConnection::Changed() {
    if (m_onChange) m_onChange();
}
