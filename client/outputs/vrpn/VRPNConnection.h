#pragma once
// The server side of a VRPN connection: listens for clients on one TCP and
// one UDP port (the same number) of one local address, and keeps one
// endpoint per client. A client comes in either way:
//   - it connects to the TCP port directly, or
//   - it sends a UDP request "<machine> <port>" and waits for the server to
//     connect back over TCP; the server calls only the request's own sender
//     address, at the port it names when that is 1024 or above.
// After the cookie exchange the server describes its senders and types, then
// queues messages for every client; it answers clients' pings with pongs and
// ignores their requests for log files and UDP channels (everything goes
// over TCP, which every client reads).
//
// Not thread-safe: its owner serialises every call (VRPNServer's lock).

#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outputs/vrpn/VRPNEndpoint.h"
#include "outputs/vrpn/VRPNWire.h"

class VRPNConnection {
public:
    // Called (under the owner's lock) when a client joined or left.
    using ChangeHook = std::function<void()>;

    static constexpr std::size_t kMaxClients = 64;

    explicit VRPNConnection(ChangeHook onChange = nullptr);
    ~VRPNConnection();
    VRPNConnection(const VRPNConnection&) = delete;
    VRPNConnection& operator=(const VRPNConnection&) = delete;

    // Binds and listens on `address` (dotted IPv4) at `port`; port 0 picks a
    // free one. False, with nothing open, when either socket cannot be had.
    bool Listen(const std::string& address, int port);
    int Port() const { return m_port; }

    // Local ids, in registration order from 0; an existing name keeps its id.
    std::int32_t RegisterSender(const std::string& name);
    std::int32_t RegisterType(const std::string& name);

    // Queues one message for every connected client. False when some client
    // could not take it (it is dropped at the next Mainloop).
    bool PackMessage(const timeval& time, std::int32_t sender, std::int32_t type,
                     const std::uint8_t* payload, std::size_t size);

    // One round of network work without waiting: takes new clients, reads
    // and handles their messages, sends what is queued, drops clients that
    // failed or left.
    void Mainloop();

    // The connected clients' machine names, in the order they joined.
    std::vector<std::string> ClientNames() const;

private:
    bool ListenOnce(const std::string& address, int port);
    void AcceptTcp();
    void AnswerUdpRequests();
    void ConnectBack(const sockaddr_in& client, int port);
    bool Service(VRPNEndpoint& endpoint, short events);
    bool FinishConnect(VRPNEndpoint& endpoint);
    bool StartCookie(VRPNEndpoint& endpoint);
    bool HandleInput(VRPNEndpoint& endpoint);
    bool HandleMessage(VRPNEndpoint& endpoint, const vrpnwire::MessageHeader& header,
                       const std::uint8_t* payload, std::size_t size);
    bool Describe(VRPNEndpoint& endpoint);
    bool IsLocalSender(const std::string& name, std::int32_t& id) const;
    void Changed();

    ChangeHook m_onChange;
    int m_tcp = -1;
    int m_udp = -1;
    int m_port = 0;
    in_addr m_address{};
    std::vector<std::string> m_senders;
    std::vector<std::string> m_types;
    std::int32_t m_pongType = -1;
    std::vector<std::unique_ptr<VRPNEndpoint>> m_endpoints;
    std::vector<pollfd> m_poll;  // reused every round
};
