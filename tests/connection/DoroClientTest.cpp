/*
 * Runs the client's connect sequence and its command and reply rules against a scripted fake
 * server in the same process, joined to it through shared memory segments. A test scripts the
 * server's answers first, then lets the client act, and checks the result code, the value read,
 * what the server received and the report printed on stdout. ProbeClient opens the client's
 * protected send and read steps, so that replies can be tried with freely chosen command ids and
 * report numbers. The reply tests start from a finished connect with the server's record cleared,
 * so they see just their own commands.
 */
#include "connection/DoroClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "connection/FakeCommandServer.h"
#include "remote/ShmTestSupport.h"

namespace {

using zavtest::FakeCommandServer;
using Answer = FakeCommandServer::Answer;

// The version text the client announces with command 132. Once the server accepts it, it is also
// the version for which stream frames are decoded, and the tests encode their typed answers for
// it.
const char* const kAnnounced = "5.0.0.0-5e1f0a2";

// Short waits, so that the failure paths run in a fraction of a second.
DoroClientTimeouts ShortTimeouts() {
    DoroClientTimeouts t;
    t.reply = 0.3;
    t.handshakeReply = 0.3;
    // The status period is a tenth of the status wait, which leaves room for the repeated queries
    // that StatusWaitRepeatsWhileTheServerAnswers4 counts.
    t.statusWait = 0.5;
    t.statusPeriod = 0.05;
    return t;
}

// Opens the command mechanics to the tests and adds two operations built
// the standard way from them: a status command and a typed command.
class ProbeClient : public DoroClient {
public:
    using DoroClient::DoroClient;
    using DoroClient::ServerVersionAtLeast;

