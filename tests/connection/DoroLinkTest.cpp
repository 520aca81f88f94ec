/*
 * Runs the link's connection sequence, message traffic and failure paths against a fake unit on
 * loopback. The fake plays its side of the sequence on a worker thread while the test thread
 * connects. It stores what it received in plain fields, which the test reads after joining that
 * thread. From then on the test itself plays the unit, sending and receiving on the fake's
 * descriptors. The error cases change the script or break a socket, and the last steps of a test
 * check what state the link is left in.
 */
#include "connection/DoroLink.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connection/DoroLinkClient.h"
#include "connection/NetworkInterfaceList.h"
#include "connection/TcpTestSupport.h"
#include "protocol/Serialization.h"

// The unit is a fake on 127.0.0.1: two listening TCP ports P and P+1 and a
// UDP socket on U+1, playing the unit's side of the connection sequence.

namespace {

using namespace tcptest;

// How far the fake unit goes in the connection sequence. The defaults play it to the end, so a
// test changes just the step it wants to fail.
struct Script {
    bool listenOnDataPort = true;
    std::optional<uint32_t> version = 1;  // nothing: the unit stays silent
    bool answerStart = true;
};

// The worker thread writes command, data, hello and start without a lock; the join in Finish is
// what makes them readable for the test. The destructor closes descriptors that are not negative,
// so a test that closes one itself must set it to -1, or the number would be closed twice.
class FakeUnit {
public:
    explicit FakeUnit(const Script& script) : m_script(script) {
        // Two consecutive free ports for the TCP pair and for U and U+1.
        for (int attempt = 0; attempt < 50 && commandPort == 0; ++attempt) {
            // Port 0 lets the system pick a free port, and the second bind then asks for the next
            // number. With 40000 picked, 40001 must be free too; if it is not, both are given back
            // and another pair is tried. A commandPort other than 0 ends the loop.
            const int first = BindLoopback(SOCK_STREAM, 0);
            const int second = BindLoopback(SOCK_STREAM, PortOf(first) + 1);
            if (first >= 0 && second >= 0) {
                m_commandListener = first;
                m_dataListener = second;
                if (!m_script.listenOnDataPort) {
                    close(second);  // P+1 was free a moment ago: it refuses
                    m_dataListener = -1;
                }
                commandPort = PortOf(first);
            } else {
                if (first >= 0) {
                    close(first);
                }
                if (second >= 0) {
                    close(second);
                }
            }
        }
        // Here the system picks U+1 and the port below it is probed. With 50001 picked, 50000 is
        // bound once to show that it is free and closed again, because the link has to bind U
        // itself. The unit keeps 50001 open.
        for (int attempt = 0; attempt < 50 && datagramPort == 0; ++attempt) {
            const int unitSide = BindLoopback(SOCK_DGRAM, 0);
            const int probe = BindLoopback(SOCK_DGRAM, PortOf(unitSide) - 1);
            if (probe >= 0) {
                close(probe);
                udp = unitSide;
                datagramPort = PortOf(unitSide) - 1;
            } else {
                close(unitSide);
            }
        }
        EXPECT_NE(0, commandPort);
        EXPECT_NE(0, datagramPort);
        // Started last, because the thread reads the script and the listeners without a lock and
        // they must have their final values by then.
        m_thread = std::thread([this] { PlayConnectSequence(); });
    }

