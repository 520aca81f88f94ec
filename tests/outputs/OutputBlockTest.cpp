// The System V output block: creation and its permissions, reuse, the second
// start's instance signal, the release handshake and the reader side.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>

#include "BlockReader.h"
#include "BlockTestKeys.h"
#include "outputs/OutputBlock.h"
#include "outputs/TrackerSharedMemory.h"

namespace {

using zavtest::BlockTestKeys;

const float kPose[16] = {1, 0, 0, 0.5f, 0, 1, 0, -0.25f, 0, 0, 1, 2, 0, 0, 0, 1};

struct shmid_ds SegmentStatus(int key) {
    struct shmid_ds status {};
    const int id = shmget(key, 0, 0);
    EXPECT_GE(id, 0);
    if (id >= 0) shmctl(id, IPC_STAT, &status);
    return status;
}

bool SegmentExists(int key) {
    return shmget(key, 0, 0) >= 0;
}

TEST(OutputBlockTest, CreatedForItsOwnerOnlyWithAFreeSemaphore) {
    BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());

    const struct shmid_ds segment = SegmentStatus(keys.segmentKey);
    EXPECT_EQ(segment.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(segment.shm_segsz, 19224u);

    const int semaphore = semget(keys.semaphoreKey, 0, 0);
    ASSERT_GE(semaphore, 0);
    struct semid_ds semaphoreStatus {};
    union {
        int val;
        struct semid_ds* buf;
    } argument{};
    argument.buf = &semaphoreStatus;
    ASSERT_EQ(semctl(semaphore, 0, IPC_STAT, argument), 0);
    EXPECT_EQ(semaphoreStatus.sem_perm.mode & 0777, 0600u);
    // Free: the first reader's lock does not wait.
    EXPECT_EQ(semctl(semaphore, 0, GETVAL), 1);

    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(br_alive_word(block), 1);
    EXPECT_EQ(br_released_word(block), 1);
    br_detach(block);
}

TEST(OutputBlockTest, WordsFailBeforeCreation) {
    BlockTestKeys keys;
    EXPECT_EQ(GetInstanceSignal(), -1);
    EXPECT_FALSE(SetInstanceSignal(1));
    EXPECT_FALSE(SetTrackerConnectedFlag(1));
    EXPECT_FALSE(WriteSharedTarget("a", 1, kPose, 1.0));
    EXPECT_FALSE(WriteSharedMarker(0, 1, 0, 0, 0, 1.0));
    EXPECT_TRUE(ReleaseTrackerSharedMemory());
    EXPECT_FALSE(SegmentExists(keys.segmentKey));
}

TEST(OutputBlockTest, ReusesALeftOverBlockAndClearsOnlyItsMarks) {
    BlockTestKeys keys;
    {
        // A client that ended without releasing its block.
        OutputBlock crashed(keys.Keys());
        ASSERT_TRUE(crashed.Create());
        ASSERT_TRUE(crashed.WriteTarget("old", 4, kPose, 3.0));
        ASSERT_TRUE(crashed.WriteMarker(2, 9, 1, 2, 3, 3.0));
        crashed.SetConnectedFlag(1);
        crashed.SetInstanceSignal(1);
        void* block = br_attach(keys.segmentKey);
        br_set_released_word(block, 0);
        br_detach(block);
    }
    ASSERT_TRUE(CreateTrackerSharedMemory());
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(br_target_valid(block, 4), 0);
    br_marker marker{};
    EXPECT_EQ(br_read_marker(block, 2, &marker), 0);
    EXPECT_EQ(br_connected_word(block), 1);
    EXPECT_EQ(br_instance_word(block), 1);
    EXPECT_EQ(br_alive_word(block), 1);
    EXPECT_EQ(br_released_word(block), 1);
    br_detach(block);
}

TEST(OutputBlockTest, ReusedBlockOpenToAllBecomesOwnerOnly) {
    BlockTestKeys keys;
    ASSERT_GE(shmget(keys.segmentKey, 19224, IPC_CREAT | IPC_EXCL | 0666), 0);
    ASSERT_TRUE(CreateTrackerSharedMemory());
    EXPECT_EQ(SegmentStatus(keys.segmentKey).shm_perm.mode & 0777, 0600u);
}

TEST(OutputBlockTest, RefusesASegmentTooSmall) {
    BlockTestKeys keys;
    const int id = shmget(keys.segmentKey, 1024, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    EXPECT_FALSE(CreateTrackerSharedMemory());
    EXPECT_EQ(GetInstanceSignal(), -1);
}

TEST(OutputBlockTest, RefusesASegmentOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a segment to another user";
    BlockTestKeys keys;
    const int id = shmget(keys.segmentKey, 19224, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(id, 0);
    struct shmid_ds status {};
    ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
    status.shm_perm.uid = 65534;
    ASSERT_EQ(shmctl(id, IPC_SET, &status), 0);

    EXPECT_FALSE(CreateTrackerSharedMemory());
    EXPECT_EQ(GetInstanceSignal(), -1);
    // A second start does not write into it either.
    EXPECT_FALSE(SignalRunningInstance());
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(br_instance_word(block), 0);
    EXPECT_EQ(br_alive_word(block), 0);
    br_detach(block);
}

TEST(OutputBlockTest, ASecondStartOnlyRaisesTheInstanceWord) {
    BlockTestKeys keys;
    EXPECT_FALSE(SignalRunningInstance());  // no block, nothing running

    ASSERT_TRUE(CreateTrackerSharedMemory());
    ASSERT_TRUE(SetInstanceSignal(0));
    ASSERT_TRUE(WriteSharedTarget("held", 6, kPose, 2.0));
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);
    br_set_released_word(block, 0);  // a reader holds the block

    EXPECT_TRUE(SignalRunningInstance());
    EXPECT_EQ(GetInstanceSignal(), 1);
    // The running instance's frame and the reader's hold are untouched.
    EXPECT_EQ(br_target_valid(block, 6), 1);
    EXPECT_EQ(br_released_word(block), 0);
    EXPECT_EQ(br_alive_word(block), 1);
    br_set_released_word(block, 1);
    br_detach(block);
}

TEST(OutputBlockTest, ReleaseWaitsForAReaderThatHoldsTheBlock) {
    BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);
    br_set_released_word(block, 0);

    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ReleaseTrackerSharedMemory());
    EXPECT_EQ(br_alive_word(block), 0);  // the reader sees the shut-down
    EXPECT_TRUE(SegmentExists(keys.segmentKey));