    // The lock is held from the send to the end of the read, so that no other command can come
    // between a request and its reply. The number is the one printed in the
    // "MSG_COMMUNICATION_ERROR at" report.
    int StatusCommand(int id, int number, const std::string& payload = std::string()) {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        // A failed send returns before CheckCommunication, so it gives the failure code without a
        // report. BlockedSendFailsWithoutReport depends on this.
        if (!SendCommand(id, payload)) return kResultFailed;
        return CheckCommunication(ReadResult(), number);
    }
    // Takes the message type the reply must have and decodes its body into the value. When a plain
    // status arrives instead, that status is the result and the value stays as the caller set it.
    template <typename T>
    int TypedCommand(int id, int type, T& value, int number) {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        if (!SendCommand(id, std::string())) return kResultFailed;
        return CheckCommunication(ReadTypedReplyOf(type, value), number);
    }
    // Like TypedCommand, but for replies whose body is decimal text instead of a serialized value.
    int IntCommand(int id, int type, int& value, int number) {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        if (!SendCommand(id, std::string())) return kResultFailed;
        return CheckCommunication(ReadIntReply(type, value), number);
    }
    // Sends no command: it only collects chunks until the destination is full, so the test has to
    // write them itself.
    bool Binary(unsigned char* destination, std::size_t size) {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        return ReadBinary(destination, size);
    }
    // Sets the text that ServerVersionAtLeast compares, so that the version gate can be tried
    // without a connect.
    void SetPeerVersionForTest(const std::string& version) {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_peerVersion = version;
    }
    int ImageWidth() const { return m_imageWidth; }
    int ImageHeight() const { return m_imageHeight; }
    // Dereferences the channel without a check, so it may be called only after a connect that got
    // past the handshake.
    DoroShmClientChannel& Channel() { return *m_channel; }
};

// The null argument is the place of the cancel flag, so these connects run to their own end. The
// outcome comes back through the error pointer, with 0 for success.
int Connect(DoroClient& client) {
    int error = 0;
    client.Connect("127.0.0.1", 0, 0, nullptr, &error);
    return error;
}

double SecondsOf(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A read that succeeds means a message was waiting; its type and text are dropped.
bool SegmentEmpty(SharedMem* segment) {
    int type = 0;
    std::string payload;
    return !segment->read(type, payload);
}

class DoroClientTest : public ::testing::Test {
protected:
    // The server and its clients must get the same suffix to find each other. The fixture is built
    // anew for each test, and the names with it.
    zavtest::ShmNames m_names;
};

TEST_F(DoroClientTest, WithoutServerTheHandshakeFailsAtOnce) {
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    int error = 0;
    const double seconds = SecondsOf([&] { error = Connect(client); });
    EXPECT_EQ(error, DoroClient::kConnectHandshakeFailed);
    EXPECT_FALSE(client.HasChannel());
    EXPECT_FALSE(client.IsConnected());
    // The bound lies below the handshake reply time-out of 0.3 s, so passing shows that the client
    // did not wait for an answer from segments that do not exist.
    EXPECT_LT(seconds, 0.2);
}

// Each row scripts one way the connect sequence can end and names the error
// code and the channel state it leaves.
struct HandshakeRow {
    const char* name;
    std::function<void(FakeCommandServer&)> script;
    // 1 when the handshake is not accepted, 4 when a command after it fails.
    int error;
    // One flag serves both checks because channel and connection go together here: a failed
    // handshake leaves neither, while a later failure leaves both. A caller that gives up after a
    // 4 therefore still has a connection to end.
    bool channelAndConnected;
};

TEST_F(DoroClientTest, HandshakeOutcomes) {
    // The two handshake rows with a wrong answer each change one half of it, the text or the
    // message type, so both halves are shown to be checked. Command 44 needs ScriptAlways because
    // the client repeats it on status 4; for the version query one scripted answer is enough.
    const std::vector<HandshakeRow> rows = {
        {"accepted", [](FakeCommandServer&) {}, 0, true},
        {"wrong text", [](FakeCommandServer& s) { s.SetHandshakeAnswer(255, "refuse"); }, 1, false},
        {"wrong type", [](FakeCommandServer& s) { s.SetHandshakeAnswer(2, "accept"); }, 1, false},
        {"no answer", [](FakeCommandServer& s) { s.IgnoreHandshake(); }, 1, false},
        {"status not 0", [](FakeCommandServer& s) { s.ScriptAlways(44, Answer::Status(7)); }, 4,
         true},
        {"status 4 to the end", [](FakeCommandServer& s) { s.ScriptAlways(44, Answer::Status(4)); },
         4, true},
        {"version query fails", [](FakeCommandServer& s) { s.Script(130, Answer::Status(5)); }, 4,
         true},
    };
    for (const HandshakeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row has its own segments and server, so that no script or leftover message reaches
        // the next row.
        zavtest::ShmNames names;
        FakeCommandServer server(names.suffix());
        row.script(server);
        ProbeClient client(names.suffix(), ShortTimeouts());
        testing::internal::CaptureStdout();
        EXPECT_EQ(Connect(client), row.error);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(client.HasChannel(), row.channelAndConnected);
        EXPECT_EQ(client.IsConnected(), row.channelAndConnected);
    }
}

// A server that is still making its segments is no server yet: without
// its stream segment the connection would never see a frame.
TEST_F(DoroClientTest, HandshakeNeedsAllThreeSegments) {
    FakeCommandServer server(m_names.suffix());
    // Unlinking removes only the name: the server keeps its mapping, but a client that opens the
    // segment afterwards no longer finds it.
    shm_unlink(("/" + m_names.fullName(DoroSharedMem::kStreamSegmentName)).c_str());
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    EXPECT_EQ(Connect(client), DoroClient::kConnectHandshakeFailed);
    EXPECT_FALSE(client.HasChannel());
    // Not even "connect" was sent, so the client looks for the segments before it writes to any of
    // them.
    EXPECT_TRUE(server.ReceivedMessages().empty());
}

TEST_F(DoroClientTest, StatusWaitRepeatsWhileTheServerAnswers4) {
    FakeCommandServer server(m_names.suffix());
    server.Script(44, Answer::Status(4));
    server.Script(44, Answer::Status(4));
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    testing::internal::CaptureStdout();
    EXPECT_EQ(Connect(client), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("MSG_COMMUNICATION_ERROR at 212"),
              std::string::npos);
    // Two scripted answers of 4 and then the fake server's ordinary answer, which ends the wait:
    // three queries.
    EXPECT_EQ(server.CountOf(44), 3u);
}

// The commands of the connect sequence, and the version texts it leaves,
// for servers of the versions that differ in it.
struct VersionRow {
    std::string serverVersion;
    // In the order sent and without the handshake, which is not a command. The test compares the
    // whole list, so an added, missing or moved command fails it.
    std::vector<int> commands;
    // The version the client assumes the server writes its frames for. It stays at "1.0" unless
    // the server was told the client's version and accepted it.
    std::string streamVersion;
};

TEST_F(DoroClientTest, ConnectOrderAndVersionsPerServerVersion) {
    const std::vector<VersionRow> rows = {
        // Too old to be told the client's version; the configuration and
        // camera count are the defaults (with intensity and shutter asked).
        {"1.2.0", {44, 130, 52, 50}, "1.0"},
        {"2.1.0", {44, 130, 60, 132, 61, 65}, kAnnounced},
        {"5.3.0", {44, 130, 60, 132, 61, 65, 71}, kAnnounced},
        {"6.0.0.0-a7d3b90", {44, 130, 60, 132, 61, 65, 71}, kAnnounced},
    };
    for (const VersionRow& row : rows) {
        SCOPED_TRACE(row.serverVersion);
        zavtest::ShmNames names;
        FakeCommandServer server(names.suffix());
        server.SetVersion(row.serverVersion);
        ProbeClient client(names.suffix(), ShortTimeouts());
        EXPECT_EQ(Connect(client), 0);
        EXPECT_EQ(server.CommandIds(), row.commands);
        EXPECT_EQ(client.PeerVersion(), row.serverVersion);
        EXPECT_EQ(client.StreamPeerVersion(), row.streamVersion);
        // The 1.2.0 server gets no command 132, so nothing is compared in its row; in the others
        // the command list above has already shown that 132 was sent.
        for (const auto& received : server.ReceivedMessages()) {
            if (received.id == 132) {
                EXPECT_EQ(received.payload, kAnnounced);
            }
        }
    }
}

TEST_F(DoroClientTest, StreamStaysAt10WhenTheServerRefusesTheClientVersion) {
    FakeCommandServer server(m_names.suffix());
    server.SetVersion("2.4.0");
    // A refusal does not fail the connect. The server goes on writing frames for a client of
    // version 1.0, so the client must read them by that rule, although it knows the server as
    // 2.4.0.
    server.Script(132, Answer::Status(7));
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    EXPECT_EQ(Connect(client), 0);
    EXPECT_EQ(client.PeerVersion(), "2.4.0");
    EXPECT_EQ(client.StreamPeerVersion(), "1.0");
}

// The server took the announcement but its answer came too late: asked
// again, it answers, and the stream is read the way the server writes it.
TEST_F(DoroClientTest, AnnouncementWithoutAnswerIsRepeated) {
    FakeCommandServer server(m_names.suffix());
    server.Script(132, Answer::Silent());
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    testing::internal::CaptureStdout();
    EXPECT_EQ(Connect(client), 0);
    // Exactly one report: the first announcement ran into the reply time-out, and the repeated one
    // was answered.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MSG_COMMUNICATION_ERROR at 346\n");
    EXPECT_EQ(server.CountOf(132), 2u);
    EXPECT_EQ(client.StreamPeerVersion(), kAnnounced);
}

TEST_F(DoroClientTest, FirstReadsTakeImageSizeAndCameraCount) {
    FakeCommandServer server(m_names.suffix());
    CameraConfiguration configuration;
    configuration.resolution = TPoint<int>(1280, 1024);
    server.Script(65, Answer::Typed(32, configuration, kAnnounced));
    server.Script(71, Answer::Typed(35, 3u, kAnnounced));
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    EXPECT_EQ(Connect(client), 0);
    EXPECT_EQ(client.ImageWidth(), 1280);
    EXPECT_EQ(client.ImageHeight(), 1024);
    // Starts at 0, so the 3 can come only from the answer to command 71 during the connect.
    int count = 0;
    EXPECT_EQ(client.GetNumCamerasCached(count), 0);
    EXPECT_EQ(count, 3);
}

TEST_F(DoroClientTest, ImageSizeStaysUnknownWithoutCameraConfiguration) {
    FakeCommandServer server(m_names.suffix());
    // A refused configuration does not fail the connect either, so code that uses the image size
    // has to expect 0 by 0, meaning unknown, on a connected client.
    server.Script(65, Answer::Status(5));
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    EXPECT_EQ(Connect(client), 0);
    EXPECT_EQ(client.ImageWidth(), 0);
    EXPECT_EQ(client.ImageHeight(), 0);
}

TEST_F(DoroClientTest, DisconnectTellsTheServerAndKeepsTheChannel) {
    FakeCommandServer server(m_names.suffix());
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    ASSERT_EQ(Connect(client), 0);
    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(client.HasChannel());
    // The server's loop takes the message within a few milliseconds.
    zavtest::PollUntil([&] { return server.ReceivedMessages().back().payload == "disconnect"; });
    // Leaving is announced with a handshake message, not with a command, so it has no reply to
    // wait for.
    EXPECT_EQ(server.ReceivedMessages().back().type, DoroSharedMem::kMessageHandshake);
    EXPECT_EQ(server.ReceivedMessages().back().payload, "disconnect");
}

// Operations that look at the connected flag send nothing once it is
// cleared; those that do not still send while a channel exists; without a
// channel neither sends.
TEST_F(DoroClientTest, ConnectedFlagRows) {
    FakeCommandServer server(m_names.suffix());
    ProbeClient client(m_names.suffix(), ShortTimeouts());
    // This client never connects and so has no channel, unlike the other one, whose channel
    // outlives its Disconnect.
    ProbeClient never(m_names.suffix(), ShortTimeouts());
    ASSERT_EQ(Connect(client), 0);
    client.Disconnect();
    // The "disconnect" may still arrive after this. It does not disturb the checks below, because
    // CommandIds lists no handshake messages.
    server.ClearReceived();

    ModelList models;
    EXPECT_EQ(client.GetModelList(models), DoroClient::kResultNotConnected);
    EXPECT_EQ(client.SystemCheck(), DoroClient::kResultNotConnected);
    EXPECT_TRUE(server.CommandIds().empty());
    // A status other than 0 shows that the result came from the server and not from the client
    // itself.
    server.Script(14, Answer::Status(6));
    EXPECT_EQ(client.SetReference(TMatrix<float>::Identity()), 6);
    EXPECT_EQ(server.CommandIds(), std::vector<int>{14});

    EXPECT_EQ(never.GetModelList(models), DoroClient::kResultNotConnected);
    EXPECT_EQ(never.SetReference(TMatrix<float>::Identity()), DoroClient::kResultNotConnected);
    EXPECT_EQ(server.CommandIds(), std::vector<int>{14});
}

// Starts each test with a connected client and a server whose record is empty.
class DoroClientReplyTest : public DoroClientTest {
protected:
    void SetUp() override {
        // The server comes first, because the client finds its segments only once the server has
        // made them.
        m_server = std::make_unique<FakeCommandServer>(m_names.suffix());
        m_client = std::make_unique<ProbeClient>(m_names.suffix(), ShortTimeouts());
        ASSERT_EQ(Connect(*m_client), 0);
        // Drops the connect sequence, so that exact comparisons of CommandIds see only the
        // commands of the test.
        m_server->ClearReceived();
    }
    void TearDown() override {
        // The client goes first, while the server it is connected to still exists.
        m_client.reset();
        m_server.reset();
    }
    // Checks all three segments through the client's channel. A message left in one of them could
    // be taken for the answer to a later command.
    bool ChannelEmpty() {
        DoroShmClientChannel& channel = m_client->Channel();
        return SegmentEmpty(channel.RequestSegment()) && SegmentEmpty(channel.ReplySegment()) &&
               SegmentEmpty(channel.StreamSegment());
    }

    std::unique_ptr<FakeCommandServer> m_server;
    std::unique_ptr<ProbeClient> m_client;
};

TEST_F(DoroClientReplyTest, StatusInPlaceOfATypedReplyLeavesTheValue) {
    // Status 5 is a valid answer from the server and not a failure of the exchange, so it is
    // passed on without a report.
    m_server->Script(20, Answer::Status(5));
    double value = 1.5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_client->TypedCommand(20, 18, value, 611), 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(value, 1.5);
}

TEST_F(DoroClientReplyTest, TypedReplyOfTheExpectedTypeIsDecoded) {
    m_server->Script(20, Answer::Typed(18, 0.25, kAnnounced));
    double value = 1.5;
    EXPECT_EQ(m_client->TypedCommand(20, 18, value, 611), 0);
    EXPECT_EQ(value, 0.25);
}

// Every failure of the reply rule gives 4 with the operation's report; the
// reply segment is left empty.
TEST_F(DoroClientReplyTest, FailedRepliesReportTheirNumberAndEmptyTheSegments) {
    struct Row {
        const char* name;
        Answer answer;
    };
    // The first row has a body that would decode, so only its type is wrong; the second has the
    // right type but a single byte where a double is expected. The server's own 4 equals the
    // client's failure code, so a caller cannot tell the two apart, and it is reported in the same
    // way.
    const std::vector<Row> rows = {
        {"wrong type", Answer::Typed(19, 0.25, kAnnounced)},
        {"body that does not decode", Answer::Raw(18, "\x08")},
        {"status that is no number", Answer::Raw(2, "ok")},
        {"the server's status 4", Answer::Status(4)},
        {"no reply in time", Answer::Silent()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_server->Script(20, row.answer);
        double value = 1.5;
        testing::internal::CaptureStdout();
        EXPECT_EQ(m_client->TypedCommand(20, 18, value, 611), 4);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "MSG_COMMUNICATION_ERROR at 611\n");
        EXPECT_TRUE(ChannelEmpty());
    }
}

TEST_F(DoroClientReplyTest, IntRepliesAreDecimalText) {
    int value = -1;
    m_server->Script(9, Answer::Raw(10, "12"));
    EXPECT_EQ(m_client->IntCommand(9, 10, value, 695), 0);
    EXPECT_EQ(value, 12);
    // The whole text must be a number. Reading just the leading digits would give 12 again, the
    // value already there, so it is the result 4 that shows the refusal.
    m_server->Script(9, Answer::Raw(10, "12x"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_client->IntCommand(9, 10, value, 695), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MSG_COMMUNICATION_ERROR at 695\n");
    EXPECT_EQ(value, 12);
}

TEST_F(DoroClientReplyTest, BlockedSendFailsWithoutReport) {
    m_server->PlayDead();
    // A message the server never takes keeps the request segment occupied.
    ASSERT_EQ(
        m_client->Channel().SendData(m_client->Channel().RequestSegment(), 11, "chunk", 0.0, false),
        DoroSharedMem::SendResult::Written);
    testing::internal::CaptureStdout();
    // The 4 comes from the send, which found the segment occupied, and not from a reply; that is
    // why nothing is printed, unlike for the failed replies above.
    EXPECT_EQ(m_client->StatusCommand(22, 518), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The waiting message is not replaced.
    int type = 0;
    std::string payload;
    ASSERT_TRUE(m_client->Channel().RequestSegment()->read(type, payload));
    EXPECT_EQ(type, 11);
}

TEST_F(DoroClientReplyTest, PayloadLargerThanTheSegmentIsRefusedBeforeWriting) {
    // The payload alone is as large as the segment, which leaves no room for the rest of the
    // message.
    const std::string huge(DoroSharedMem::kCommandSegmentSize, 'x');
    EXPECT_EQ(m_client->StatusCommand(48, 551, huge), 4);
    EXPECT_TRUE(ChannelEmpty());
    // Gives the server's loop time to take a message, had one been written; without the pause the
    // empty list would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_server->CommandIds().empty());
}

// A reply that comes after its command gave up belongs to that command, not
// to the next one.
TEST_F(DoroClientReplyTest, LateReplyIsNotTakenByTheNextCommand) {
    struct Row {
        const char* name;
        // Pause between the failed command and the next one.
        double pause;
    };
    // The client gives up after 0.3 s and the late reply is due at 0.45 s. Without a pause the
    // next command is already waiting when the 7 arrives; with a pause of 0.5 s it starts at about
    // 0.8 s and finds the 7 lying there. Both times it must drop the 7 and wait for its own 9.
    for (const Row& row : {Row{"next command while the late reply is due", 0.0},
                           Row{"next command after the late reply came", 0.5}}) {
        SCOPED_TRACE(row.name);
        m_server->Script(22, Answer::Status(7).Delayed(0.45));
        m_server->Script(23, Answer::Status(9));
        testing::internal::CaptureStdout();
        EXPECT_EQ(m_client->StatusCommand(22, 518), 4);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "MSG_COMMUNICATION_ERROR at 518\n");
        std::this_thread::sleep_for(std::chrono::duration<double>(row.pause));
        EXPECT_EQ(m_client->StatusCommand(23, 533), 9);
        // A third command with the plain answer 0 shows that requests and replies are in step
        // again.
        EXPECT_EQ(m_client->StatusCommand(22, 518), 0);
    }
}

TEST_F(DoroClientReplyTest, CommandNobodyTookIsWithdrawnAndOwesNothing) {
    m_server->PlayDead();
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_client->StatusCommand(22, 518), 4);
    testing::internal::GetCapturedStdout();
    // The client took its unanswered command back out of the request segment. Left there, it would
    // be carried out after Wake, long after the caller was told that it failed.
    EXPECT_TRUE(ChannelEmpty());
    // Awake again, the server never saw the command: the next command does
    // not wait for an answer to it.
    m_server->Script(23, Answer::Status(9));
    m_server->Wake();
    int result = 0;
    const double seconds = SecondsOf([&] { result = m_client->StatusCommand(23, 533); });
    EXPECT_EQ(result, 9);
    // Below the reply time-out of 0.3 s: a client that still expected an answer to the withdrawn
    // command would need longer.
    EXPECT_LT(seconds, 0.2);
    EXPECT_EQ(m_server->CommandIds(), std::vector<int>{23});
}

TEST_F(DoroClientReplyTest, ReadBinaryNeverCopiesPastTheDestination) {
    DoroSharedMem& server = m_server->Channel();
    // Keeps the fake server's own loop out of the exchange while the test writes chunks through
    // the server's channel.
    m_server->PlayDead();
    unsigned char buffer[8] = {};
    const auto sendChunk = [&](const std::string& bytes) {
        BinaryChunk chunk(bytes.data(), static_cast<int32_t>(bytes.size()));
        return server.SendBinaryChunk(chunk, false);
    };
    // A segment holds one message at a time, so the second chunk can go only after the first was
    // read. The writer therefore needs a thread of its own beside the reading one. Two chunks of 4
    // bytes fill the 8 byte buffer exactly.
    std::thread writer([&] {
        sendChunk("abcd");
        sendChunk("efgh");
    });
    EXPECT_TRUE(m_client->Binary(buffer, sizeof buffer));
    writer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");

    // The dashes make a partial copy visible: a chunk of 6 bytes for 4 bytes of room is refused
    // whole, not cut to fit.
    unsigned char small[4] = {'-', '-', '-', '-'};
    std::thread longWriter([&] { sendChunk("123456"); });
    EXPECT_FALSE(m_client->Binary(small, sizeof small));
    longWriter.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 4), "----");
    // A missing chunk fails after the chunk time-out.
    EXPECT_FALSE(m_client->Binary(small, sizeof small));
}

TEST(DoroClientVersionGate, Table) {
    struct Row {
        const char* version;
        int major;
        int minor;
        bool open;
    };
    // Versions compare as numbers, the major one first: "10.0" passes 5.3 although its text sorts
    // before it, and 6.0 passes although its minor number is smaller. Later fields do not count,
    // so "5.2.9" stays below 5.3. A text without numbers, or an empty one, fails even 1.0, so an
    // unknown server gets no gated command.
    const std::vector<Row> rows = {
        {"2.0", 2, 1, false},   {"2.0", 2, 0, true},
        {"1.0", 2, 1, false},   {"1.0", 3, 0, false},
        {"1.0", 5, 3, false},   {"5.3.0", 5, 3, true},
        {"5.2.9", 5, 3, false}, {"6.0.0.0-a7d3b90", 5, 3, true},
        {"10.0", 5, 3, true},   {"", 1, 0, false},
        {"x.y", 1, 0, false},
    };
    // One client without a connection serves all rows, since the gate looks only at the version
    // text set before each check.
    ProbeClient client;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " >= " + std::to_string(row.major) + "." +
                     std::to_string(row.minor));
        client.SetPeerVersionForTest(row.version);
        EXPECT_EQ(client.ServerVersionAtLeast(row.major, row.minor), row.open);
    }
}

}  // namespace
