/*
 * Claims one end of a shared-memory channel, opens its three segments and moves typed messages
 * through them by polling. The command and stream calls choose a segment by the side's role and
 * pass it to ReadData or SendData, which try until they succeed or a deadline passes. Chunks are
 * sent through SendData too, but read in a loop of their own that can leave a message of another
 * type in place. Both chunk directions share one buffer without a lock, so they must not run at
 * the same time on one object.
 */
#include "remote/shm/DoroSharedMem.h"

#include <chrono>
#include <thread>

namespace {

constexpr auto kStreamPollPause = std::chrono::microseconds(100);

// Time-outs run on the monotonic clock, so that a change of the time of day
// neither stretches a wait nor cuts it short.
class Deadline {
public:
    // The time starts to run here, so a Deadline is made right before the wait it limits.
    explicit Deadline(double seconds)
        : m_start(std::chrono::steady_clock::now()), m_seconds(seconds) {}
    bool Passed() const {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
        // Written as a negated "less than" so that a NaN time-out counts as passed instead of
        // waiting forever. Zero and negative time-outs have passed at once; with 0.5, it is false
        // at 0.499 s and true at 0.5 s.
        return !(elapsed.count() < m_seconds);
    }

private:
    std::chrono::steady_clock::time_point m_start;
    double m_seconds;
};

}  // namespace

DoroSharedMem::DoroSharedMem(Type type, const std::string& nameSuffix)
    : m_server(type == SERVER),
      m_claim(m_server ? ChannelClaim::End::Server : ChannelClaim::End::Client, nameSuffix) {
    // Without the claim, each segment pointer still gets an object that carries the refusal,
    // because Problem, FlushChannel and CheckSegments use the pointers without testing them.
    if (!m_claim.Held()) {
        const std::string refusal = m_claim.Refusal();
        m_request = SharedMem::Unopened(kRequestSegmentName + nameSuffix, true, refusal);
        m_reply = SharedMem::Unopened(kReplySegmentName + nameSuffix, true, refusal);
        m_stream = SharedMem::Unopened(kStreamSegmentName + nameSuffix, true, refusal);
        return;
    }
    const bool create = m_server;
    m_request = std::make_unique<SharedMem>(kRequestSegmentName + nameSuffix, create, true,
                                            kCommandSegmentSize);
    m_reply = std::make_unique<SharedMem>(kReplySegmentName + nameSuffix, create, true,
                                          kCommandSegmentSize);
    m_stream = std::make_unique<SharedMem>(kStreamSegmentName + nameSuffix, create, true,
                                           kStreamSegmentSize);
}

// The segments go first, in this order; m_claim is destroyed after this body, so the end stays
// claimed until all three are gone.
DoroSharedMem::~DoroSharedMem() {
    m_request.reset();
    m_reply.reset();
    m_stream.reset();
}

std::string DoroSharedMem::Problem() const {
    for (const SharedMem* segment : {m_request.get(), m_reply.get(), m_stream.get()}) {
        if (!segment->isConnected()) return segment->problem();
    }
    return std::string();
}

bool DoroSharedMem::Connected() const {
    return m_request && m_request->isConnected();
}

void DoroSharedMem::FlushChannel() {
    m_request->flush();
    m_reply->flush();
    m_stream->flush();
}

bool DoroSharedMem::CheckSegments() {
    // Each segment is checked even when an earlier one failed.
    const bool request = m_request->ensureIntact();
    const bool reply = m_reply->ensureIntact();
    const bool stream = m_stream->ensureIntact();
    return request && reply && stream;
}

bool DoroSharedMem::ReadCommandData(int& type, std::string& payload, double timeout) {
    return ReadData(PeerCommandSegment(), type, payload, timeout);
}

DoroSharedMem::SendResult DoroSharedMem::SendCommandData(int type, const std::string& payload,
                                                         double timeout) {
    return SendData(OwnCommandSegment(), type, payload, timeout, !m_server);
}

bool DoroSharedMem::ReadRealtimeData(int& type, std::string& payload, double timeout) {
    return ReadData(m_stream.get(), type, payload, timeout, kStreamPollPause, true);
}

DoroSharedMem::SendResult DoroSharedMem::SendRealtimeData(int type, const std::string& payload,
                                                          double timeout) {
    return SendData(m_stream.get(), type, payload, timeout, true);
}

bool DoroSharedMem::ReadData(SharedMem* segment, int& type, std::string& payload, double timeout,
                             std::chrono::microseconds pause, bool lookFirst) {
    if (segment == nullptr || !segment->isConnected()) return false;
    const Deadline deadline(timeout);
    // This attempt comes before any look at the deadline, so a time-out of 0 still reads once.
    // With 0.002 s and 1 ms pauses there are at most three attempts, at about 0, 1 and 2 ms.
    if (segment->read(type, payload)) return true;
    while (!deadline.Passed()) {
        std::this_thread::sleep_for(pause);
        // Goes back to the deadline test, so an empty segment cannot prolong the wait.
        if (lookFirst && !segment->mayHoldMessage()) continue;
        if (segment->read(type, payload)) return true;
    }
    return false;
}

DoroSharedMem::SendResult DoroSharedMem::SendData(SharedMem* segment, int type,
                                                  const std::string& payload, double timeout,
                                                  bool overwrite) {
    if (payload.empty()) return SendResult::EmptyPayload;
    if (segment == nullptr || !segment->isConnected()) return SendResult::Unavailable;
    const Deadline deadline(timeout);
    // The first attempt never overwrites, so an unread message always gets
    // one pause to be taken before it is replaced.
    SendResult result = segment->write(type, payload, false);
    // Waiting cannot make an oversized payload fit, so that result ends the loop; other failures
    // are tried again. With a time-out of 0 the loop is not entered, and an unread message stays
    // even when overwrite is true.
    while (result != SendResult::Written && result != SendResult::TooLarge && !deadline.Passed()) {
        std::this_thread::sleep_for(DoroSharedMem::kPollPause);
        result = segment->write(type, payload, overwrite);
    }
    return result;
}

int DoroSharedMem::ReadBinaryChunk(BinaryChunk& chunk) {
    SharedMem* segment = PeerCommandSegment();
    if (segment == nullptr || !segment->isConnected()) return kChunkFailed;
    const Deadline deadline(kChunkReadTimeout);
    for (;;) {
        switch (segment->take(kMessageBinaryChunk, m_chunkBuffer)) {
            case SharedMem::TakeResult::Taken:
                chunk.Assign(m_chunkBuffer.data(), static_cast<int32_t>(m_chunkBuffer.size()));
                return kChunkDone;
            case SharedMem::TakeResult::OtherType:
                return kChunkFailed;
            case SharedMem::TakeResult::Empty:
                // Leaves only the switch; the loop goes on to the deadline test and the pause.
                break;
        }
        if (deadline.Passed()) return kChunkFailed;
        std::this_thread::sleep_for(DoroSharedMem::kPollPause);
    }
}

int DoroSharedMem::SendBinaryChunk(const BinaryChunk& chunk, bool overwrite) {
    // Also catches a negative length before the cast below would turn it into a huge size.
    if (chunk.Length() < 1) return kChunkEmpty;
    m_chunkBuffer.assign(chunk.Data(), static_cast<std::size_t>(chunk.Length()));
    const SendResult result = SendData(OwnCommandSegment(), kMessageBinaryChunk, m_chunkBuffer,
                                       kChunkSendTimeout, overwrite);
    return result == SendResult::Written ? kChunkDone : kChunkFailed;
}
