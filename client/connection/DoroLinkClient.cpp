/*
 * Wraps a DoroLink so that callers get result codes and decoded records instead of sockets and
 * frames. Connect resets the link before it opens it, ReadData then takes one message at a time
 * from it, and DecodeData picks the record by message type and the archive by protocol version.
 * DecodeData is static and touches no link, so it also works on a message obtained elsewhere.
 */
#include "connection/DoroLinkClient.h"

#include <string>

#include "protocol/Serialization.h"

namespace {

// Decodes the body of `message` into `value` with the archive of the
// unit's protocol version.
template <typename T>
void Decode(const SocketMessage& message, int archive, T& value) {
    // The explicit length keeps zero bytes inside a binary body. A length of 0 or below gives an
    // empty body, as a negative one cast to size_t would become huge.
    const std::string body = message.length > 0
                                 ? std::string(reinterpret_cast<const char*>(message.payload),
                                               static_cast<size_t>(message.length))
                                 : std::string();
    DeserializeData(value, body, archive, DoroLinkClient::kPeerVersion,
                    Norvek::Protocol::kClientSide);
}

}  // namespace

int DoroLinkClient::Connect(const std::string& host, int commandPort, int datagramPort,
                            const std::atomic<bool>* cancel) {
    m_link.Init();
    // Cleared before the attempt, so a failed connect leaves no address of an earlier unit behind.
    m_localAddress.clear();
    int error = DoroLink::kConnected;
    if (!m_link.Connect(host, commandPort, datagramPort, cancel, error)) {
        m_connectError = error;
        return kResultNotConnected;
    }
    m_connectError = DoroLink::kConnected;
    m_localAddress = m_link.LocalAddress();
    return kResultOk;
}

void DoroLinkClient::Disconnect() {
    m_link.CloseAll();
    m_localAddress.clear();
}

int DoroLinkClient::ReadData(TrackerData& tracker, TrainerData& trainer, ImageData& image,
                             int& kind) {
    if (!m_link.IsConnected()) {
        return kResultNotConnected;
    }
    // The check above looks at the command socket, while this reads the data socket. A null result
    // is therefore reported as a failed read, not as a lost connection.
    const std::unique_ptr<SocketMessage> message = m_link.ReceiveReply(1);
    if (message == nullptr) {
        return kResultFailed;
    }
    return DecodeData(*message, m_link.Version(), tracker, trainer, image, kind);
}

int DoroLinkClient::DecodeData(const SocketMessage& message, int version, TrackerData& tracker,
                               TrainerData& trainer, ImageData& image, int& kind) {
    // Any version other than 2 selects the portable binary archive.
    const int archive =
        version == 2 ? Norvek::Protocol::kTextArchive : Norvek::Protocol::kPortableBinaryArchive;
    try {
        switch (message.type) {
            case kMessageTrackerData:
                // Set before decoding, so that after an exception the caller still knows which
                // record may be partly overwritten.
                kind = kKindTrackerData;
                Decode(message, archive, tracker);
                return kResultOk;
            case kMessageTrainerData:
                kind = kKindTrainerData;
                Decode(message, archive, trainer);
                return kResultOk;
            case kMessageImageData:
                kind = kKindImageData;
                Decode(message, archive, image);
                return kResultOk;
            default:
                return kResultFailed;
        }
    } catch (...) {
        // Whatever the archive raised for a damaged body: nothing decoded.
        return kResultFailed;
    }
}
