#pragma once
// The tracking server's side of the shared-memory channel: it waits for
// requests, answers the connection handshake and sends replies.

#include <chrono>
#include <string>

#include "protocol/Serialization.h"
#include "remote/shm/DoroSharedMem.h"

class DoroShmServerChannel : public DoroSharedMem {
public:
    // Results of WaitForRequest.
    static constexpr int kRequestArrived = 0;
    static constexpr int kClientConnected = 1;
    static constexpr int kNothingArrived = 4;
    static constexpr int kClientDisconnected = 27;

    static constexpr double kRequestWait = 0.002;
    static constexpr double kReplyTimeout = 0.1;
    static constexpr double kHandshakeTimeout = 2.0;
    // How often WaitForRequest checks that the segments and their locks are
    // still the ones that clients find by name (see CheckSegments).
    static constexpr std::chrono::milliseconds kSegmentCheckInterval{1000};

    // Every server uses the same three segments, whatever the index.
    explicit DoroShmServerChannel(int index, const std::string& nameSuffix = std::string());

    using DoroSharedMem::SendCommandData;

    // Waits up to 2 ms for one request. Returns kRequestArrived with `type`
    // and `payload` set, kClientConnected after answering a "connect" (the
    // reply segment is emptied first: whatever an earlier client left unread
    // there is not for the new one),
    // kClientDisconnected on "disconnect", or kNothingArrived. Checks the
    // segments (CheckSegments) every kSegmentCheckInterval and before it
    // answers a "connect".
    int WaitForRequest(int& type, std::string& payload);

    // Whether a handshake message ("connect" or "disconnect") waits in the
    // request segment; it stays there for WaitForRequest. A long exchange
    // (a log download) asks this between its messages: a client that
    // connects anew has left the exchange, whatever it was.
    bool HandshakeWaiting();

    // Sends `value`, encoded in the portable binary archive for the given
    // peer, as one message of `type` on the reply segment. 0 when it was
    // placed within 0.1 s, 4 otherwise (also when it cannot fit).
    template <typename T>
    int SendCommandData(const T& value, int type, const std::string& peerVersion, int peerFlag) {
        std::string encoded;
        SerializeData(value, encoded, Norvek::Protocol::kPortableBinaryArchive, peerVersion,
                      peerFlag);
        return SendData(ReplySegment(), type, encoded, kReplyTimeout, false) == SendResult::Written
                   ? 0
                   : 4;
    }

private:
    // Only the command thread calls WaitForRequest.
    std::chrono::steady_clock::time_point m_nextCheck;
};
