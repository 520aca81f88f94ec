/*
 * Receives messages that arrive as two datagrams, a 4-byte length and then a type byte with the
 * payload, and sends to one stored address. ReceiveMessage and PollMessage share one loop, which
 * remembers between calls an announced length or a 4-byte datagram whose meaning is still open.
 * The difficulty is that the body of a 3-byte message is also 4 bytes long, so the size of the
 * following datagram has to settle which it was. Opening or connecting anew drops that remembered
 * state, as it belongs to the old socket.
 */
#include "connection/UdpSocket.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection/SocketIo.h"

namespace {

// Larger than any IPv4 UDP payload, so a received datagram is not cut.
constexpr size_t kMaxDatagram = 65536;
constexpr long kLengthDatagram = 4;

// The largest payload a message datagram can carry: an IPv4 UDP datagram
// holds at most 65,507 bytes, one of which is the type.
constexpr long kMaxDatagramPayload = 65507 - 1;

// The message of one type-and-payload datagram.
std::unique_ptr<SocketMessage> MessageFrom(const uint8_t* bytes, long size) {
    // The first byte is the type, so size must be at least 1; ReceiveFramed drops empty datagrams
    // before calling this.
    const auto length = static_cast<int32_t>(size - 1);
    auto message = std::make_unique<SocketMessage>(length, bytes[0], nullptr, true);
    if (length > 0) {
        message->payload = new uint8_t[static_cast<size_t>(length)];
        std::memcpy(message->payload, bytes + 1, static_cast<size_t>(length));
    }
    return message;
}

bool ValidPort(int port) {
    if (port >= 0 && port <= 65535) {
        return true;
    }
    std::fprintf(stderr, "Invalid UDP port %d\n", port);
    return false;
}

}  // namespace

UdpSocket::UdpSocket() : m_address{} {
    m_address.sin_family = AF_INET;
}

bool UdpSocket::Open(int port) {
    if (!ValidPort(port)) {
        return false;
    }
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        std::perror("Cannot open UDP socket");
        return false;
    }
    ReplaceDescriptor(descriptor);
    ForgetPending();
    std::memset(&m_address, 0, sizeof(m_address));
    m_address.sin_family = AF_INET;
    m_address.sin_addr.s_addr = htonl(INADDR_ANY);
    m_address.sin_port = htons(static_cast<uint16_t>(port));
    const int reuse = 1;
    // Has to precede bind, which is where address reuse takes effect.
    setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (bind(m_descriptor, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) < 0) {
        std::perror("Cannot bind to UDP socket");
        return false;
    }
    return true;
}

bool UdpSocket::Connect(const std::string& host, int port) {
    if (!ValidPort(port)) {
        return false;
    }
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        std::perror("Cannot connect to UDP socket");
        return false;
    }
    in_addr resolved{};
    if (!ResolveIpv4(host, SOCK_DGRAM, resolved)) {
        std::fprintf(stderr, "Cannot get host-by-name %s\n", host.c_str());
        // The new descriptor is not stored in the object yet, so it must be closed here.
        close(descriptor);
        return false;
    }
    ReplaceDescriptor(descriptor);
    ForgetPending();
    std::memset(&m_address, 0, sizeof(m_address));
    m_address.sin_family = AF_INET;
    m_address.sin_addr = resolved;
    m_address.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

int UdpSocket::Write(const void* bytes, int count) {
    return SendAllTo(m_descriptor, m_address, bytes, count);
}

// Bypasses the framing state: a length or body datagram taken here is not seen by ReceiveFramed.
int UdpSocket::Read(void* buffer, int count) {
    return ReadDatagram(m_descriptor, m_address, buffer, count);
}

std::unique_ptr<SocketMessage> UdpSocket::ReceiveMessage() {
    return ReceiveFramed(true);
}

std::unique_ptr<SocketMessage> UdpSocket::PollMessage() {
    return ReceiveFramed(false);
}