    ~FakeUnit() {
        // The thread may still be accepting or reading on these descriptors, so it has to end
        // before they are closed.
        Finish();
        for (int descriptor : {m_commandListener, m_dataListener, command, data, udp}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
    }

    // Waits for the unit's side of the sequence to end; afterwards the test
    // thread may use the unit's descriptors.
    void Finish() {
        // Makes a second call harmless: ConnectTo joins the thread, and the destructor calls
        // Finish again.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    int commandPort = 0;
    int datagramPort = 0;
    int command = -1;
    int data = -1;
    int udp = -1;
    std::string hello;  // the 56-byte block and U
    std::string start;  // the start exchange's value

private:
    void PlayConnectSequence() {
        // The time limit lets the thread end even if the client never connects, so that Finish
        // cannot wait here forever. command then stays negative.
        command = AcceptWithin(m_commandListener, 5000);
        if (command < 0) {
            return;
        }
        hello = ReceiveBytes(command, DoroLink::kHelloSize + 4);
        // Without a data listener the sequence ends here, but the command connection stays open so
        // that the test can watch the link close it.
        if (m_dataListener < 0) {
            return;
        }
        data = AcceptWithin(m_dataListener, 5000);
        if (data < 0 || !m_script.version) {
            return;
        }
        // The two directions use different connections: the version and the start answer go out on
        // data, while the hello and the start value come in on command.
        SendBytes(data, BigEndian(*m_script.version));
        if (m_script.answerStart) {
            start = ReceiveBytes(command, 4);
            SendBytes(data, "GO!!");
        }
    }

    Script m_script;
    int m_commandListener = -1;
    int m_dataListener = -1;
    std::thread m_thread;
};

// Connect blocks the calling thread while the unit's thread answers it. Finish then waits for that
// thread, so on return the caller may read hello and start and use the descriptors. The
// expectation holds the two results of Connect together: it returns true exactly when the code is
// kConnected.
int ConnectTo(FakeUnit& unit, DoroLink& link) {
    int error = -1;
    const bool connected =
        link.Connect("127.0.0.1", unit.commandPort, unit.datagramPort, nullptr, error);
    unit.Finish();
    EXPECT_EQ(error == DoroLink::kConnected, connected);
    return error;
}

TEST(DoroLinkTest, ConnectsAndIntroducesTheClient) {
    FakeUnit unit(Script{});
    DoroLink link;
    ASSERT_EQ(DoroLink::kConnected, ConnectTo(unit, link));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ("127.0.0.1", link.LocalAddress());
    EXPECT_EQ(unit.datagramPort, link.DatagramPort());
    std::string block = "127.0.0.1";
    block.resize(DoroLink::kHelloSize, '\0');
    EXPECT_EQ(block + BigEndian(static_cast<uint32_t>(unit.datagramPort)), unit.hello);
    // The start value goes out in this host's byte order.
    int32_t one = 1;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&one), 4), unit.start);
}

TEST(DoroLinkTest, VersionAnswerChoosesTheArchive) {
    for (uint32_t version : {1U, 2U}) {
        Script script;
        script.version = version;
        FakeUnit unit(script);
        DoroLink link;
        ASSERT_EQ(DoroLink::kConnected, ConnectTo(unit, link));
        EXPECT_EQ(static_cast<int>(version), link.Version());
        EXPECT_EQ(version == 2, link.UsesTextArchive());
    }
}

TEST(DoroLinkTest, ConnectErrorCodes) {
    struct Row {
        const char* what;
        Script script;
        int expected;
    };
    Script noDataPort;
    noDataPort.listenOnDataPort = false;
    Script silent;
    // The unit still accepts both connections and keeps them open, so the link has to give up by
    // its own time limit and not because a connection closed.
    silent.version.reset();
    Script versionZero;
    versionZero.version = 0;
    // The link is expected to stop at the version and send no start value, so the unit's thread
    // ends without waiting for one.
    versionZero.answerStart = false;
    Script versionNine;
    versionNine.version = 9;
    versionNine.answerStart = false;
    const Row rows[] = {
        {"data port refused", noDataPort, DoroLink::kConnectionFailed},
        {"no version within 2 s", silent, DoroLink::kNoVersionAnswer},
        {"version 0", versionZero, DoroLink::kVersionZero},
        {"version 9", versionNine, DoroLink::kUnknownVersion},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeUnit unit(row.script);
        DoroLink link;
        EXPECT_EQ(row.expected, ConnectTo(unit, link));
        EXPECT_FALSE(link.IsConnected());
        // The unit sees its command connection closed.
        ASSERT_GE(unit.command, 0);
        // The unit's thread has already taken the whole hello, so a byte arriving here would be
        // something the link sent after it, such as a start value.
        EXPECT_EQ("", ReceiveBytes(unit.command, 1));
    }
}

