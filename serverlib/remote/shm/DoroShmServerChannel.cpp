#include "remote/shm/DoroShmServerChannel.h"

DoroShmServerChannel::DoroShmServerChannel(int /*index*/, const std::string& nameSuffix)
    : DoroSharedMem(SERVER, nameSuffix) {}

int DoroShmServerChannel::WaitForRequest(int& type, std::string& payload) {
    int receivedType = 0;
    std::string received;
    if (!ReadData(RequestSegment(), receivedType, received, kRequestWait)) return kNothingArrived;
    if (receivedType == kMessageHandshake && received == "connect") {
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
