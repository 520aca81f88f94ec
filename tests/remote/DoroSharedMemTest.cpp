// Both sides of the shared-memory channel in one process: directions,
// overwrite policies, time-outs, binary chunks and the server's handshake.

#include "remote/shm/DoroSharedMem.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroShmServerChannel.h"

namespace {

// The members are built in the order they are declared, and that order matters: names supplies the
// suffix for both sides, and the server has to exist before the client, which does not connect
// without one. They are destroyed in reverse, so the client goes first.
class ShmChannel : public ::testing::Test {
protected:
    zavtest::ShmNames names;
    DoroShmServerChannel server{0, names.suffix()};
    DoroSharedMem client{DoroSharedMem::CLIENT, names.suffix()};

    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use both ends
    // without checking the connection again.
    void SetUp() override {
        ASSERT_TRUE(server.Connected());
        ASSERT_TRUE(client.Connected());
    }
};

using Sent = DoroSharedMem::SendResult;

// The steady clock is not moved by changes to the system time, so the limits tested with it hold
// even if the clock is set meanwhile.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// No server is created for this suffix, so the calls must return a failure instead of waiting or
// touching a segment. FlushChannel has no result to compare; the test just needs it to return.
TEST(ShmChannelNoServer, ClientIsNotConnectedAndEveryCallFails) {
    zavtest::ShmNames names;
    DoroSharedMem client(DoroSharedMem::CLIENT, names.suffix());
    EXPECT_FALSE(client.Connected());
    int type = 0;
    std::string payload;
    EXPECT_EQ(client.SendCommandData(255, "connect", 0.0), Sent::Unavailable);
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0));
    EXPECT_FALSE(client.ReadRealtimeData(type, payload, 0.0));
    BinaryChunk chunk;
    BinaryChunk bytes("x", 1);
    EXPECT_EQ(client.SendBinaryChunk(bytes, false), DoroSharedMem::kChunkFailed);
    EXPECT_EQ(client.ReadBinaryChunk(chunk), DoroSharedMem::kChunkFailed);
    client.FlushChannel();
}

TEST_F(ShmChannel, SegmentsHaveTheirSizesAndDirections) {
    // These limits are the basis of the size tests below: 65525 bytes for the stream and 524277
    // for the other two segments are each one byte too many.
    EXPECT_EQ(server.RequestSegment()->maxPayload(), 524276);
    EXPECT_EQ(server.ReplySegment()->maxPayload(), 524276);
    EXPECT_EQ(server.StreamSegment()->maxPayload(), 65524);
    EXPECT_EQ(client.StreamSegment()->fullName(), "Global\\ZAVSHMEM_DAT" + names.suffix());

    int type = 0;
    std::string payload;
    ASSERT_EQ(client.SendCommandData(1, "request", 0.1), Sent::Written);
    // The client writes to the request segment but reads from the reply segment, so it must not
    // see its own message. The server's read right after shows that this attempt did not use the
    // message up.
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0)) << "not on the client's read side";
    ASSERT_TRUE(server.ReadCommandData(type, payload, 0.1));
    EXPECT_EQ(payload, "request");

    ASSERT_EQ(server.SendCommandData(2, "0", 0.1), Sent::Written);
    EXPECT_FALSE(server.ReadCommandData(type, payload, 0.0));
    ASSERT_TRUE(client.ReadCommandData(type, payload, 0.1));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, "0");

    ASSERT_EQ(server.SendRealtimeData(5, "frame", 0.001), Sent::Written);
    ASSERT_TRUE(client.ReadRealtimeData(type, payload, 0.05));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(payload, "frame");
}