// One link object goes through all these failures in turn, so a failed Connect must leave it fit
// for the next attempt.
TEST(DoroLinkTest, ConnectErrorsBeforeAndAfterTheUnitAnswers) {
    DoroLink link;
    int error = -1;
    EXPECT_FALSE(link.Connect("127.0.0.1", FreeTcpPort(), 4000, nullptr, error));
    EXPECT_EQ(DoroLink::kConnectionFailed, error);

    // No interface of this host is on the documentation subnet.
    const std::string elsewhere = "203.0.113.7";
    // An empty address means that no interface matched. On a host that does have one on this
    // subnet the check is skipped, since the expected error would not come up.
    if (NetworkInterfaceList::Instance().FindInterfaceForAddress(elsewhere).address.empty()) {
        EXPECT_FALSE(link.Connect(elsewhere, 4000, 4000, nullptr, error));
        EXPECT_EQ(DoroLink::kNoInterfaceOnSubnet, error);
    }

    {
        // Port U is taken by a socket that does not share it.
        FakeUnit unit(Script{});
        // The address stays zero, which binds the port on all local addresses, so the link's bind
        // to U collides whichever local address it uses. The unit must exist first, because its
        // constructor is what finds U free.
        const int taken = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(unit.datagramPort));
        ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        EXPECT_EQ(DoroLink::kDatagramSocketFailed, ConnectTo(unit, link));
        EXPECT_FALSE(link.IsConnected());
        close(taken);
    }
    {
        // The unit hangs up instead of answering the start value.
        Script script;
        script.answerStart = false;
        FakeUnit unit(script);
        int result = -1;
        // Connect blocks this thread, so the hang-up needs its own. It waits until the version is
        // sent, takes the four bytes of the start value and then closes data, so the link loses
        // the connection while it waits for the answer. ConnectTo is not used here, because its
        // Finish could then run at the same time as the one in this thread.
        std::thread hangUp([&unit] {
            unit.Finish();
            ReceiveBytes(unit.command, 4);
            close(unit.data);
            unit.data = -1;
        });
        link.Connect("127.0.0.1", unit.commandPort, unit.datagramPort, nullptr, result);
        hangUp.join();
        EXPECT_EQ(DoroLink::kStartExchangeFailed, result);
    }
}

TEST(DoroLinkTest, MessagesTravelOverBothConnectionsAndTheDatagramSockets) {
    FakeUnit unit(Script{});
    DoroLink link;
    ASSERT_EQ(DoroLink::kConnected, ConnectTo(unit, link));

    uint8_t payload[] = {'p', 'i', 'n', 'g'};
    // The arguments start with the body length 4 and the type 1. On the wire that makes nine
    // bytes, five of header and the four of "ping".
    ASSERT_TRUE(link.SendCommand(SocketMessage(4, 1, payload, false)));
    EXPECT_EQ(Framed(1, "ping"), ReceiveBytes(unit.command, 9));
    ASSERT_TRUE(link.SendInt(0x01020304));
    // SendInt writes the bare value without a frame, in this host's byte order. Taking the
    // expected bytes from memory keeps the check right on either kind of host.
    int32_t sent = 0x01020304;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent), 4), ReceiveBytes(unit.command, 4));

    // Stale stream data is flushed; the reply after it is read whole.
    SendBytes(unit.data, std::string(10000, 'x'));
    // Gives the stale bytes time to arrive. Those that came in after the flush would stand before
    // the frame and be taken for its header.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    link.FlushStream();
    SendBytes(unit.data, Framed(5, "frame"));
    std::unique_ptr<SocketMessage> reply = link.ReceiveReply(1);
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(5, reply->type);
    EXPECT_EQ("frame", std::string(reinterpret_cast<char*>(reply->payload), 5));

    // Datagrams go to U+1 as a length and a body; the unit answers the sender.
    EXPECT_EQ(nullptr, link.PollReplyDatagram());
    ASSERT_TRUE(link.SendDatagram(SocketMessage(4, 2, payload, false)));
    sockaddr_in sender{};
    socklen_t senderSize = sizeof(sender);
    char buffer[64];
    ASSERT_TRUE(Readable(unit.udp, 2000));
    // The first datagram is the four-byte length; the second has five bytes, the type and "ping".
    // The sender's address is kept because the answer must go back to the socket that sent them,
    // which is not the one on port U.
    EXPECT_EQ(4, recvfrom(unit.udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender),
                          &senderSize));
    ASSERT_TRUE(Readable(unit.udp, 2000));
    EXPECT_EQ(5, recv(unit.udp, buffer, sizeof(buffer), 0));
    const std::string answer = "\x03ok";
    sendto(unit.udp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
           senderSize);
    std::unique_ptr<SocketMessage> polled;
    // The poll does not wait for a datagram, so it is repeated for about a second (200 times 5 ms)
    // while the answer travels.
    for (int attempt = 0; attempt < 200 && polled == nullptr; ++attempt) {
        polled = link.PollReplyDatagram();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(nullptr, polled);
    EXPECT_EQ(3, polled->type);

    // A message to the link's port U.
    sockaddr_in linkPort{};
    linkPort.sin_family = AF_INET;
    linkPort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    linkPort.sin_port = htons(static_cast<uint16_t>(unit.datagramPort));
    // The length counts the body without the type byte: 2 stands for "hi", although the second
    // datagram has three bytes. The message therefore comes out with type 6 and length 2.
    for (const std::string& part : {BigEndian(2), std::string("\x06hi")}) {
        sendto(unit.udp, part.data(), part.size(), 0, reinterpret_cast<sockaddr*>(&linkPort),
               sizeof(linkPort));
    }
    std::unique_ptr<SocketMessage> datagram = link.ReceiveDatagram();
    ASSERT_NE(nullptr, datagram);
    EXPECT_EQ(6, datagram->type);
    EXPECT_EQ(2, datagram->length);
}

