#include "connection/SocketBase.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "connection/SocketIo.h"

namespace {

// Calls of poll for one wait when signals keep interrupting it.
constexpr int kMaxWaitCalls = 5;
// A longer time-out is taken as this long, which keeps the deadline
// arithmetic far from overflowing.
constexpr long kMaxWaitSeconds = 365L * 24 * 3600;

using Clock = std::chrono::steady_clock;

Clock::duration WaitLength(const timeval& timeout) {
    if (timeout.tv_sec < 0 || (timeout.tv_sec == 0 && timeout.tv_usec <= 0)) {
        return Clock::duration::zero();
    }
    const long seconds = timeout.tv_sec < kMaxWaitSeconds ? timeout.tv_sec : kMaxWaitSeconds;
    const auto length = std::chrono::seconds(seconds) + std::chrono::microseconds(timeout.tv_usec);
    return length < Clock::duration::zero() ? Clock::duration::zero()
                                            : std::chrono::duration_cast<Clock::duration>(length);
}

timespec Remaining(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left < Clock::duration::zero()) {
        left = Clock::duration::zero();
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds.count());
    result.tv_nsec = static_cast<long>(nanos.count());
    return result;
}

}  // namespace

std::unique_ptr<SocketMessage> SocketBase::ReceiveMessage() {
    if (m_descriptor == -1) {
        return nullptr;
    }
    uint8_t header[4];
    if (Read(header, sizeof(header)) != static_cast<int>(sizeof(header))) {
        return nullptr;
    }
    // The length comes from the peer: a negative value (as int32) or one
    // beyond the bound is refused before anything is allocated.
    const uint32_t length = GetBigEndian32(header);
    if (length > static_cast<uint32_t>(kMaxSocketMessageLength)) {
        return nullptr;
    }
    std::vector<uint8_t> body;
    if (!ReadMessageBody(body, static_cast<size_t>(length) + 1)) {
        return nullptr;
    }
    auto message =
        std::make_unique<SocketMessage>(static_cast<int32_t>(length), body[0], nullptr, true);
    if (length > 0) {
        message->payload = new uint8_t[length];
        std::memcpy(message->payload, body.data() + 1, length);
    }
    return message;
}

bool SocketBase::ReadMessageBody(std::vector<uint8_t>& body, size_t count) {
    body.resize(count);
    return Read(body.data(), static_cast<int>(count)) == static_cast<int>(count);
}

bool SocketBase::SendMessage(const SocketMessage& message) {
    if (m_descriptor == -1) {
        return false;
    }
    if (message.length < 0 || message.length > kMaxSocketMessageLength ||
        (message.length > 0 && message.payload == nullptr)) {
        return false;
    }
    uint8_t header[4];
    PutBigEndian32(static_cast<uint32_t>(message.length), header);
    if (Write(header, sizeof(header)) != static_cast<int>(sizeof(header))) {
        return false;
    }
    std::vector<uint8_t> body(static_cast<size_t>(message.length) + 1);
    body[0] = message.type;
    if (message.length > 0) {
        std::memcpy(body.data() + 1, message.payload, static_cast<size_t>(message.length));
    }
    return Write(body.data(), static_cast<int>(body.size())) == static_cast<int>(body.size());
}

bool SocketBase::WaitReadable(const timeval* timeout) const {
    if (m_descriptor == -1) {
        return false;
    }
    // The deadline is fixed once, so a wait that a signal interrupts goes on
    // with the time that is left rather than a used-up or restarted one.
    const Clock::time_point deadline =
        timeout != nullptr ? Clock::now() + WaitLength(*timeout) : Clock::time_point::max();
    for (int call = 0; call < kMaxWaitCalls; ++call) {
        pollfd entry{};
        entry.fd = m_descriptor;
        entry.events = POLLIN;
        timespec left{};
        if (timeout != nullptr) {
            left = Remaining(deadline);
        }
        const int result = ppoll(&entry, 1, timeout != nullptr ? &left : nullptr, nullptr);
        if (result > 0) {
            // End of stream and errors count as readable, as with select:
            // a read then returns at once instead of blocking.
            return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        }
        if (result == 0 || errno != EINTR) {
            return false;
        }
    }
    return false;
}

int SocketBase::Close() {
    if (m_descriptor == -1) {
        return -1;
    }
    const int result = close(m_descriptor);
    m_descriptor = -1;
    return result;
}

void SocketBase::ReplaceDescriptor(int descriptor) {
    if (m_descriptor != -1 && m_descriptor != descriptor) {
        close(m_descriptor);
    }
    m_descriptor = descriptor;
}
