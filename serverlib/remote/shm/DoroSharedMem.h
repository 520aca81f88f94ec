#pragma once
// One side, client or server, of the shared-memory channel between a tracking
// server and a client on the same machine: a request segment (client to
// server), a reply segment (server to client) and a stream segment (frames,
// server to client). All waiting is polling, with 1 ms pauses (the client's
// stream reads: 100 us); time-outs are in seconds.

#include <chrono>
#include <memory>
#include <string>

#include "remote/shm/BinaryChunk.h"
#include "remote/shm/ChannelClaim.h"
#include "remote/shm/SharedMem.h"

class DoroSharedMem {
public:
    enum Type { CLIENT = 0, SERVER = 1 };

    static constexpr const char* kRequestSegmentName = "ZAVSHMEM_CMD1";
    static constexpr const char* kReplySegmentName = "ZAVSHMEM_CMD2";
    static constexpr const char* kStreamSegmentName = "ZAVSHMEM_DAT";
    static constexpr int kCommandSegmentSize = 524288;
    static constexpr int kStreamSegmentSize = 65536;
    // The pause between the attempts of a timed read or write.
    static constexpr std::chrono::microseconds kPollPause{1000};

    static constexpr int kMessageCommand = 1;
    static constexpr int kMessageStatus = 2;
    static constexpr int kMessageTrainerData = 4;
    static constexpr int kMessageTrackerData = 5;
    static constexpr int kMessageImageData = 6;
    static constexpr int kMessageBinaryChunk = 11;
    static constexpr int kMessageHandshake = 255;

    static constexpr double kChunkSendTimeout = 2.0;
    static constexpr double kChunkReadTimeout = 0.5;

    // Results of SendBinaryChunk and ReadBinaryChunk.
    static constexpr int kChunkDone = 0;
    static constexpr int kChunkFailed = 4;
    // A chunk without bytes cannot travel (the reader would never see it) and
    // is not sent. Its value is the status of invalid data, so that a caller
    // that passes it on as a status reports the data, not the channel.
    static constexpr int kChunkEmpty = 7;

    // Outcome of a timed send; only Written means that the peer can read it.
    using SendResult = SharedMem::WriteResult;

    // The server creates (or reuses) and zero-fills the segments, the client
    // attaches to existing ones. `nameSuffix` is appended to every segment's
    // base name; it is empty in the product and lets tests run their own
    // channel beside a live server. First the side claims its end of the
    // channel (ChannelClaim): when another process holds it, no segment is
    // opened, and Problem() is the refusal.
    explicit DoroSharedMem(Type type, const std::string& nameSuffix = std::string());
    virtual ~DoroSharedMem();

    DoroSharedMem(const DoroSharedMem&) = delete;
    DoroSharedMem& operator=(const DoroSharedMem&) = delete;

    // Whether the request segment is attached.
    bool Connected() const;
    // Why a segment is not attached (the first such, in the order request,
    // reply, stream); empty when all three are.
    std::string Problem() const;
    // This side's claim of its end of the channel.
    const ChannelClaim& Claim() const { return m_claim; }
    // Drops any pending message in all three segments.
    void FlushChannel();
    // Server: makes sure that the three segments and their locks are the
    // ones a client finds by name, creating anew what was removed, replaced
    // or opened to other users (see SharedMem::ensureIntact). False when a
    // segment is not usable even so.
    bool CheckSegments();

    // From the peer's command segment (server: request, client: reply).
    bool ReadCommandData(int& type, std::string& payload, double timeout);
    // To the own command segment (server: reply, client: request). The client
    // replaces an unread message from the second attempt on; the server never.
    SendResult SendCommandData(int type, const std::string& payload, double timeout);
    // Waits for the next frame with pauses of kStreamPollPause, far shorter
    // than the command channel's, looking at the segment without its lock
    // between attempts: a frame is taken within a fraction of a millisecond
    // of being written. Only the reader's own pace changes; the writer's
    // rules (one pause before an unread frame is replaced) stay as they are.
    bool ReadRealtimeData(int& type, std::string& payload, double timeout);
    // Replaces an unread frame from the second attempt on.
    SendResult SendRealtimeData(int type, const std::string& payload, double timeout);

    // Timed read and write on one segment. A payload that can never be
    // stored (empty, or larger than the segment) fails at once, with its
    // own result, instead of waiting out the time-out.
    // `pause` between attempts; with `lookFirst` an attempt takes the lock
    // only when a lock-free look found a message.
    bool ReadData(SharedMem* segment, int& type, std::string& payload, double timeout,
                  std::chrono::microseconds pause = kPollPause, bool lookFirst = false);
    SendResult SendData(SharedMem* segment, int type, const std::string& payload, double timeout,
                        bool overwrite);

    // kChunkDone or kChunkFailed. Reading takes only a binary-chunk message
    // from the peer's command segment; a message of another type is left in
    // place for its own reader and the read fails at once.
    int ReadBinaryChunk(BinaryChunk& chunk);
    // kChunkDone, kChunkFailed, or kChunkEmpty for a chunk without bytes.
    int SendBinaryChunk(const BinaryChunk& chunk, bool overwrite);

    SharedMem* RequestSegment() { return m_request.get(); }
    SharedMem* ReplySegment() { return m_reply.get(); }
    SharedMem* StreamSegment() { return m_stream.get(); }

protected:
    SharedMem* OwnCommandSegment() { return m_server ? m_reply.get() : m_request.get(); }
    SharedMem* PeerCommandSegment() { return m_server ? m_request.get() : m_reply.get(); }

private:
    bool m_server;
    // Before the segments, so that it is let go after them.
    ChannelClaim m_claim;
    std::unique_ptr<SharedMem> m_request;
    std::unique_ptr<SharedMem> m_reply;
    std::unique_ptr<SharedMem> m_stream;
    // Reused for binary chunks in both directions.
    std::string m_chunkBuffer;
};
