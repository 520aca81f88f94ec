#include "remote/rest/RestServerSession.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPBufferAllocator.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocketImpl.h>

namespace Norvek {

namespace {

// How often a write that waits for room looks at the client's progress.
constexpr std::chrono::milliseconds kWriteSlice{100};

// Stands in for the connection's socket while the session replays bytes:
// reading gives those bytes and then the end; the addresses are the
// connection's, taken when the replay begins. The stand-in keeps no
// reference to the connection's socket: the socket's last reference may go
// on another thread (the one that handed the connection over), and its
// reference count is kept in the network library.
class ReplaySocketImpl : public Poco::Net::StreamSocketImpl {
public:
    ReplaySocketImpl(std::string bytes, Poco::Net::SocketAddress local,
                     Poco::Net::SocketAddress peer)
        : m_bytes(std::move(bytes)), m_local(std::move(local)), m_peer(std::move(peer)) {}

    using StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int /*flags*/) override {
        const std::size_t n =
            std::min(static_cast<std::size_t>(std::max(length, 0)), m_bytes.size() - m_given);
        std::memcpy(buffer, m_bytes.data() + m_given, n);
        m_given += n;
        return static_cast<int>(n);
    }
    // No descriptor: there is nothing to wait for.
    void setReceiveTimeout(const Poco::Timespan& /*timeout*/) override {}
    void setSendTimeout(const Poco::Timespan& /*timeout*/) override {}
    Poco::Timespan getReceiveTimeout() override { return {}; }
    Poco::Timespan getSendTimeout() override { return {}; }
    Poco::Net::SocketAddress address() override { return m_local; }
    Poco::Net::SocketAddress peerAddress() override { return m_peer; }

    // The bytes not given out yet.
    std::string Rest() const { return m_bytes.substr(m_given); }

private:
    std::string m_bytes;
    std::size_t m_given = 0;
    Poco::Net::SocketAddress m_local;
    Poco::Net::SocketAddress m_peer;
};

std::string Drain(Poco::Net::HTTPSession& session) {
    Poco::Buffer<char> buffered(0);
    session.drainBuffer(buffered);
    return std::string(buffered.begin(), buffered.size());
}

}  // namespace

RestServerSession::RestServerSession(std::string bytes)
    : HTTPServerSession(Poco::Net::StreamSocket(new ReplaySocketImpl(std::move(bytes), {}, {})),
                        new Poco::Net::HTTPServerParams) {}

std::string RestServerSession::TakeBuffered() {
    return Drain(*this);
}

void RestServerSession::BeginReplay(const std::string& bytes) {
    m_connection = socket();
    m_local = serverAddress();
    m_peer = clientAddress();
    std::string all = bytes + Drain(*this);
    attachSocket(Poco::Net::StreamSocket(new ReplaySocketImpl(std::move(all), m_local, m_peer)));
}

void RestServerSession::SetWriteBound(std::chrono::milliseconds bound) {
    m_progress = std::make_unique<RestSendProgress>(socket().impl()->sockfd(), bound);
}

bool RestServerSession::ClientStalled() {
    return m_progress != nullptr && m_progress->Stalled();
}

int RestServerSession::write(const char* buffer, std::streamsize length) {
    if (m_writeFailed) throw Poco::IOException("An earlier write on the connection failed");
    try {
        if (m_progress == nullptr) return HTTPServerSession::write(buffer, length);
        return WriteWithinBound(buffer, length);
    } catch (const Poco::Exception& failure) {
        m_writeFailed = true;
        setException(failure);
        throw;
    } catch (...) {
        m_writeFailed = true;
        throw;
    }
}

int RestServerSession::WriteWithinBound(const char* buffer, std::streamsize length) {
    // Looked at before the bytes are added: when nothing waits yet, the
    // client's time starts now.
    if (m_progress->Stalled()) throw Poco::TimeoutException("The client takes nothing");
    // The connection's own socket, also while a replay stands in for it.
    const int descriptor = m_progress->Descriptor();
    std::streamsize sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(descriptor, buffer + sent, static_cast<std::size_t>(length - sent),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw Poco::Net::NetException(std::strerror(errno), errno);
        }
        // The connection is full: wait for room, a slice at a time, as long
        // as the client keeps taking bytes.
        if (m_progress->Stalled()) throw Poco::TimeoutException("The client takes nothing");
        pollfd room{descriptor, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(kWriteSlice.count()));
    }
    return static_cast<int>(sent);
}

bool RestServerSession::EndReplay() {
    const auto* replay = dynamic_cast<const ReplaySocketImpl*>(socket().impl());
    std::string unread = replay != nullptr ? Drain(*this) + replay->Rest() : std::string();
    bool restored = true;
    if (!unread.empty()) {
        // What the parser left is what was buffered after the head: less
        // than one buffer, which a single refill takes back in whole.
        restored = unread.size() < Poco::Net::HTTPBufferAllocator::BUFFER_SIZE;
        if (restored) {
            attachSocket(
                Poco::Net::StreamSocket(new ReplaySocketImpl(std::move(unread), m_local, m_peer)));
            peek();
        }
    }
    attachSocket(m_connection);
    return restored;
}

}  // namespace Norvek
