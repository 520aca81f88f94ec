// One segment of the shared-memory channel: naming, byte layout, ownership,
// and what happens to empty, oversized and corrupt messages.

#include "remote/shm/SharedMem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroShmServerChannel.h"

namespace {

constexpr int kSize = 64;
constexpr int kMaxPayload = kSize - SharedMem::kHeaderSize;

class ShmChannelSegment : public ::testing::Test {
protected:
    zavtest::ShmNames names;
    const std::string base = "ZAVTEST_SEG";
    std::string name() { return names.segment(base); }
};

TEST_F(ShmChannelSegment, ServerCreatesOwnerOnlyZeroedSegmentAndLockByFullName) {
    SharedMem server(name(), true, true, kSize);
    ASSERT_TRUE(server.isConnected());
    EXPECT_TRUE(server.isCreator());
    EXPECT_EQ(server.fullName(), "Global\\" + name());

    struct stat status {};
    ASSERT_EQ(stat(names.objectPath(base).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, kSize);
    EXPECT_EQ(stat(names.lockFile(base).c_str(), &status), 0) << "lock named full name + LK";

    SharedMem local(names.segment("ZAVTEST_LOCAL"), true, false, kSize);
    EXPECT_EQ(local.fullName(), "Local\\ZAVTEST_LOCAL" + names.suffix());
}

TEST_F(ShmChannelSegment, MessageUsesTheFixedByteLayoutAndIsTakenOnce) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    ASSERT_TRUE(client.isConnected());
    EXPECT_FALSE(client.isCreator());

    ASSERT_TRUE(client.write(5, "abc", false));
    zavtest::RawSegment raw(names.fullName(base), kSize);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.word(0), 0);
    EXPECT_EQ(raw.word(4), 3);
    EXPECT_EQ(raw.word(8), 5);
    EXPECT_EQ(raw.bytes(12, 3), "abc");

    int type = 0;
    std::string payload = "old content";
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(payload, "abc");
    EXPECT_EQ(raw.word(4), 0);
    EXPECT_FALSE(server.read(type, payload)) << "a message is read only once";
}

TEST_F(ShmChannelSegment, EmptyPayloadIsDeliveredNotLost) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);

    ASSERT_TRUE(client.write(11, "", false));
    EXPECT_FALSE(client.write(2, "x", false)) << "the empty message occupies the segment";

    int type = 0;
    std::string payload = "stale";
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 11);
    EXPECT_EQ(payload, "");
    EXPECT_FALSE(server.read(type, payload));
    EXPECT_TRUE(client.write(2, "x", false));
}

TEST_F(ShmChannelSegment, OccupiedSegmentRefusesUnlessOverwriting) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);

    ASSERT_TRUE(client.write(1, "first", false));
    EXPECT_FALSE(client.write(1, "second", false));
    ASSERT_TRUE(client.write(3, "", true)) << "overwrite, even with an empty message";
    ASSERT_TRUE(client.write(4, "third", true));

    int type = 0;
    std::string payload;
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 4);
    EXPECT_EQ(payload, "third");
}

TEST_F(ShmChannelSegment, PayloadMustFitTheSegment) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    ASSERT_EQ(client.maxPayload(), kMaxPayload);

    EXPECT_FALSE(client.write(1, std::string(kMaxPayload + 1, 'x'), false));
    EXPECT_FALSE(client.write(1, std::string(kMaxPayload + 1, 'x'), true));
    int type = 0;
    std::string payload;
    EXPECT_FALSE(server.read(type, payload)) << "a refused write leaves nothing behind";

    const std::string full(kMaxPayload, 'y');
    ASSERT_TRUE(client.write(1, full, false));
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(payload, full);
}

// Length fields that another process may leave: each is read as "no
// message", is never copied from, and does not block the next writer.
TEST_F(ShmChannelSegment, CorruptLengthFieldsNeitherOverReadNorBlock) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    zavtest::RawSegment raw(names.fullName(base), kSize);
    ASSERT_TRUE(raw.ok());

    for (int32_t length : {-1, -100000, kMaxPayload + 1, 1 << 30}) {
        SCOPED_TRACE(length);
        raw.setWord(4, length);
        raw.setWord(8, 5);
        int type = -7;
        std::string payload = "kept";
        EXPECT_FALSE(server.read(type, payload));
        EXPECT_EQ(type, -7);
        EXPECT_EQ(payload, "kept");
        EXPECT_TRUE(client.write(6, "next", false));
        ASSERT_TRUE(server.read(type, payload));
        EXPECT_EQ(type, 6);
        EXPECT_EQ(payload, "next");
    }
}

TEST_F(ShmChannelSegment, FlushDropsPendingMessages) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    int type = 0;
    std::string payload;

    for (const std::string& pending : {std::string("data"), std::string()}) {
        ASSERT_TRUE(client.write(1, pending, false));
        server.flush();
        EXPECT_FALSE(server.read(type, payload));
        EXPECT_TRUE(client.write(1, "after", false));
        client.flush();
    }
}

