#include "remote/shm/DoroShmServerChannel.h"

DoroShmServerChannel::DoroShmServerChannel(int /*index*/, const std::string& nameSuffix)
    : DoroSharedMem(SERVER, nameSuffix),
      m_nextCheck(std::chrono::steady_clock::now() + kSegmentCheckInterval) {}

int DoroShmServerChannel::WaitForRequest(int& type, std::string& payload) {
    // The segments are checked here, on the command thread, for all three:
    // a segment that is only written (reply, stream) would otherwise go on
    // unnoticed after its name was removed or replaced.
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_nextCheck) {
        CheckSegments();
        m_nextCheck = now + kSegmentCheckInterval;
    }
    int receivedType = 0;
    std::string received;
    if (!ReadData(RequestSegment(), receivedType, received, kRequestWait)) return kNothingArrived;
    if (receivedType == kMessageHandshake && received == "connect") {
        // A new client is about to use the reply and stream segments.
        CheckSegments();
        // Replies that an earlier client left unread (it died, or gave up
        // waiting) would block the answer, or be taken for it.
        ReplySegment()->flush();
        // Answered even when an earlier client never said goodbye; whether
        // the answer was placed is the client's to find out.
        SendData(ReplySegment(), kMessageHandshake, "accept", kHandshakeTimeout, false);
        return kClientConnected;
    }
    if (receivedType == kMessageHandshake && received == "disconnect") return kClientDisconnected;
    type = receivedType;
    payload.swap(received);
    return kRequestArrived;
}

bool DoroShmServerChannel::HandshakeWaiting() {
    int type = 0;
    return RequestSegment()->peekType(type) && type == kMessageHandshake;
}
