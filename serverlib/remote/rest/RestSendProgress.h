#pragma once
// Tells whether the client of a connection still takes what the server
// sends it. A client that stops reading shows only once its own receive
// buffer is full: from then on nothing more is acknowledged. A blocking
// write notices that much later, or not at all, because the system grows a
// connection's send buffer with its pace (to megabytes) and a write blocks
// only once that buffer is full too, and then waits afresh after every bit
// of room. So the connection's writes (RestServerSession) and its event
// stream ask the connection itself how much its client has acknowledged.
//
// Used by one thread at a time (the worker that serves the connection).

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Norvek {

class RestSendProgress {
public:
    using Clock = std::chrono::steady_clock;

    // `descriptor` is the connection's socket; `bound` is the time the
    // client may take nothing while bytes wait for it.
    RestSendProgress(int descriptor, Clock::duration bound);

    // True when bytes wait for the client and it has acknowledged none of
    // them for the bound. A descriptor that is no TCP connection is never
    // stalled.
    bool Stalled(Clock::time_point now = Clock::now());

    int Descriptor() const { return m_descriptor; }

    // The most bytes of answers that wait for a client's acknowledgement
    // when its next request is served: more only while the client takes
    // what was written (a reading client's are acknowledged at once on a
    // local network, and hold some of the last answer at most on a far one).
    static constexpr int kMaxQueuedAnswers = 16 * 1024;

    // Whether a write on `descriptor` would go out without waiting and the
    // client has taken all but kMaxQueuedAnswers of what was written, or the
    // connection has failed so that a write fails at once. A client that
    // leaves answers unread has no room once they reach the bound.
    static bool RoomToWrite(int descriptor);

    // The bytes acknowledged so far, from the `length` bytes of the
    // system's TCP_INFO answer at `info`; false when they do not reach that
    // count (a kernel older than 4.1, whose answer is shorter).
    static bool AckedFrom(const void* info, std::size_t length, std::uint64_t& acked);

private:
    int m_descriptor;
    Clock::duration m_bound;
    std::uint64_t m_acked = 0;
    Clock::time_point m_progress;
};

}  // namespace Norvek