TEST_F(ShmChannel, ClientAndStreamOverwriteUnreadMessagesServerReplyDoesNot) {
    int type = 0;
    std::string payload;

    ASSERT_EQ(client.SendCommandData(255, "connect", 0.0), Sent::Written);
    EXPECT_EQ(client.SendCommandData(255, "again", 0.0), Sent::Occupied)
        << "one attempt never overwrites";
    // Nothing reads in between, so Written here means that "connect" was replaced and is lost; the
    // server then finds just "newer".
    ASSERT_EQ(client.SendCommandData(1, "newer", 2.0), Sent::Written);
    ASSERT_TRUE(server.ReadCommandData(type, payload, 0.0));
    EXPECT_EQ(payload, "newer");

    ASSERT_EQ(server.SendCommandData(2, "first", 0.0), Sent::Written);
    EXPECT_EQ(server.SendCommandData(2, "second", 0.01), Sent::Occupied);
    ASSERT_TRUE(client.ReadCommandData(type, payload, 0.0));
    EXPECT_EQ(payload, "first");

    ASSERT_EQ(server.SendRealtimeData(5, "old frame", 0.001), Sent::Written);
    ASSERT_EQ(server.SendRealtimeData(5, "new frame", 2.0), Sent::Written);
    ASSERT_TRUE(client.ReadRealtimeData(type, payload, 0.0));
    EXPECT_EQ(payload, "new frame");
}

TEST_F(ShmChannel, TimedReadGivesUpAndUnstorableWritesFailAtOnce) {
    int type = 0;
    std::string payload;
    EXPECT_FALSE(server.ReadCommandData(type, payload, 0.005));

    // Five sends follow, each with a time-out of 30 seconds. If even one of them waited, the total
    // would exceed the limit of 10 seconds, so one measurement covers them together.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.SendRealtimeData(5, std::string(65525, 'x'), 30.0), Sent::TooLarge);
    EXPECT_EQ(client.SendCommandData(1, std::string(524277, 'x'), 30.0), Sent::TooLarge);
    // Empty payloads would be invisible to the reader; neither is reported
    // as sent, and no time-out is waited for either.
    EXPECT_EQ(server.SendRealtimeData(5, "", 30.0), Sent::EmptyPayload);
    EXPECT_EQ(client.SendCommandData(2, "", 30.0), Sent::EmptyPayload);
    EXPECT_EQ(server.SendCommandData(2, "", 30.0), Sent::EmptyPayload);
    EXPECT_LT(SecondsSince(start), 10.0) << "no waiting for a message that can never be stored";
    EXPECT_FALSE(client.ReadRealtimeData(type, payload, 0.0));
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0));
    EXPECT_FALSE(server.ReadCommandData(type, payload, 0.0));

    // The largest permitted payload, 65524 bytes, has to fit, and in a single attempt, as the
    // time-out is 0.0. One byte more was refused above.
    ASSERT_EQ(server.SendRealtimeData(5, std::string(65524, 'x'), 0.0), Sent::Written);
    ASSERT_TRUE(client.ReadRealtimeData(type, payload, 0.0));
    EXPECT_EQ(payload.size(), 65524u);
}

// A frame written while the client waits on the stream is taken in that
// same wait, also after the quick looks that found the segment empty.
TEST_F(ShmChannel, StreamReadTakesAFrameWrittenDuringTheWait) {
    // The delay of 20 milliseconds lets the reader start waiting first. The read has 5 seconds, so
    // a slow machine does not make the test fail.
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server.SendRealtimeData(5, "frame", 1.0);
    });
    int type = 0;
    std::string payload;
    const bool read = client.ReadRealtimeData(type, payload, 5.0);
    // The thread is joined before the ASSERT, because a failed ASSERT returns at once and
    // destroying a std::thread that is still joinable ends the program.
    writer.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(payload, "frame");
}