void SendDatagramTo(int from, const sockaddr_in& to, const std::string& bytes) {
    sendto(from, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// A unit that sends nothing to port U keeps one thread waiting in
// ReceiveDatagram; a unit that sends a length without its body answers a
// poll with nothing. Neither may hold up the link's other operations, nor a
// failed TCP send.
TEST(DoroLinkTest, ConcurrentDatagramWaitStallsNoOtherOperation) {
    FakeUnit unit(Script{});
    DoroLink link;
    ASSERT_EQ(DoroLink::kConnected, ConnectTo(unit, link));
    sockaddr_in linkPort{};
    linkPort.sin_family = AF_INET;
    linkPort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    linkPort.sin_port = htons(static_cast<uint16_t>(unit.datagramPort));

    std::atomic<bool> received{false};
    // received tells that the wait has returned, whatever the result was. The thread holds
    // references to locals, so it must be joined before the test ends.
    std::thread waiting([&] {
        link.ReceiveDatagram();
        received = true;
    });
    // Lets the thread reach its wait first; otherwise the operations below could be done before
    // there was a wait to hold them up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The other operations run on a thread of their own, so that a stalled
    // one can be freed by the watchdog below instead of hanging the test.
    uint8_t payload[] = {'h', 'i'};
    sockaddr_in sendSocket{};
    std::atomic<bool> done{false};
    std::atomic<bool> lengthOnlyPolled{false};
    std::thread others([&] {
        EXPECT_TRUE(link.SendDatagram(SocketMessage(2, 3, payload, false)));
        EXPECT_EQ(nullptr, link.PollReplyDatagram());
        lengthOnlyPolled = true;
        close(unit.command);
        unit.command = -1;
        // TCP may accept a few sends after the peer has closed, because the error shows up later.
        // The loop therefore sends until one fails, for at most about half a second.
        for (int attempt = 0; attempt < 100 && link.SendInt(7); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
    });
    // The unit answers the datagram with a length and no body. No ASSERT
    // here: the threads must be freed below whatever happens.
    socklen_t size = sizeof(sendSocket);
    char buffer[64];
    bool answered = false;
    if (Readable(unit.udp, 2000)) {
        recvfrom(unit.udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sendSocket),
                 &size);
        if (Readable(unit.udp, 2000)) {
            recv(unit.udp, buffer, sizeof(buffer), 0);
        }
        // Announces a body of four bytes that never follows.
        SendDatagramTo(unit.udp, sendSocket, BigEndian(4));
        answered = true;
    }
    EXPECT_TRUE(answered) << "the datagram was not sent while the receive waited";

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken before the rescue messages go out, since these can also let the operations finish and
    // would hide that they had stalled.
    const bool inTime = done;
    // Frees whatever still waits: a message for each datagram socket.
    for (int i = 0; i < 100 && !done; ++i) {
        // sendSocket has an address only if the link's datagram arrived.
        if (answered) {
            SendDatagramTo(unit.udp, sendSocket, "\x01rescue");
        }
        SendDatagramTo(unit.udp, linkPort, "\x01rescue");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    others.join();
    EXPECT_TRUE(inTime) << "an operation waited behind the datagram receive";
    EXPECT_FALSE(link.IsConnected());
    // Unless the rescue ran, nothing has been sent to port U yet. The receive must still be
    // waiting, even though the failed send has closed the link.
    EXPECT_FALSE(received.load());

    for (int i = 0; i < 100 && !received; ++i) {
        SendDatagramTo(unit.udp, linkPort, BigEndian(1) + "\x02" + "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waiting.join();
    EXPECT_TRUE(received.load());
}

// Encodes a value in the server's role, as the unit would, so that the client under test can
// decode it in its own role.
template <typename T>
std::string Encoded(const T& value, int archive) {
    std::string body;
    SerializeData(value, body, archive, DoroLinkClient::kPeerVersion,
                  Norvek::Protocol::kServerSide);
    return body;
}

// The holder keeps the client's address, and reads the unit's frames with
// the portable binary archive from a version 1 unit and with the text
// archive from a version 2 unit.
TEST(DoroLinkTest, ClientHolderDecodesFramesWithTheArchiveOfTheVersion) {
    for (uint32_t version : {1U, 2U}) {
        SCOPED_TRACE(version);
        Script script;
        script.version = version;
        FakeUnit unit(script);
        DoroLinkClient client;
        const int connected =
            client.Connect("127.0.0.1", unit.commandPort, unit.datagramPort, nullptr);
        unit.Finish();
        ASSERT_EQ(DoroLinkClient::kResultOk, connected);
        EXPECT_EQ("127.0.0.1", client.LocalAddress());

        const int archive = version == 2 ? Norvek::Protocol::kTextArchive
                                         : Norvek::Protocol::kPortableBinaryArchive;
        TrackerData frame;
        frame.timestamp = 2.5;
        frame.seqnumber = 17;
        DataPoint point;
        point.id = 4;
        frame.data_points = {point};
        TrainerData trainer;
        trainer.seqnumber = 9;
        ImageData image;
        image.seqnumber = 3;
        image.image_points = {{TPoint<float>{1.0f, 2.0f}}};
        // All five frames go out in one write, so the client has to part them by their lengths,
        // one for each ReadData below. The last is a tracker frame whose body is cut to three
        // bytes; its own length is right, so the decoding fails and not the framing.
        ASSERT_TRUE(SendBytes(
            unit.data, Framed(5, Encoded(frame, archive)) + Framed(4, Encoded(trainer, archive)) +
                           Framed(6, Encoded(image, archive)) + Framed(7, "other") +
                           Framed(5, Encoded(frame, archive).substr(0, 3))));

        TrackerData trackerOut;
        TrainerData trainerOut;
        ImageData imageOut;
        int kind = -1;
        ASSERT_EQ(0, client.ReadData(trackerOut, trainerOut, imageOut, kind));
        EXPECT_EQ(DoroLinkClient::kKindTrackerData, kind);
        EXPECT_EQ(2.5, trackerOut.timestamp);
        EXPECT_EQ(17, trackerOut.seqnumber);
        ASSERT_EQ(1U, trackerOut.data_points.size());
        EXPECT_EQ(4, trackerOut.data_points[0].id);
        ASSERT_EQ(0, client.ReadData(trackerOut, trainerOut, imageOut, kind));
        EXPECT_EQ(DoroLinkClient::kKindTrainerData, kind);
        EXPECT_EQ(9, trainerOut.seqnumber);
        ASSERT_EQ(0, client.ReadData(trackerOut, trainerOut, imageOut, kind));
        EXPECT_EQ(DoroLinkClient::kKindImageData, kind);
        EXPECT_EQ(3, imageOut.seqnumber);
        ASSERT_EQ(1U, imageOut.image_points.size());
        ASSERT_EQ(1U, imageOut.image_points[0].size());
        EXPECT_EQ(2.0f, imageOut.image_points[0][0].y);

        // Another type is dropped without touching kind; a cut body fails.
        EXPECT_EQ(4, client.ReadData(trackerOut, trainerOut, imageOut, kind));
        EXPECT_EQ(DoroLinkClient::kKindImageData, kind);
        EXPECT_EQ(4, client.ReadData(trackerOut, trainerOut, imageOut, kind));
        // Both failures return 4, but here kind has changed: it follows the type of the frame even
        // when the body cannot be decoded.
        EXPECT_EQ(DoroLinkClient::kKindTrackerData, kind);

        client.Disconnect();
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(3, client.ReadData(trackerOut, trainerOut, imageOut, kind));
    }

    DoroLinkClient refused;
    // The client returns a general result, and ConnectError keeps the link's more exact code.
    EXPECT_EQ(DoroLinkClient::kResultNotConnected,
              refused.Connect("127.0.0.1", FreeTcpPort(), 4000, nullptr));
    EXPECT_EQ(DoroLink::kConnectionFailed, refused.ConnectError());
    EXPECT_EQ("", refused.LocalAddress());
}

TEST(DoroLinkTest, BrokenCommandConnectionClosesTheLink) {
    FakeUnit unit(Script{});
    DoroLink link;
    ASSERT_EQ(DoroLink::kConnected, ConnectTo(unit, link));
    close(unit.command);
    unit.command = -1;
    bool sent = true;
    // The first sends after the close may still succeed, so the test repeats them until the link
    // notices.
    for (int attempt = 0; attempt < 100 && sent; ++attempt) {
        sent = link.SendInt(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(sent);
    EXPECT_FALSE(link.IsConnected());
    // The unit's data and UDP sockets are still open. These calls fail because the broken command
    // connection has closed the link as a whole.
    EXPECT_EQ(nullptr, link.ReceiveReply(1));
    uint8_t payload[] = {1};
    EXPECT_FALSE(link.SendDatagram(SocketMessage(1, 1, payload, false)));
    EXPECT_FALSE(link.SendCommand(SocketMessage(1, 1, payload, false)));
}

}  // namespace
