#pragma once
// The event-stream bookkeeping that every request of one REST server
// shares: the limit on open streams, the number of open data and image
// streams, and one "active" flag per kind that the close operations clear to
// end every running stream of that kind.
//
// Opening a stream checks the limits and counts the new stream in one step
// under the state's lock, so streams opened at the same moment never exceed
// the limits. The flags are atomics: the stream loops read them once per
// pass without the lock.
//
// The connections of the open streams are known here too, so a close also
// reaches a stream whose write waits for a client that takes nothing: its
// sending side is shut, and the write fails at once.
//
// Lock order: the state's lock is a leaf; nothing else is locked while it is
// held and no tracker call is made under it. Socket shutdowns are made
// under it, so a connection that has been removed is never touched again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include <Poco/Net/StreamSocket.h>

namespace Norvek {

class RestStreamState {
public:
    // At most this many image streams are open at once, whatever the limit.
    static constexpr int kMaxImageStreams = 2;

    enum class OpenResult {
        Opened,        // counted; the caller must call the matching Ended
        TooMany,       // a limit is reached; nothing changed
        StillClosing,  // streams of that kind did not end in time; nothing changed
    };

    RestStreamState() = default;
    RestStreamState(const RestStreamState&) = delete;
    RestStreamState& operator=(const RestStreamState&) = delete;

    // The number of streams (data and image together) that may be open.
    void SetMaxStreamCount(int count);
    int MaxStreamCount() const;

    // Counts a new data stream unless the limit is reached. While a close is
    // still ending data streams, waits up to `closingWait` for them first.
    // Sets the data flag.
    OpenResult OpenDataStream(std::chrono::milliseconds closingWait);
    // Counts a new image stream unless the limit or the image limit is
    // reached. While a close is still ending image streams, waits up to
    // `closingWait` for them first. Sets the image flag.
    OpenResult OpenImageStream(std::chrono::milliseconds closingWait);
    void DataStreamEnded();
    void ImageStreamEnded();

    // The connection of an open stream, until RemoveConnection; it must be
    // removed before the socket is closed.
    using ConnectionId = std::uint64_t;
    ConnectionId AddConnection(bool image, const Poco::Net::StreamSocket& socket);
    void RemoveConnection(ConnectionId id);

    // End every running stream of that kind: at its next pass, or at once
    // when it is waiting in a write.
    void CloseDataStreams();
    void CloseImageStreams();

    bool DataStreamsActive() const { return m_dataActive.load(); }
    bool ImageStreamsActive() const { return m_imageActive.load(); }
    int DataStreamCount() const;
    int ImageStreamCount() const;

    // How long an image stream waits for a new camera image before it ends.
    void SetImageWaitTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds ImageWaitTimeout() const;

    // The write bound: how long a client may acknowledge nothing of what
    // the server has written to it (5 s unless set). Then the write fails
    // and its connection ends, whether it carries plain answers or an
    // event stream (RestServerSession). Applies to the connections served
    // afterwards.
    void SetWriteTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds WriteTimeout() const;
    // The send buffer of a served connection in bytes; 0 (the default)
    // leaves the system's own, which grows with the connection's pace.
    void SetSendBufferSize(int bytes);
    int SendBufferSize() const;

private:
    struct Connection {
        bool image;
        Poco::Net::StreamSocket socket;
    };

    bool LimitReached() const;         // m_mutex held
    void ShutDownSending(bool image);  // m_mutex held

    mutable std::mutex m_mutex;
    // Signalled whenever a stream ends or a flag is set.
    std::condition_variable m_changed;
    int m_maxStreamCount = 0;
    int m_dataCount = 0;
    int m_imageCount = 0;
    std::map<ConnectionId, Connection> m_connections;  // guarded by m_mutex
    ConnectionId m_nextConnection = 1;                 // guarded by m_mutex
    std::atomic<bool> m_dataActive{false};
    std::atomic<bool> m_imageActive{false};
    std::atomic<long long> m_imageWaitMs{3000};
    std::atomic<long long> m_writeTimeoutMs{5000};
    std::atomic<int> m_sendBufferBytes{0};
};

}  // namespace Norvek