// The command thread checks and repairs all three segments while the
// processing thread writes frames to the stream segment.
TEST_F(ShmChannel, SegmentsAreRepairedWhileAnotherThreadWritesFrames) {
    // Both variables are used by two threads at the same time: the main thread clears running and
    // polls written, the frame thread does the reverse. They have to be atomic.
    std::atomic<bool> running{true};
    std::atomic<int> written{0};
    std::thread frames([&] {
        while (running) {
            if (server.SendRealtimeData(5, "frame", 0.001) == Sent::Written) ++written;
        }
    });
    // The name is used directly with shm_unlink, and POSIX shared memory names begin with a slash.
    const std::string stream = "/" + names.fullName(DoroSharedMem::kStreamSegmentName);
    // Repairs go on until a good number of frames was written meanwhile.
    const auto start = std::chrono::steady_clock::now();
    // The loop needs both 50 rounds and 20 written frames: with 20 frames reached at round 30 it
    // still goes on to round 50. The 10 second limit ends it if frames stop getting through, and
    // the check after the join then fails.
    for (int round = 0; (round < 50 || written < 20) && SecondsSince(start) < 10.0; ++round) {
        // Unlinking removes just the name; memory that is already mapped stays valid, so the
        // writing thread can go on while CheckSegments() restores the segment.
        shm_unlink(stream.c_str());
        EXPECT_TRUE(server.CheckSegments());
        std::this_thread::yield();
    }
    running = false;
    frames.join();
    EXPECT_GE(written.load(), 20);

    // A new client opens the stream by its name and so finds the segment that exists now, whereas
    // the fixture's client was attached before the names were removed. Receiving "latest" shows
    // that the server writes to that same segment.
    DoroSharedMem next(DoroSharedMem::CLIENT, names.suffix());
    ASSERT_EQ(server.SendRealtimeData(5, "latest", 0.01), Sent::Written);
    int type = 0;
    std::string payload;
    ASSERT_TRUE(next.ReadRealtimeData(type, payload, 0.1));
    EXPECT_EQ(payload, "latest");
}

TEST_F(ShmChannel, FlushChannelEmptiesAllThreeSegments) {
    ASSERT_EQ(client.SendCommandData(1, "command", 0.0), Sent::Written);
    ASSERT_EQ(server.SendCommandData(2, "0", 0.0), Sent::Written);
    ASSERT_EQ(server.SendRealtimeData(5, "frame", 0.0), Sent::Written);
    // The client clears all three segments, including the request it wrote itself and the two it
    // normally reads, so neither side finds anything afterwards.
    client.FlushChannel();
    int type = 0;
    std::string payload;
    EXPECT_FALSE(server.ReadCommandData(type, payload, 0.0));
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0));
    EXPECT_FALSE(client.ReadRealtimeData(type, payload, 0.0));
}

TEST_F(ShmChannel, BinaryChunksCarryTheirBytesBothWays) {
    std::string bytes(307200, '\0');
    // The pattern runs through all 256 byte values before it repeats, for example 37 * 7 = 259
    // becomes 3. It therefore contains zero bytes, and a transfer that stopped at the first of
    // them would be noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    BinaryChunk sent(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(client.SendBinaryChunk(sent, false), DoroSharedMem::kChunkDone);

    // The chunk starts with other content and another length, so the read has to replace both.
    // Below it is used again and must shrink from 307200 to 16 bytes.
    BinaryChunk received(std::string(10, 'z').data(), 10);
    ASSERT_EQ(server.ReadBinaryChunk(received), DoroSharedMem::kChunkDone);
    ASSERT_EQ(received.Length(), 307200);
    EXPECT_EQ(std::string(received.Data(), received.Length()), bytes);

    BinaryChunk path("/tmp/calibration", 16);
    ASSERT_EQ(server.SendBinaryChunk(path, false), DoroSharedMem::kChunkDone);
    ASSERT_EQ(client.ReadBinaryChunk(received), DoroSharedMem::kChunkDone);
    EXPECT_EQ(std::string(received.Data(), received.Length()), "/tmp/calibration");
}

