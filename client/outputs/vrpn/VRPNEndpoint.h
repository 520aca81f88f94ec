#pragma once
// One client of the VRPN server: its TCP socket, the cookie exchange, the
// bytes waiting to go out, the bytes read and not yet handled, and the
// names the client gave its own sender and type ids. Used only by
// VRPNConnection, under its owner's lock.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class VRPNEndpoint {
public:
    enum class State {
        Connecting,  // our connect back to a client is under way
        Cookie,      // our cookie is queued; waiting for the client's
        Connected,   // cookies exchanged: messages flow
    };

    // Takes the socket (non-blocking); `peer` is the client's address and
    // port (for a connect back, the port the client asked us to call).
    VRPNEndpoint(int socket, const sockaddr_in& peer, State state);
    ~VRPNEndpoint();
    VRPNEndpoint(const VRPNEndpoint&) = delete;
    VRPNEndpoint& operator=(const VRPNEndpoint&) = delete;

    int Socket() const { return m_socket; }
    State GetState() const { return m_state; }
    void SetState(State state) { m_state = state; }
    const sockaddr_in& Peer() const { return m_peer; }
    // When the socket was made; a client that has not finished the cookie
    // exchange some seconds later is let go.
    std::chrono::steady_clock::time_point Created() const { return m_created; }
    // A client that could not take a message (it left too much unread): it
    // is dropped at the next round rather than sent a gappy stream.
    void MarkBroken() { m_broken = true; }
    bool IsBroken() const { return m_broken; }
    // The client's machine, as its address in dotted text.
    const std::string& Name() const { return m_name; }

    // Queues bytes; false (nothing queued) when the client has left more
    // than kMaxPending bytes unread, so a stalled client cannot grow it.
    bool Queue(const std::uint8_t* data, std::size_t size);
    // Where messages for this client are built in place.
    std::vector<std::uint8_t>& Outgoing() { return m_out; }
    bool HasPending() const { return m_sent < m_out.size(); }
    // Sends what the socket takes now; false when the socket failed.
    bool Flush();
    // Reads what has arrived; false when the client closed or the socket
    // failed.
    bool Receive();

    // The unhandled bytes read so far, and how many of them were handled.
    const std::uint8_t* Unread() const { return m_in.data() + m_read; }
    std::size_t UnreadSize() const { return m_in.size() - m_read; }
    void Consume(std::size_t size) { m_read += size; }

    // The client's own ids (from its descriptions) and their names; the
    // tables are capped so that a client cannot fill the memory.
    bool NameSender(std::int32_t id, const std::string& name);
    bool NameType(std::int32_t id, const std::string& name);
    const std::string* SenderName(std::int32_t id) const;
    const std::string* TypeName(std::int32_t id) const;

    static constexpr std::size_t kMaxPending = 1 << 20;
    static constexpr std::size_t kMaxNames = 1024;

private:
    int m_socket;
    sockaddr_in m_peer;
    State m_state;
    std::chrono::steady_clock::time_point m_created = std::chrono::steady_clock::now();
    bool m_broken = false;
    std::string m_name;
    std::vector<std::uint8_t> m_out;
    std::size_t m_sent = 0;
    std::vector<std::uint8_t> m_in;
    std::size_t m_read = 0;
    std::unordered_map<std::int32_t, std::string> m_senders;
    std::unordered_map<std::int32_t, std::string> m_types;
};
