#pragma once
// A client connection's socket together with the bytes that the server has
// already read off it and not yet served: a request that arrived while the
// connection waited without a worker, or what a client sent after the
// request a worker has just answered. Reading gives those bytes first and
// then goes on with the connection, so an HTTP session on the socket reads
// them as if they had only now arrived.
//
// Not thread-safe: one thread at a time uses a connection; the waiting set
// hands it to a worker whole (RestPendingConnections), the giver holding the
// connection's hand-over lock until it has let go of the socket and the
// taker taking that lock before it uses it.

#include <mutex>
#include <string>
#include <string_view>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

namespace Norvek {

class RestHeldSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    // Takes over the descriptor `fd` of a connected socket.
    explicit RestHeldSocketImpl(poco_socket_t fd) : StreamSocketImpl(fd) {}

    // Puts `bytes` in front of what is still held.
    void Hold(std::string bytes);
    // Everything held, which is then read no more; its memory goes with it.
    std::string TakeHeld();
    bool Holds() const { return m_given < m_held.size(); }
    // The bytes held, not read yet (valid until the next read or Hold).
    std::string_view Held() const { return std::string_view(m_held).substr(m_given); }
    std::size_t HeldBytes() const { return m_held.size() - m_given; }

    using StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags) override;
    // Held bytes count as readable at once.
    bool poll(const Poco::Timespan& timeout, int mode) override;
    int available() override;

    std::mutex& HandOverLock() { return m_handOver; }

    // Whether the waiting set passed the connection on as a turn: it then
    // counts among the turns being served until its worker lets go of it.
    // Each hand-over makes a socket of its own, so the mark ends with it.
    void MarkTurn() { m_turn = true; }
    bool Turn() const { return m_turn; }

    // The memory of the request that the waiting set counts towards its
    // bound, from when it hands the connection over until the worker is
    // done with it; guarded by the waiting set's entry lock.
    void SetCounted(std::size_t bytes) { m_counted = bytes; }
    std::size_t Counted() const { return m_counted; }

private:
    std::mutex m_handOver;
    std::string m_held;
    std::size_t m_given = 0;
    bool m_turn = false;
    std::size_t m_counted = 0;
};

// The held socket behind `socket`, or null for a socket of another kind.
RestHeldSocketImpl* HeldSocketOf(const Poco::Net::StreamSocket& socket);

}  // namespace Norvek