// A chunk without bytes cannot travel: its sender learns so and nothing
// reaches the peer (which could not see it anyway).
TEST_F(ShmChannel, EmptyChunkIsReportedAndNotSent) {
    BinaryChunk empty;
    EXPECT_EQ(client.SendBinaryChunk(empty, false), DoroSharedMem::kChunkEmpty);
    EXPECT_EQ(server.SendBinaryChunk(empty, true), DoroSharedMem::kChunkEmpty);
    // A failed read must leave the caller's chunk as it was, which the text "kept" makes visible.
    BinaryChunk received("kept", 4);
    EXPECT_EQ(server.ReadBinaryChunk(received), DoroSharedMem::kChunkFailed);
    EXPECT_EQ(std::string(received.Data(), received.Length()), "kept");
    EXPECT_EQ(client.ReadBinaryChunk(received), DoroSharedMem::kChunkFailed);

    ASSERT_EQ(client.SendBinaryChunk(BinaryChunk("1", 1), false), DoroSharedMem::kChunkDone);
    ASSERT_EQ(server.ReadBinaryChunk(received), DoroSharedMem::kChunkDone);
    EXPECT_EQ(received.Length(), 1) << "the channel works on";
}

TEST_F(ShmChannel, ChunkReadLeavesOtherMessagesAndOversizedChunkFails) {
    BinaryChunk chunk;
    EXPECT_EQ(server.ReadBinaryChunk(chunk), DoroSharedMem::kChunkFailed)
        << "nothing within the time-out";

    // A status message of type 2 lies where the chunk is expected. The chunk read must fail
    // without consuming it, so that the ordinary read below still gets it.
    ASSERT_EQ(client.SendCommandData(2, "4", 0.0), Sent::Written);
    EXPECT_EQ(server.ReadBinaryChunk(chunk), DoroSharedMem::kChunkFailed);
    int type = 0;
    std::string payload;
    ASSERT_TRUE(server.ReadCommandData(type, payload, 0.0)) << "the status was not swallowed";
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, "4");

    // One byte more than the reply segment's 524276 is refused as a whole; the read afterwards
    // shows that no part of it was sent.
    std::string tooBig(524277, 'x');
    BinaryChunk big(tooBig.data(), static_cast<int32_t>(tooBig.size()));
    EXPECT_EQ(server.SendBinaryChunk(big, true), DoroSharedMem::kChunkFailed);
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0));
}

// WaitForRequest deals with the handshake itself: "connect" of type 255 is answered with "accept",
// and "disconnect" is reported without an answer. Other messages are handed to the caller with
// type and payload unchanged.
TEST_F(ShmChannel, WaitForRequestAnswersTheHandshake) {
    int type = -1;
    std::string payload;
    EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kNothingArrived);

    // A second "connect" without a "disconnect" in between is answered too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_EQ(client.SendCommandData(255, "connect", 0.1), Sent::Written);
        EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kClientConnected);
        int replyType = 0;
        std::string reply;
        ASSERT_TRUE(client.ReadCommandData(replyType, reply, 0.1));
        EXPECT_EQ(replyType, 255);
        EXPECT_EQ(reply, "accept");
    }

    ASSERT_EQ(client.SendCommandData(255, "disconnect", 0.1), Sent::Written);
    EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kClientDisconnected);
    EXPECT_FALSE(client.ReadCommandData(type, payload, 0.0)) << "no answer to a disconnect";

    struct Case {
        int type;
        std::string payload;
    };
    // Type 255 alone does not make a handshake. "connected" begins with "connect" but must still
    // come through as a request, so the text has to be compared in full and not by its beginning.
    for (const Case& c : {Case{255, "connected"}, Case{255, "x"}, Case{1, "command"}, Case{2, "4"},
                          Case{11, "c"}}) {
        SCOPED_TRACE(c.payload);
        ASSERT_EQ(client.SendCommandData(c.type, c.payload, 0.1), Sent::Written);
        EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kRequestArrived);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(payload, c.payload);
    }
}

}  // namespace