TEST_F(ShmChannelSegment, TakeLeavesAMessageOfAnotherType) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    std::string payload;

    EXPECT_EQ(server.take(11, payload), SharedMem::TakeResult::Empty);
    ASSERT_TRUE(client.write(2, "0", false));
    EXPECT_EQ(server.take(11, payload), SharedMem::TakeResult::OtherType);
    int type = 0;
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, "0");

    ASSERT_TRUE(client.write(11, "chunk", false));
    EXPECT_EQ(server.take(11, payload), SharedMem::TakeResult::Taken);
    EXPECT_EQ(payload, "chunk");
}

// The lock's semaphore goes away with the process that created it, for
// instance when the server restarts under an attached client, or when it is
// removed by hand. Nothing throws; the server makes its lock anew, and a
// client that attaches again talks to it.
TEST_F(ShmChannelSegment, VanishedLockFailsReadsAndWritesWithoutThrowing) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    ASSERT_TRUE(client.write(1, "x", false));

    const key_t key = ftok(names.lockFile(base).c_str(), 'p');
    ASSERT_NE(key, -1);
    const int semaphore = semget(key, 1, 0);
    ASSERT_GE(semaphore, 0);
    ASSERT_EQ(semctl(semaphore, 0, IPC_RMID), 0);

    int type = 0;
    std::string payload;
    EXPECT_FALSE(client.write(1, "y", true));
    EXPECT_FALSE(server.read(type, payload));
    server.flush();
    EXPECT_FALSE(server.read(type, payload));

    SharedMem again(name(), false, true, kSize);
    ASSERT_TRUE(again.write(2, "z", false));
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, "z");
}

// A lock that another process holds and does not give back (stuck, or
// hostile: the lock's semaphore is open to other users) must not stall the
// reader or the writer: each attempt gives up after a short wait, and the
// channel works again once the lock is free.
TEST_F(ShmChannelSegment, LockHeldElsewhereFailsAttemptsWithoutBlocking) {
    zavtest::ShmNames channelNames;
    DoroShmServerChannel server{0, channelNames.suffix()};
    DoroSharedMem client{DoroSharedMem::CLIENT, channelNames.suffix()};
    ASSERT_TRUE(server.Connected());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.SendCommandData(1, "request", 0.0));

    // Take the request segment's lock the way another process would.
    const std::string requestLock = channelNames.lockFile(DoroSharedMem::kRequestSegmentName);
    const int semaphore = semget(ftok(requestLock.c_str(), 'p'), 1, 0);
    ASSERT_GE(semaphore, 0);
    sembuf take{0, -1, IPC_NOWAIT};
    ASSERT_EQ(semop(semaphore, &take, 1), 0);

    const auto start = std::chrono::steady_clock::now();
    int type = 0;
    std::string payload;
    EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kNothingArrived);
    EXPECT_FALSE(client.SendCommandData(1, "another", 0.01));
    // A hang would never get here; the bound is loose on purpose.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    sembuf give{0, 1, IPC_NOWAIT};
    ASSERT_EQ(semop(semaphore, &give, 1), 0);
    EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kRequestArrived);
    EXPECT_EQ(payload, "request");
}

TEST_F(ShmChannelSegment, AttachingWithoutServerFailsQuietly) {
    SharedMem client(name(), false, true, kSize);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.maxPayload(), 0);
    int type = 0;
    std::string payload;
    EXPECT_FALSE(client.write(1, "x", true));
    EXPECT_FALSE(client.read(type, payload));
    client.flush();
    struct stat status {};
    EXPECT_NE(stat(names.lockFile(base).c_str(), &status), 0)
        << "a client that found no segment makes no lock";
}

TEST_F(ShmChannelSegment, AttachingToASmallerObjectIsRefused) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize * 2);
    EXPECT_FALSE(client.isConnected());
}

TEST_F(ShmChannelSegment, ObjectOpenToOtherUsersIsRefused) {
    const std::string objectName = "/" + names.fullName(base);
    const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);

    SharedMem server(name(), true, true, kSize);
    EXPECT_FALSE(server.isConnected());
    SharedMem client(name(), false, true, kSize);
    EXPECT_FALSE(client.isConnected());
}

TEST_F(ShmChannelSegment, SecondServerReusesAndZeroFills) {
    SharedMem first(name(), true, true, kSize);
    ASSERT_TRUE(first.write(1, "left over", false));

    SharedMem second(name(), true, true, kSize);
    ASSERT_TRUE(second.isConnected());
    int type = 0;
    std::string payload;
    EXPECT_FALSE(first.read(type, payload)) << "both map the same, now zeroed, segment";
    ASSERT_TRUE(second.write(2, "shared", false));
    ASSERT_TRUE(first.read(type, payload));
    EXPECT_EQ(payload, "shared");
}

TEST_F(ShmChannelSegment, ServerRemovesTheSegmentNameOnDisconnect) {
    SharedMem server(name(), true, true, kSize);
    EXPECT_TRUE(server.disconnect());
    EXPECT_FALSE(server.isConnected());
    struct stat status {};
    EXPECT_NE(stat(names.objectPath(base).c_str(), &status), 0);

    SharedMem client(name(), false, true, kSize);
    EXPECT_FALSE(client.isConnected());
}

}  // namespace
