/*
 * Makes, accepts and uses TCP connections with bounded waits. Connect, Listen and Accept work on a
 * local descriptor and pass it to ReplaceDescriptor only on success, so a failed call leaves the
 * socket holding what it held before. Read and ReadMessageBody each fix one deadline and leave the
 * waiting and receiving to ReceiveAll. Write and ReceiveAll leave the cause of a failed transfer
 * in m_lastError, which a successful Connect sets back to 0.
 */
#include "connection/TcpSocket.h"
#include "connection/SocketIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// With the two-second limit on each attempt, 20 attempts at a host that never answers take about
// 40 seconds.
constexpr int kConnectAttempts = 20;
constexpr int kConnectTimeoutSeconds = 2;
constexpr int kReadWaitSeconds = 2;
// A message's buffer starts at this size and grows with what arrives.
constexpr size_t kFirstBodyChunk = 64 * 1024;
// Calls of recv for one receive when signals keep interrupting it.
constexpr int kReceiveCalls = 6;
constexpr int kBindAttempts = 502;
constexpr int kListenBacklog = 10;
constexpr int kAcceptWaitCalls = 6;
constexpr size_t kHostNameLength = 64;

// Port 0 is refused because nothing can be connected to it; Listen has its own check, which lets 0
// through.
bool ValidPort(int port) {
    return port > 0 && port <= 65535;
}


// The result of setsockopt is not looked at, so a refused option does not fail the connection.
void SetFlag(int descriptor, int level, int option) {
    const int on = 1;
    setsockopt(descriptor, level, option, &on, sizeof(on));
}

// Waits until the descriptor is ready for `events`, at most `timeoutMillis`
// (negative: without limit), going on after interruptions for a bounded
// number of calls. The result of the last poll call.
int WaitFor(int descriptor, short events, int timeoutMillis, int calls) {
    int result = -1;
    for (int call = 0; call < calls; ++call) {
        pollfd entry{};
        entry.fd = descriptor;
        entry.events = events;
        // Each call gets the full timeoutMillis again, so `calls` also bounds how far signals can
        // stretch the wait. With `calls` at 1 a signal ends it with -1.
        result = poll(&entry, 1, timeoutMillis);
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
    return result;
}

}  // namespace

bool TcpSocket::Connect(const std::string& host, int port, const std::atomic<bool>* cancel) {
    std::string name = host;
    if (name.empty()) {
        // An empty host means this machine. The zeroed buffer is one byte longer than the size
        // given to gethostname, so the name stays terminated even when it is cut.
        char own[kHostNameLength + 1] = {};
        if (gethostname(own, kHostNameLength) != 0) {
            return false;
        }
        name = own;
    }
    in_addr resolved{};
    if (!ResolveIpv4(name, SOCK_STREAM, resolved)) {
        std::fprintf(stderr, "Cannot get host-by-name %s\n", name.c_str());
        return false;
    }
    if (!ValidPort(port)) {
        std::fprintf(stderr, "Invalid TCP port %d\n", port);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = resolved;
    address.sin_port = htons(static_cast<uint16_t>(port));
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        const int descriptor = ConnectOnce(address, kConnectTimeoutSeconds);
        if (descriptor == -2) {
            return false;  // no socket can be made: trying again will not help
        }
        if (descriptor >= 0) {
            SetFlag(descriptor, SOL_SOCKET, SO_REUSEADDR);
            // SendMessage writes the length and the body separately; without TCP_NODELAY the
            // second small write could be held back until the first is acknowledged.
            SetFlag(descriptor, IPPROTO_TCP, TCP_NODELAY);
            ReplaceDescriptor(descriptor);
            m_lastError = 0;
            return true;
        }
        usleep(1);
        // The flag is read only after a failed attempt: one attempt is made even if it is already
        // set, and a connection that succeeds meanwhile is kept.
        if (cancel != nullptr && cancel->load()) {
            break;
        }
    }
    return false;
}

// Returns a connected descriptor in blocking mode, -2 when no socket could be made, or -1 when
// this attempt failed and another may succeed. Every failure path after socket() closes the
// descriptor.
int TcpSocket::ConnectOnce(const sockaddr_in& address, int timeoutSeconds) {
    const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) {
        std::perror("Can't open socket");
        return -2;
    }
    const int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0) {
        std::perror("fcntl1");
        close(descriptor);
        return -1;
    }
    // Non-blocking mode lets connect return at once, so that the poll below sets the time limit
    // instead of the system's much longer one.
    if (fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        std::perror("fcntl2");
        close(descriptor);
        return -1;
    }
    const int connected =
        connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Saved here because the fcntl that follows may overwrite errno.
    const int connectError = errno;
    // The handshake goes on in the kernel after the mode is restored; only the connect call itself
    // had to be non-blocking.
    if (fcntl(descriptor, F_SETFL, flags) < 0) {
        std::perror("fcntl3");
        close(descriptor);
        return -1;
    }
    if (connected < 0 && connectError != EINPROGRESS) {
        errno = connectError;
        std::perror("connect");
        close(descriptor);
        return -1;
    }
    const int ready = WaitFor(descriptor, POLLOUT, timeoutSeconds * 1000, 1);
    if (ready <= 0) {
        if (ready < 0) {
            std::perror("select");
        }
        close(descriptor);
        errno = ready == 0 ? ETIMEDOUT : errno;
        return -1;
    }
    // A socket turns writable when its connect fails as well as when it succeeds; only SO_ERROR
    // tells which, with 0 for success.
    int pending = 0;
    socklen_t size = sizeof(pending);
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pending, &size) < 0) {
        std::perror("getsockopt");
        close(descriptor);
        return -1;
    }
    if (pending != 0) {
        close(descriptor);
        // Set after close, which may change errno itself.
        errno = pending;
        return -1;
    }
    return descriptor;
}