    br_set_released_word(block, 1);
    br_detach(block);
    EXPECT_TRUE(ReleaseTrackerSharedMemory());
    EXPECT_FALSE(SegmentExists(keys.segmentKey));
    EXPECT_EQ(GetInstanceSignal(), -1);
}

TEST(OutputBlockTest, ReaderSideTakesSlotsAndFollowsTheShutDown) {
    BlockTestKeys keys;
    EXPECT_FALSE(OpenTrackerSharedMemory());  // no block yet
    ASSERT_TRUE(CreateTrackerSharedMemory());
    ASSERT_TRUE(OpenTrackerSharedMemory());
    SetTrackerConnectedFlag(1);

    ASSERT_TRUE(WriteSharedTarget("second", 8, kPose, 5.0));
    ASSERT_TRUE(WriteSharedTarget("first", 3, kPose, 5.0));
    ASSERT_TRUE(WriteSharedMarker(1, 42, 1.5f, 2.5f, 3.5f, 5.0));
    EXPECT_TRUE(AnySharedTargetValid());
    EXPECT_EQ(IsSharedTargetValid(3), 1);
    EXPECT_EQ(IsSharedTargetValid(100), 0);

    SharedTargetRecord target{};
    ASSERT_TRUE(PeekSharedTarget(8, &target));
    EXPECT_STREQ(target.name, "second");
    EXPECT_EQ(IsSharedTargetValid(8), 1);  // a peek takes nothing

    ASSERT_TRUE(ReadNextSharedTarget(&target));  // lowest slot first
    EXPECT_STREQ(target.name, "first");
    EXPECT_EQ(target.id, 3);
    EXPECT_EQ(0, std::memcmp(target.pose, kPose, sizeof(kPose)));
    EXPECT_DOUBLE_EQ(target.timestamp, 5.0);
    EXPECT_FALSE(ReadSharedTarget(3, &target));  // taken
    ASSERT_TRUE(ReadSharedTarget(8, &target));
    EXPECT_FALSE(ReadNextSharedTarget(&target));
    EXPECT_FALSE(AnySharedTargetValid());

    SharedMarkerRecord marker{};
    ASSERT_TRUE(ReadNextSharedMarker(&marker));
    EXPECT_EQ(marker.id, 42);
    EXPECT_FLOAT_EQ(marker.y, 2.5f);
    EXPECT_FALSE(AnySharedMarkerValid());

    int connected = -1;
    ASSERT_TRUE(GetSharedConnectedFlag(&connected));
    EXPECT_EQ(connected, 1);

    // The readers' own mutex starts free.
    LockTrackerSharedMemory();
    UnlockTrackerSharedMemory();

    // Hold the block: the client's release waits, and a reader that sees
    // the alive word drop lets go on its next open.
    void* raw = br_attach(keys.segmentKey);
    br_set_released_word(raw, 0);
    br_detach(raw);
    EXPECT_FALSE(ReleaseTrackerSharedMemory());
    EXPECT_FALSE(GetSharedConnectedFlag(&connected));
    EXPECT_FALSE(PeekSharedTarget(8, &target));
    EXPECT_FALSE(OpenTrackerSharedMemory());
    EXPECT_FALSE(DetachTrackerSharedMemory());  // already let go
    EXPECT_TRUE(ReleaseTrackerSharedMemory());
}

TEST(OutputBlockTest, BadKeyInTheEnvironmentIsRefused) {
    BlockTestKeys keys;
    setenv("ZAV_CLIENT_BLOCK_KEY", "52x", 1);
    EXPECT_FALSE(CreateTrackerSharedMemory());
    EXPECT_FALSE(SignalRunningInstance());
}

}  // namespace
