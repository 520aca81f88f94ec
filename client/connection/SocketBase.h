#pragma once
// The base of the client's socket classes: one descriptor, the framed
// message on top of the subclass's Read and Write, and a readability wait.
//
// Destroying a socket does not close its descriptor: owners call Close. A
// socket is used by one thread at a time; it holds no lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <sys/time.h>

#include "connection/SocketMessage.h"

class SocketBase {
public:
    SocketBase() = default;
    virtual ~SocketBase() = default;
    // A socket is a plain handle: a copy holds the same descriptor, and
    // whoever closes it closes it for both.
    SocketBase(const SocketBase&) = default;
    SocketBase& operator=(const SocketBase&) = default;

    // Reads one framed message: the 4-byte big-endian length, then the type
    // byte and the payload through ReadMessageBody. Null when the socket is
    // closed, a read fails, or the length is negative or above
    // kMaxSocketMessageLength.
    virtual std::unique_ptr<SocketMessage> ReceiveMessage();

    // Reads exactly `count` bytes; returns count, or 0 on failure.
    virtual int Read(void* buffer, int count) = 0;

    // Writes `count` bytes; returns count, or 0 on failure.
    virtual int Write(const void* bytes, int count) = 0;

    // Writes the framed message: the length in one Write, then type and
    // payload in a second one (two datagrams on a datagram socket). False
    // when the socket is closed, the message is malformed (negative length,
    // or a length without payload) or a Write fails.
    bool SendMessage(const SocketMessage& message);

    // True when the descriptor becomes readable (data, end of stream or an
    // error, so that a read will not block) within `timeout`; a null timeout
    // waits without limit. Uses poll, so any descriptor number works. A wait
    // interrupted by a signal goes on with what remains of the time-out, at
    // most 5 calls in all.
    bool WaitReadable(const timeval* timeout) const;

    // Closes the descriptor when open and returns the result of close;
    // returns -1 when already closed.
    int Close();

    bool IsOpen() const { return m_descriptor != -1; }
    int Descriptor() const { return m_descriptor; }

protected:
    // Reads the `count` bytes of a message's type and payload into `body`.
    // This base reads them with one Read, as a datagram socket must; the
    // TCP socket reads them as they arrive, within a time limit.
    virtual bool ReadMessageBody(std::vector<uint8_t>& body, size_t count);

    // Stores a freshly made descriptor, closing the one held before so that
    // reopening a socket does not leak it.
    void ReplaceDescriptor(int descriptor);

    int m_descriptor = -1;
};
