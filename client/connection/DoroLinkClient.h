#pragma once
// The connection holder of the network link: it makes a DoroLink, connects
// it to a unit, keeps the client's address on the unit's subnet, and decodes
// the unit's data messages (tracker, trainer and image frames) with the
// archive that the unit's protocol version selects: the portable binary
// archive for version 1, the text archive for version 2.
//
// A holder is used by one thread at a time, like the TCP side of its link.

#include <atomic>
#include <memory>
#include <string>

#include "connection/DoroClient.h"
#include "connection/DoroLink.h"
#include "connection/SocketMessage.h"
#include "protocol/ImageData.h"
#include "protocol/TrackerData.h"
#include "protocol/TrainerData.h"

class DoroLinkClient {
public:
    // The shared-memory connection's result codes: the pool treats both
    // connections' results alike.
    static constexpr int kResultOk = DoroClient::kResultOk;
    static constexpr int kResultNotConnected = DoroClient::kResultNotConnected;
    static constexpr int kResultFailed = DoroClient::kResultFailed;

    // Message types of the unit's data messages.
    static constexpr int kMessageTrainerData = 4;
    static constexpr int kMessageTrackerData = 5;
    static constexpr int kMessageImageData = 6;

    // What ReadData and DecodeData set `kind` to for each record, as the
    // shared-memory stream reader does.
    static constexpr int kKindTrainerData = 0;
    static constexpr int kKindTrackerData = 1;
    static constexpr int kKindImageData = 2;

    // The link's frames carry no version text of the unit; the records are
    // read as from a peer that announced none.
    static constexpr const char* kPeerVersion = DoroClient::kInitialVersion;

    DoroLinkClient() = default;
    DoroLinkClient(const DoroLinkClient&) = delete;
    DoroLinkClient& operator=(const DoroLinkClient&) = delete;

    // Connects the link to `host` with the command port P (data port P+1)
    // and the datagram ports U and U+1. 0 on success, keeping the link's
    // local address; 3 when the link could not connect (ConnectError then
    // tells why, one of DoroLink::ConnectError). A holder that was connected
    // before is closed first.
    int Connect(const std::string& host, int commandPort, int datagramPort,
                const std::atomic<bool>* cancel);
    // Closes the link.
    void Disconnect();

    bool IsConnected() const { return m_link.IsConnected(); }
    // The client's address on the unit's subnet; empty until connected.
    const std::string& LocalAddress() const { return m_localAddress; }
    int ConnectError() const { return m_connectError; }
    DoroLink& Link() { return m_link; }

    // Reads one data message from the link's data connection and decodes
    // it into the record of its type. 0 when a record was decoded; 3 when
    // not connected; 4 when no message came, its type is none of the three
    // (the message is dropped, `kind` unchanged) or its body does not decode
    // (`kind` set, the record keeps what was read before the failure).
    int ReadData(TrackerData& tracker, TrainerData& trainer, ImageData& image, int& kind);

    // Decodes one data message as ReadData does, for a unit that speaks
    // protocol `version` (1: portable binary archive, 2: text archive).
    static int DecodeData(const SocketMessage& message, int version, TrackerData& tracker,
                          TrainerData& trainer, ImageData& image, int& kind);

private:
    DoroLink m_link;
    std::string m_localAddress;
    int m_connectError = DoroLink::kConnected;
};
