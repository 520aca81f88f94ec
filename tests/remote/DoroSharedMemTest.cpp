// Both sides of the shared-memory channel in one process: directions,
// overwrite policies, time-outs, binary chunks and the server's handshake.

#include "remote/shm/DoroSharedMem.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroShmServerChannel.h"

namespace {

class ShmChannel : public ::testing::Test {
protected:
    zavtest::ShmNames names;
    DoroShmServerChannel server{0, names.suffix()};
    DoroSharedMem client{DoroSharedMem::CLIENT, names.suffix()};

    void SetUp() override {
        ASSERT_TRUE(server.Connected());
        ASSERT_TRUE(client.Connected());
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ShmChannelNoServer, ClientIsNotConnectedAndEveryCallFails) {
    zavtest::ShmNames names;
    DoroSharedMem client(DoroSharedMem::CLIENT, names.suffix());
    EXPECT_FALSE(client.Connected());
    int type = 0;
    std::string payload;
    EXPECT_FALSE(client.SendCommandData(255, "connect", 0.0));
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0));
    EXPECT_FALSE(client.ReadRealtimeData(type, payload, 0.0));
    BinaryChunk chunk;
    EXPECT_EQ(client.SendBinaryChunk(chunk, false), 4);
    EXPECT_EQ(client.ReadBinaryChunk(chunk), 4);
    client.FlushChannel();
}

TEST_F(ShmChannel, SegmentsHaveTheirSizesAndDirections) {
    EXPECT_EQ(server.RequestSegment()->maxPayload(), 524276);
    EXPECT_EQ(server.ReplySegment()->maxPayload(), 524276);
    EXPECT_EQ(server.StreamSegment()->maxPayload(), 65524);
    EXPECT_EQ(client.StreamSegment()->fullName(), "Global\\ZAVSHMEM_DAT" + names.suffix());

    int type = 0;
    std::string payload;
    ASSERT_TRUE(client.SendCommandData(1, "request", 0.1));
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0)) << "not on the client's read side";
    ASSERT_TRUE(server.ReadCommandData(type, payload, 0.1));
    EXPECT_EQ(payload, "request");

    ASSERT_TRUE(server.SendCommandData(2, "0", 0.1));
    EXPECT_FALSE(server.ReadCommandData(type, payload, 0.0));
    ASSERT_TRUE(client.ReadCommandData(type, payload, 0.1));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, "0");

    ASSERT_TRUE(server.SendRealtimeData(5, "frame", 0.001));
    ASSERT_TRUE(client.ReadRealtimeData(type, payload, 0.05));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(payload, "frame");
}

TEST_F(ShmChannel, ClientAndStreamOverwriteUnreadMessagesServerReplyDoesNot) {
    int type = 0;
    std::string payload;

    ASSERT_TRUE(client.SendCommandData(255, "connect", 0.0));
    EXPECT_FALSE(client.SendCommandData(255, "again", 0.0)) << "one attempt never overwrites";
    ASSERT_TRUE(client.SendCommandData(1, "newer", 2.0));
    ASSERT_TRUE(server.ReadCommandData(type, payload, 0.0));
    EXPECT_EQ(payload, "newer");

    ASSERT_TRUE(server.SendCommandData(2, "first", 0.0));
    EXPECT_FALSE(server.SendCommandData(2, "second", 0.01));
    ASSERT_TRUE(client.ReadCommandData(type, payload, 0.0));
    EXPECT_EQ(payload, "first");

    ASSERT_TRUE(server.SendRealtimeData(5, "old frame", 0.001));
    ASSERT_TRUE(server.SendRealtimeData(5, "new frame", 2.0));
    ASSERT_TRUE(client.ReadRealtimeData(type, payload, 0.0));
    EXPECT_EQ(payload, "new frame");
}

