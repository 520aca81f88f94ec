#pragma once
// A TCP stream socket over IPv4: connecting with retries and a time-out per
// attempt, sending everything, and receiving exactly a given count.
//
// Sends never raise SIGPIPE: a peer that has gone away makes Write fail,
// and LastError then tells EPIPE from other failures.

#include <atomic>
#include <chrono>
#include <string>

#include "connection/SocketBase.h"

class TcpSocket : public SocketBase {
public:
    // Connects to host:port. An empty host is this machine's own name. Up to
    // 20 attempts, each with a 2-second time-out; no further attempt once
    // `cancel` (may be null) is set. A socket held before is closed once the
    // new connection stands. False when the name does not resolve, the port
    // is not 1..65535, or no attempt connects.
    bool Connect(const std::string& host, int port, const std::atomic<bool>* cancel);

    // A listening socket on every local address: address reuse, up to 502
    // bind attempts 1 µs apart, no-delay and a backlog of 10.
    bool Listen(int port);

    // Waits for a connection on `listener` (without limit when `timeout` is
    // null) and takes it into this socket. False when none comes in time or
    // the accept fails.
    bool Accept(const TcpSocket& listener, const timeval* timeout);

    // Sends all bytes; count, or 0 on failure.
    int Write(const void* bytes, int count) override;

    // Receives exactly `count` bytes; count, or 0 when the peer closes the
    // connection first, a receive fails, or the bytes are not all in within
    // 2 seconds of the call.
    int Read(void* buffer, int count) override;

    // How long a framed message's type and payload may take to arrive
    // after its length, unless set otherwise.
    static constexpr std::chrono::milliseconds kDefaultMessageReadLimit{10000};
    void SetMessageReadLimit(std::chrono::milliseconds limit) { m_messageReadLimit = limit; }

    // The errno of the last failed Write or Read of this socket, 0 before
    // any failure.
    int LastError() const { return m_lastError; }

protected:
    // A message's type and payload: read into a buffer that grows as the
    // bytes arrive, all within the message read limit.
    bool ReadMessageBody(std::vector<uint8_t>& body, size_t count) override;

private:
    using Clock = std::chrono::steady_clock;

    // One non-blocking connect with the time-out; the connected descriptor,
    // or -1 after closing it.
    static int ConnectOnce(const struct sockaddr_in& address, int timeoutSeconds);
    // Receives into buffer until count bytes are in; false on failure or
    // when `deadline` passes first.
    bool ReceiveAll(char* buffer, int count, Clock::time_point deadline);

    int m_lastError = 0;
    std::chrono::milliseconds m_messageReadLimit{kDefaultMessageReadLimit};
};
