#include "remote/rest/RestSendProgress.h"

#include <cstddef>
#include <cstring>

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Norvek {

namespace {

// The bytes the client has acknowledged so far; false when the descriptor
// tells none (no TCP connection, or a kernel that does not count them).
bool AckedBytes(int descriptor, std::uint64_t& acked) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    return RestSendProgress::AckedFrom(&info, length, acked);
}

// The bytes written and not yet acknowledged by the client.
int QueuedBytes(int descriptor) {
    int queued = 0;
    if (ioctl(descriptor, SIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

}  // namespace

RestSendProgress::RestSendProgress(int descriptor, Clock::duration bound)
    : m_descriptor(descriptor), m_bound(bound), m_progress(Clock::now()) {
    AckedBytes(m_descriptor, m_acked);
}

bool RestSendProgress::Stalled(Clock::time_point now) {
    std::uint64_t acked = 0;
    if (!AckedBytes(m_descriptor, acked)) return false;
    // Nothing waiting, or something taken since the last look: the client
    // keeps up.
    if (acked != m_acked || QueuedBytes(m_descriptor) == 0) {
        m_acked = acked;
        m_progress = now;
        return false;
    }
    return now - m_progress >= m_bound;
}

bool RestSendProgress::AckedFrom(const void* info, std::size_t length, std::uint64_t& acked) {
    const std::size_t at = offsetof(tcp_info, tcpi_bytes_acked);
    if (length < at + sizeof acked) return false;
    std::memcpy(&acked, static_cast<const char*>(info) + at, sizeof acked);
    return true;
}

bool RestSendProgress::RoomToWrite(int descriptor) {
    pollfd look{descriptor, POLLOUT, 0};
    if (poll(&look, 1, 0) != 1) return false;
    if ((look.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    // The system grows a send buffer to megabytes: room in it alone would
    // let answers pile up for a client that reads none.
    return (look.revents & POLLOUT) != 0 && QueuedBytes(descriptor) <= kMaxQueuedAnswers;
}

}  // namespace Norvek