TEST_F(ShmChannel, TimedReadGivesUpAndOversizedWriteFailsAtOnce) {
    int type = 0;
    std::string payload;
    EXPECT_FALSE(server.ReadCommandData(type, payload, 0.005));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.SendRealtimeData(5, std::string(65525, 'x'), 30.0));
    EXPECT_FALSE(client.SendCommandData(1, std::string(524277, 'x'), 30.0));
    EXPECT_LT(SecondsSince(start), 10.0) << "no waiting for a message that can never fit";
    EXPECT_FALSE(client.ReadRealtimeData(type, payload, 0.0));

    ASSERT_TRUE(server.SendRealtimeData(5, std::string(65524, 'x'), 0.0));
    ASSERT_TRUE(client.ReadRealtimeData(type, payload, 0.0));
    EXPECT_EQ(payload.size(), 65524u);
}

TEST_F(ShmChannel, FlushChannelEmptiesAllThreeSegments) {
    ASSERT_TRUE(client.SendCommandData(1, "command", 0.0));
    ASSERT_TRUE(server.SendCommandData(2, "", 0.0));
    ASSERT_TRUE(server.SendRealtimeData(5, "frame", 0.0));
    client.FlushChannel();
    int type = 0;
    std::string payload;
    EXPECT_FALSE(server.ReadCommandData(type, payload, 0.0));
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0));
    EXPECT_FALSE(client.ReadRealtimeData(type, payload, 0.0));
}

TEST_F(ShmChannel, BinaryChunksCarryTheirBytesBothWays) {
    std::string bytes(307200, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    BinaryChunk sent(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(client.SendBinaryChunk(sent, false), 0);

    BinaryChunk received(std::string(10, 'z').data(), 10);
    ASSERT_EQ(server.ReadBinaryChunk(received), 0);
    ASSERT_EQ(received.Length(), 307200);
    EXPECT_EQ(std::string(received.Data(), received.Length()), bytes);

    BinaryChunk path("/tmp/calibration", 16);
    ASSERT_EQ(server.SendBinaryChunk(path, false), 0);
    ASSERT_EQ(client.ReadBinaryChunk(received), 0);
    EXPECT_EQ(std::string(received.Data(), received.Length()), "/tmp/calibration");

    BinaryChunk empty;
    ASSERT_EQ(client.SendBinaryChunk(empty, false), 0);
    ASSERT_EQ(server.ReadBinaryChunk(received), 0) << "an empty chunk arrives as one";
    EXPECT_EQ(received.Length(), 0);
    EXPECT_EQ(received.Data(), nullptr);
}

TEST_F(ShmChannel, ChunkReadLeavesOtherMessagesAndOversizedChunkFails) {
    BinaryChunk chunk;
    EXPECT_EQ(server.ReadBinaryChunk(chunk), 4) << "nothing within the time-out";

    ASSERT_TRUE(client.SendCommandData(2, "4", 0.0));
    EXPECT_EQ(server.ReadBinaryChunk(chunk), 4);
    int type = 0;
    std::string payload;
    ASSERT_TRUE(server.ReadCommandData(type, payload, 0.0)) << "the status was not swallowed";
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, "4");

    std::string tooBig(524277, 'x');
    BinaryChunk big(tooBig.data(), static_cast<int32_t>(tooBig.size()));
    EXPECT_EQ(server.SendBinaryChunk(big, true), 4);
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0));
}

TEST_F(ShmChannel, WaitForRequestAnswersTheHandshake) {
    int type = -1;
    std::string payload;
    EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kNothingArrived);

    // A second "connect" without a "disconnect" in between is answered too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(client.SendCommandData(255, "connect", 0.1));
        EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kClientConnected);
        int replyType = 0;
        std::string reply;
        ASSERT_TRUE(client.ReadCommandData(replyType, reply, 0.1));
        EXPECT_EQ(replyType, 255);
        EXPECT_EQ(reply, "accept");
    }

    ASSERT_TRUE(client.SendCommandData(255, "disconnect", 0.1));
    EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kClientDisconnected);
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0)) << "no answer to a disconnect";

    struct Case {
        int type;
        std::string payload;
    };
    for (const Case& c :
         {Case{255, "connected"}, Case{255, ""}, Case{1, "command"}, Case{2, "4"}, Case{11, ""}}) {
        SCOPED_TRACE(c.payload);
        ASSERT_TRUE(client.SendCommandData(c.type, c.payload, 0.1));
        EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kRequestArrived);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(payload, c.payload);
    }
}

}  // namespace
