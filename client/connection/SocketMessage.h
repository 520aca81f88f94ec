#pragma once
// One framed message of the client's sockets. On the wire it is a 4-byte
// big-endian payload length, then the type byte, then the payload (see
// SocketBase::SendMessage).

#include <cstdint>

// The largest payload length a receive accepts. The length comes from the
// peer; anything beyond this (or negative) is refused rather than allocated.
constexpr int32_t kMaxSocketMessageLength = 64 * 1024 * 1024;

struct SocketMessage {
    int32_t length = 0;          // payload bytes, the type byte not counted
    uint8_t type = 0;            // chosen by the user of the sockets
    uint8_t* payload = nullptr;  // `length` bytes, null when length is 0
    bool ownsPayload = false;    // true in every received message

    SocketMessage() = default;
    SocketMessage(int32_t len, uint8_t messageType, uint8_t* bytes, bool owns)
        : length(len), type(messageType), payload(bytes), ownsPayload(owns) {}
    ~SocketMessage() {
        if (ownsPayload) {
            delete[] payload;
        }
    }

    // A message may own its payload, so it is neither copied nor moved.
    SocketMessage(const SocketMessage&) = delete;
    SocketMessage& operator=(const SocketMessage&) = delete;
};