std::unique_ptr<SocketMessage> UdpSocket::ReceiveFramed(bool block) {
    if (m_descriptor == -1) {
        return nullptr;
    }
    std::array<uint8_t, kMaxDatagram> buffer;
    for (;;) {
        // A held datagram is settled before anything else is received, because the decision needs
        // the next datagram still in the queue.
        if (m_holding) {
            bool undecided = false;
            std::unique_ptr<SocketMessage> message = ResolveHeld(block, undecided);
            if (message != nullptr || undecided) {
                return message;
            }
            continue;  // it was a length: its body comes next
        }
        if (m_announced >= 0) {
            // A body is awaited for a bounded time only, and a poll waits
            // for nothing.
            const Clock::time_point until = m_announcedAt + kBodyWait;
            // For a poll the deadline is the present moment, so this only checks the queue.
            if (!WaitUntil(block ? until : Clock::now())) {
                if (Clock::now() < until) {
                    return nullptr;  // a poll: the body may still come
                }
                ForgetPending();  // the body is lost
                // A poll goes on if a datagram has arrived since the check above; with the
                // announcement forgotten, it is judged as the start of a message.
                if (block || !WaitUntil(Clock::now())) {
                    return nullptr;
                }
            }
        } else if (!block && !WaitUntil(Clock::now())) {
            return nullptr;
        }
        // With block set and no length announced, nothing has waited before this point, so the
        // wait for a first datagram happens here.
        const long size = ReceiveFrom(m_descriptor, m_address, buffer.data(), buffer.size());
        if (size <= 0) {
            // A failed receive, or an empty datagram, which carries no type.
            ForgetPending();
            return nullptr;
        }
        // The extra byte is the type: an announced length of 3 expects a datagram of 4 bytes.
        const bool bodySized = m_announced >= 0 && size == m_announced + 1;
        if (size == kLengthDatagram) {
            const long announces = static_cast<long>(GetBigEndian32(buffer.data()));
            // Only an announced length of 3 makes a 4-byte datagram body-sized. If its value
            // exceeds what a datagram can carry, it cannot be a usable length and is taken as the
            // body at once; so is a value of 3.
            if (bodySized && announces != kLengthDatagram - 1 && announces <= kMaxDatagramPayload) {
                // The body of a 3-byte message, or the length of the next
                // message when that body was lost: the next datagram tells.
                std::memcpy(m_held, buffer.data(), sizeof(m_held));
                m_holding = true;
                m_announced = -1;
                // The same time field now counts from the held datagram, giving the one after it a
                // full kBodyWait to arrive.
                m_announcedAt = Clock::now();
                continue;
            }
            // After any other announcement four bytes are a new length, which replaces the old one
            // whose body never came.
            if (!bodySized) {
                m_announced = announces;
                m_announcedAt = Clock::now();
                continue;
            }
        }
        // What remains is a message, whether or not a length came before it.
        ForgetPending();
        return MessageFrom(buffer.data(), size);
    }
}

std::unique_ptr<SocketMessage> UdpSocket::ResolveHeld(bool block, bool& undecided) {
    undecided = false;
    const long announces = static_cast<long>(GetBigEndian32(m_held));
    const Clock::time_point until = m_announcedAt + kBodyWait;
    if (WaitUntil(block ? until : Clock::now())) {
        // Held bytes 0, 0, 0, 10 are a length if 11 bytes come next; otherwise they are type 0
        // with payload 0, 0, 10. Peeking leaves the next datagram queued for the loop to receive
        // either way.
        if (PeekSize() == announces + 1) {
            m_holding = false;
            m_announced = announces;
            m_announcedAt = Clock::now();
            return nullptr;
        }
    } else if (!block && Clock::now() < until) {
        // Tells the caller to return null and keep the datagram held; a null without this flag
        // means it was a length and the loop goes on.
        undecided = true;
        return nullptr;
    }
    ForgetPending();
    return MessageFrom(m_held, kLengthDatagram);
}

bool UdpSocket::WaitUntil(Clock::time_point deadline) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // A deadline already past becomes a zero wait, since a negative time-out is not valid.
    const long micros = left.count() > 0 ? static_cast<long>(left.count()) : 0;
    const timeval wait{micros / 1000000, micros % 1000000};
    return WaitReadable(&wait);
}

long UdpSocket::PeekSize() const {
    uint8_t first = 0;
    // MSG_TRUNC makes recv report the datagram's real size.
    const ssize_t size = recv(m_descriptor, &first, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    return size < 0 ? -1 : static_cast<long>(size);
}

void UdpSocket::ForgetPending() {
    // The held bytes and the time stamp can stay, as they are read only while one of these two
    // marks is set.
    m_announced = -1;
    m_holding = false;
}

std::string UdpSocket::AddressText() const {
    return DottedAddress(ntohl(m_address.sin_addr.s_addr));
}