bool TcpSocket::Listen(int port) {
    // Port 0 is accepted here: bind then lets the system choose a free port.
    if (port < 0 || port > 65535) {
        return false;
    }
    const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) {
        std::perror("opening stream socket");
        return false;
    }
    // Must come before bind, where it lets a restarted server take its port while old connections
    // linger in TIME_WAIT.
    SetFlag(descriptor, SOL_SOCKET, SO_REUSEADDR);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool bound = false;
    // Each pause asks for only one microsecond, so the 502 tries bridge a brief conflict, not a
    // port that stays in use.
    for (int attempt = 0; attempt < kBindAttempts && !bound; ++attempt) {
        bound = bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        if (!bound) {
            usleep(1);
        }
    }
    if (!bound) {
        std::fprintf(stderr, "cannot bind server to well known port=%d\n", port);
        std::fprintf(stderr, "perhaps there is already a server running ");
        std::fprintf(stderr, "on that port ?");
        close(descriptor);
        return false;
    }
    // On Linux an accepted socket inherits this option from its listener; Accept does not set it
    // itself.
    SetFlag(descriptor, IPPROTO_TCP, TCP_NODELAY);
    if (listen(descriptor, kListenBacklog) != 0) {
        close(descriptor);
        return false;
    }
    ReplaceDescriptor(descriptor);
    return true;
}

bool TcpSocket::Accept(const TcpSocket& listener, const timeval* timeout) {
    if (!listener.IsOpen()) {
        return false;
    }
    int millis = -1;
    if (timeout != nullptr) {
        // Computed in long long, then clamped to what poll takes: 1 s and 500000 µs give 1500, a
        // negative time gives 0, and anything under a millisecond becomes 0, a mere look. A null
        // timeout keeps -1, no limit.
        const long long wanted =
            static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
        millis = wanted < 0 ? 0 : (wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted));
    }
    if (WaitFor(listener.Descriptor(), POLLIN, millis, kAcceptWaitCalls) <= 0) {
        return false;
    }
    const int descriptor = accept(listener.Descriptor(), nullptr, nullptr);
    if (descriptor < 0) {
        return false;
    }
    // The connection goes into this socket, closing one it held; the listener keeps its own
    // descriptor and can accept again.
    ReplaceDescriptor(descriptor);
    return true;
}

int TcpSocket::Write(const void* bytes, int count) {
    if (m_descriptor == -1 || bytes == nullptr || count <= 0) {
        return 0;
    }
    const auto* next = static_cast<const char*>(bytes);
    int left = count;
    // send may take only part: if 6 of 10 bytes go out, the next round starts at the seventh with
    // 4 left. After a failure some bytes may already be on their way.
    while (left > 0) {
        // MSG_NOSIGNAL: a vanished peer gives EPIPE here instead of a signal
        // that would end the process.
        const ssize_t sent = send(m_descriptor, next, static_cast<size_t>(left), MSG_NOSIGNAL);
        // An interrupted send has taken nothing, so the same bytes are offered again.
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            m_lastError = sent < 0 ? errno : EPIPE;
            return 0;
        }
        next += sent;
        left -= static_cast<int>(sent);
    }
    return count;
}

int TcpSocket::Read(void* buffer, int count) {
    if (m_descriptor == -1 || buffer == nullptr || count <= 0) {
        return 0;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kReadWaitSeconds);
    return ReceiveAll(static_cast<char*>(buffer), count, deadline) ? count : 0;
}

bool TcpSocket::ReadMessageBody(std::vector<uint8_t>& body, size_t count) {
    if (m_descriptor == -1) {
        return false;
    }
    // The length comes from the peer: the buffer grows with the bytes that
    // have arrived (at most doubling), never to the announced size at once,
    // and the whole body must be in before one deadline.
    const Clock::time_point deadline = Clock::now() + m_messageReadLimit;
    body.clear();
    while (body.size() < count) {
        const size_t have = body.size();
        // A count of 200000 is read in steps of 65536, 65536 and 68928: the first chunk, a
        // doubling, then the rest.
        const size_t step = std::min(count - have, std::max(kFirstBodyChunk, have));
        body.resize(have + step);
        if (!ReceiveAll(reinterpret_cast<char*>(body.data() + have), static_cast<int>(step),
                        deadline)) {
            return false;
        }
    }
    return true;
}

bool TcpSocket::ReceiveAll(char* buffer, int count, Clock::time_point deadline) {
    int received = 0;
    while (received < count) {
        // One deadline for the whole count: a peer that trickles bytes
        // cannot keep the read going by sending one now and then.
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        const long micros = left.count() > 0 ? static_cast<long>(left.count()) : 0;
        // Splits the time left into whole seconds and the remainder: 1500000 µs become 1 s and
        // 500000 µs.
        const timeval wait{micros / 1000000, micros % 1000000};
        if (micros == 0 || !WaitReadable(&wait)) {
            m_lastError = ETIMEDOUT;
            return false;
        }
        ssize_t got = -1;
        for (int call = 0; call < kReceiveCalls; ++call) {
            // Asks for all that is missing but takes what has arrived; the outer loop waits again
            // for the rest.
            got = recv(m_descriptor, buffer + received, static_cast<size_t>(count - received), 0);
            if (got >= 0 || errno != EINTR) {
                break;
            }
        }
        if (got <= 0) {
            // A result of 0 means the peer closed its side before the count was complete; errno
            // says nothing then, so ECONNRESET is recorded.
            m_lastError = got < 0 ? errno : ECONNRESET;
            return false;
        }
        received += static_cast<int>(got);
    }
    return true;
}
