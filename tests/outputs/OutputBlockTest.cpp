// The System V output block: creation and its permissions, reuse, the second
// start's instance signal, the release handshake and the reader side.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "BlockReader.h"
#include "BlockTestKeys.h"
#include "TestSupport.h"
#include "base/InstanceLock.h"
#include "outputs/ExternalInterface.h"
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

bool SemaphoreExists(int key) {
    return semget(key, 0, 0) >= 0;
}

union SemaphoreArgument {
    int val;
    struct semid_ds* buf;
};

struct semid_ds SemaphoreStatus(int key) {
    struct semid_ds status {};
    const int id = semget(key, 0, 0);
    EXPECT_GE(id, 0);
    SemaphoreArgument argument{};
    argument.buf = &status;
    if (id >= 0) semctl(id, 0, IPC_STAT, argument);
    return status;
}

const uid_t kNobody = 65534;

// How another user put an object under one of the block's keys.
enum class Planter {
    kOwnedByOther,  // made by this user, then given to the other one
    kMadeByOther,   // made by the other one, then given to this user
};

// Runs `body` in a child process and gives its exit code, or -1 when it did
// not end within `seconds` (the child is then killed).
int ExitCodeOfChild(const std::function<int()>& body, double seconds) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Makes an object open to all with `make` (which returns its id), as this
// user or as the other one, and hands it to the other side with `give`.
bool Plant(Planter planter, const std::function<int()>& make,
           const std::function<bool(int id, uid_t owner)>& give) {
    if (planter == Planter::kOwnedByOther) {
        const int id = make();
        return id >= 0 && give(id, kNobody);
    }
    const uid_t me = geteuid();
    return ExitCodeOfChild(
               [&] {
                   if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 1;
                   const int id = make();
                   return id >= 0 && give(id, me) ? 0 : 2;
               },
               20.0) == 0;
}

// A full-size block with a fake target in slot 3 and the connected and alive
// words at 1.
bool PlantSegment(int key, Planter planter) {
    return Plant(
        planter,
        [key] {
            const int id = shmget(key, 19224, IPC_CREAT | IPC_EXCL | 0666);
            void* block = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (block == reinterpret_cast<void*>(-1)) return -1;
            auto* bytes = static_cast<unsigned char*>(block);
            const std::int32_t one = 1;
            std::memcpy(bytes + 8 + 160 * 3, &one, 4);
            std::memcpy(bytes + 8 + 160 * 3 + 4, "fake", 5);
            std::memcpy(bytes + 19208, &one, 4);
            std::memcpy(bytes + 19212, &one, 4);
            shmdt(block);
            return id;
        },
        [](int id, uid_t owner) {
            struct shmid_ds status {};
            if (shmctl(id, IPC_STAT, &status) != 0) return false;
            status.shm_perm.uid = owner;
            return shmctl(id, IPC_SET, &status) == 0;
        });
}

// A semaphore set at 0, as if a reader held the lock for ever.
bool PlantSemaphore(int key, Planter planter) {
    return Plant(
        planter, [key] { return semget(key, 1, IPC_CREAT | IPC_EXCL | 0666); },
        [](int id, uid_t owner) {
            struct semid_ds status {};
            SemaphoreArgument argument{};
            argument.buf = &status;
            if (semctl(id, 0, IPC_STAT, argument) != 0) return false;
            status.sem_perm.uid = owner;
            return semctl(id, 0, IPC_SET, argument) == 0;
        });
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
    const int set = semget(keys.semaphoreKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(set, 0);
    ASSERT_EQ(semctl(set, 0, SETVAL, 1), 0);
    ASSERT_TRUE(CreateTrackerSharedMemory());
    EXPECT_EQ(SegmentStatus(keys.segmentKey).shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(SemaphoreStatus(keys.semaphoreKey).sem_perm.mode & 0777, 0600u);
}

// A failed creation leaves nothing of its own: the semaphore set it made
// goes again.
TEST(OutputBlockTest, RefusesASegmentTooSmall) {
    BlockTestKeys keys;
    const int id = shmget(keys.segmentKey, 1024, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    EXPECT_FALSE(CreateTrackerSharedMemory());
    EXPECT_EQ(GetInstanceSignal(), -1);
    EXPECT_FALSE(SemaphoreExists(keys.semaphoreKey));
}

// A segment or semaphore set that another user owns, or made and then gave
// to this user, is refused by the writer, by a second start and by the
// reader: it could feed the readers a fake target or stall them. Nothing is
// written into it.
TEST(OutputBlockTest, ObjectsOfAnotherUserAreRefusedOnBothSides) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const struct {
        const char* name;
        bool segment;  // else the semaphore set
        Planter planter;
    } cases[] = {
        {"segment owned by another user", true, Planter::kOwnedByOther},
        {"segment made by another user", true, Planter::kMadeByOther},
        {"semaphore owned by another user", false, Planter::kOwnedByOther},
        {"semaphore made by another user", false, Planter::kMadeByOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockTestKeys keys;
        if (c.segment) {
            ASSERT_TRUE(PlantSegment(keys.segmentKey, c.planter));
        } else {
            ASSERT_TRUE(PlantSemaphore(keys.semaphoreKey, c.planter));
        }
        testing::internal::CaptureStderr();
        EXPECT_FALSE(OpenTrackerSharedMemory());
        EXPECT_FALSE(CreateTrackerSharedMemory());
        EXPECT_FALSE(SignalRunningInstance());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;

        int connected = 0;
        EXPECT_FALSE(GetSharedConnectedFlag(&connected));
        SharedTargetRecord target{};
        EXPECT_FALSE(ReadNextSharedTarget(&target));
        EXPECT_EQ(GetInstanceSignal(), -1);
        if (c.segment) {
            void* block = br_attach(keys.segmentKey);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(br_instance_word(block), 0);
            EXPECT_EQ(br_released_word(block), 0);
            br_detach(block);
        } else {
            EXPECT_FALSE(SegmentExists(keys.segmentKey));
        }
    }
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

// A reader that looks for the block before any client runs makes nothing,
// and the client removes the semaphore set it used at its end, whether it
// made it or found it left by an earlier client that died.
TEST(OutputBlockTest, ReaderBeforeTheClientLeavesNothing) {
    const struct {
        const char* name;
        bool readerFirst;
        bool leftOver;
    } cases[] = {
        {"client alone", false, false},
        {"reader before the client", true, false},
        {"set left by a client that died", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockTestKeys keys;
        if (c.leftOver) {
            // Free, as a client leaves it.
            const int set = semget(keys.semaphoreKey, 1, IPC_CREAT | IPC_EXCL | 0600);
            ASSERT_GE(set, 0);
            ASSERT_EQ(semctl(set, 0, SETVAL, 1), 0);
        }
        if (c.readerFirst) {
            EXPECT_FALSE(OpenTrackerSharedMemory());  // no block yet
            EXPECT_FALSE(SemaphoreExists(keys.semaphoreKey));
            EXPECT_FALSE(SegmentExists(keys.segmentKey));
        }
        ASSERT_TRUE(CreateTrackerSharedMemory());
        EXPECT_TRUE(ReleaseTrackerSharedMemory());
        EXPECT_FALSE(SegmentExists(keys.segmentKey));
        EXPECT_FALSE(SemaphoreExists(keys.semaphoreKey));
    }
}

// A reader of another user that looks for the block before any client runs
// does not keep this user's client from starting.
TEST(OutputBlockTest, ReaderOfAnotherUserBeforeTheClient) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    BlockTestKeys keys;
    const int code = ExitCodeOfChild(
        [] {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                return 1;
            return OpenTrackerSharedMemory() ? 2 : 0;
        },
        20.0);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(SemaphoreExists(keys.semaphoreKey));
    EXPECT_FALSE(SegmentExists(keys.segmentKey));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(CreateTrackerSharedMemory());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("belongs to another user"), std::string::npos) << err;
}

// What a reader that holds the readers' lock while the client releases the
// block ends with (its exit code).
enum ReaderEnd {
    kReaderToldAndAlive = 0,
    kReaderCouldNotStart = 20,
    kReaderUnlockFailed,
    kReaderNotToldOfTheEnd,
    kReaderLockAfterwards,
};

// In a child: opens the block, takes the readers' lock, writes one byte to
// `ready`, holds the lock for `hold`, lets go of it and looks again.
int HoldTheLockDuringTheRelease(int ready, std::chrono::milliseconds hold, bool setLeft) {
    if (!OpenTrackerSharedMemory() || !LockTrackerSharedMemory()) return kReaderCouldNotStart;
    const char byte = 'l';
    if (write(ready, &byte, 1) != 1) return kReaderCouldNotStart;
    std::this_thread::sleep_for(hold);
    if (!UnlockTrackerSharedMemory()) return kReaderUnlockFailed;
    testing::internal::CaptureStderr();
    const bool locked = LockTrackerSharedMemory();
    const std::string err = testing::internal::GetCapturedStderr();
    if (setLeft) {
        // The set stayed with this reader: it still works among readers.
        if (!locked || !UnlockTrackerSharedMemory()) return kReaderLockAfterwards;
    } else if (locked || err.find("the block is gone") == std::string::npos) {
        return kReaderLockAfterwards;
    }
    // The alive word told of the shut-down: the reader lets go.
    if (OpenTrackerSharedMemory()) return kReaderNotToldOfTheEnd;
    return kReaderToldAndAlive;
}

// A reader that holds the readers' lock while the client releases the block
// is not ended: the client takes the lock itself before it removes the
// semaphore set, waiting a bounded time, and leaves the set to a reader
// that holds it longer. The reader learns of the end from its calls.
TEST(OutputBlockTest, ReaderHoldingTheLockOutlivesTheRelease) {
    const struct {
        const char* name;
        std::chrono::milliseconds hold;
        bool setLeft;
        int rounds;
    } cases[] = {
        {"a short hold", std::chrono::milliseconds(300), false, 5},
        {"a hold beyond the client's wait", std::chrono::milliseconds(1600), true, 1},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            BlockTestKeys keys;
            ASSERT_TRUE(CreateTrackerSharedMemory());
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            std::fflush(nullptr);
            const pid_t reader = fork();
            if (reader == 0) {
                close(ready[0]);
                _exit(HoldTheLockDuringTheRelease(ready[1], c.hold, c.setLeft));
            }
            close(ready[1]);
            char byte = 0;
            const bool started = read(ready[0], &byte, 1) == 1;
            close(ready[0]);
            // As the client's shut-down does: up to 5 s, every 1 ms.
            bool released = false;
            const auto start = std::chrono::steady_clock::now();
            testing::internal::CaptureStderr();
            while (started && !released &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
                released = ReleaseTrackerSharedMemory();
                if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const std::string err = testing::internal::GetCapturedStderr();
            int status = 0;
            ASSERT_EQ(waitpid(reader, &status, 0), reader);
            ASSERT_TRUE(started);
            EXPECT_TRUE(released);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kReaderToldAndAlive)
                << "reader status " << status;
            EXPECT_FALSE(SegmentExists(keys.segmentKey));
            EXPECT_EQ(SemaphoreExists(keys.semaphoreKey), c.setLeft);
            EXPECT_EQ(err.find("semaphore set is left") != std::string::npos, c.setLeft) << err;
        }
    }
}

// A reader waits a bounded time for another reader's lock, and a lock whose
// semaphore set went with the client fails without ending the reader.
TEST(OutputBlockTest, ReaderLockWaitIsBounded) {
    constexpr int kLocked = 3;
    constexpr int kRefused = 4;
    const auto lockInChild = [] {
        return ExitCodeOfChild([] { return LockTrackerSharedMemory() ? kLocked : kRefused; }, 30.0);
    };
    BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());
    ASSERT_TRUE(OpenTrackerSharedMemory());
    const int semaphore = semget(keys.semaphoreKey, 0, 0);
    ASSERT_GE(semaphore, 0);

    // Another reader holds the lock and never lets go.
    ASSERT_EQ(semctl(semaphore, 0, SETVAL, 0), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lockInChild(), kRefused);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to lock shared memory"),
              std::string::npos);
    ASSERT_EQ(semctl(semaphore, 0, SETVAL, 1), 0);
    EXPECT_EQ(lockInChild(), kLocked);

    // The client ends and removes its semaphore set.
    ASSERT_TRUE(ReleaseTrackerSharedMemory());
    testing::internal::CaptureStderr();
    EXPECT_EQ(lockInChild(), kRefused);
    testing::internal::GetCapturedStderr();
}

// A reader that still holds the block an earlier client left (a slow
// reader, the earlier client killed): the next client takes the block over
// without taking the reader's hold away, and its quit waits for it.
TEST(OutputBlockTest, ReusedBlockKeepsTheHoldOfAReaderStillAttached) {
    BlockTestKeys keys;
    {
        OutputBlock crashed(keys.Keys());
        ASSERT_TRUE(crashed.Create());
    }
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);
    br_set_released_word(block, 0);

    ASSERT_TRUE(CreateTrackerSharedMemory());
    EXPECT_EQ(br_released_word(block), 0);
    EXPECT_EQ(br_alive_word(block), 1);
    EXPECT_FALSE(ReleaseTrackerSharedMemory());
    EXPECT_TRUE(SegmentExists(keys.segmentKey));

    br_set_released_word(block, 1);
    br_detach(block);
    EXPECT_TRUE(ReleaseTrackerSharedMemory());
    EXPECT_FALSE(SegmentExists(keys.segmentKey));
}

// A reader that attaches the moment the block is made has not asked to hold
// it: the new block's zeroed released word is no hold, and the quit frees it
// at once. A reader thread attaches and detaches without pause while the
// block is made and released again and again, so that it lands inside the
// making in some rounds.
TEST(OutputBlockTest, AReaderAttachedAsTheBlockIsMadeHoldsNothing) {
    BlockTestKeys keys;
    std::atomic<bool> reading{true};
    std::atomic<int> attached{0};
    std::thread reader([&] {
        while (reading.load()) {
            void* block = br_attach(keys.segmentKey);
            if (block == nullptr) continue;
            attached.fetch_add(1);
            br_detach(block);
        }
    });
    int held = 0;
    int kept = 0;
    for (int round = 0; round < 1000 && kept == 0; ++round) {
        OutputBlock client(keys.Keys());
        if (!client.Create()) {
            ADD_FAILURE() << "round " << round << ": the block was not made";
            break;
        }
        // Read while the reader is likely attached: the word the quit looks at.
        void* block = br_attach(keys.segmentKey);
        if (block != nullptr) {
            held += br_released_word(block) == 0 ? 1 : 0;
            br_detach(block);
        }
        // A quit that finds the block held leaves it in place.
        if (!client.Release()) {
            ++kept;
            reading = false;
            for (int tries = 0; tries < 1000 && !client.Release(); ++tries) {
            }
        }
    }
    reading = false;
    reader.join();
    EXPECT_GT(attached.load(), 0);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(kept, 0);
    EXPECT_FALSE(SegmentExists(keys.segmentKey));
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
    EXPECT_TRUE(LockTrackerSharedMemory());
    EXPECT_TRUE(UnlockTrackerSharedMemory());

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

// Ends a child process as a signal does and reaps it, so that the kernel
// no longer lists it.
void EndChild(pid_t pid, int signal) {
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
}

// Runs `body` in a child that then runs `idle` (or waits) until it is ended;
// the child's pid once `body` returned true, or -1 (the child ended).
pid_t StartChildAfter(const std::function<bool()>& body,
                      const std::function<void()>& idle = nullptr) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const char byte = body() ? 'r' : 'x';
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        for (;;) {
            if (idle) {
                idle();
            } else {
                pause();
            }
        }
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1 && byte == 'r';
    close(ready[0]);
    if (started) return pid;
    EndChild(pid, SIGKILL);
    return -1;
}

// The block's writer in a process of its own, as the client is: it holds the
// instance lock of the test's block, makes the block, says connected and
// publishes the targets 1 to 3 every 10 ms.
pid_t StartWriterProcess(int segmentKey) {
    const auto publish = [] {
        for (int id = 1; id <= 3; ++id) WriteSharedTarget("model", id, kPose, 1.0);
    };
    return StartChildAfter(
        [segmentKey, publish] {
            if (zavclient::TakeInstanceLock(segmentKey) != zavclient::InstanceLockResult::kHeld ||
                !CreateTrackerSharedMemory())
                return false;
            SetTrackerConnectedFlag(1);
            publish();
            return true;
        },
        [publish] {
            publish();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
}

// What a killed client leaves in /tmp: its lock file.
class LockFileCleanup {
public:
    explicit LockFileCleanup(int segmentKey) : m_path(zavclient::InstanceLockPath(segmentKey)) {}
    ~LockFileCleanup() { std::filesystem::remove(m_path); }
    LockFileCleanup(const LockFileCleanup&) = delete;
    LockFileCleanup& operator=(const LockFileCleanup&) = delete;

private:
    std::string m_path;
};

// A test's block keys with the block's writer in a process of its own
// (StartWriterProcess; `pid` is 0 or less when it did not start); its lock
// file is removed at the end. The test ends the process.
struct WriterProcess {
    BlockTestKeys keys;
    LockFileCleanup lockFile{keys.segmentKey};
    const pid_t pid = StartWriterProcess(keys.segmentKey);
};

// Runs the guide's reader on the test's block (at most 20 s) and gives its
// standard output and error. `python` runs the reader file (first argument)
// with the block's keys as its arguments.
std::string RunGuideBlockReader(const BlockTestKeys& keys,
                                const std::string& python = ZAV_PYTHON_PROGRAM) {
    std::string name = "/tmp/zav-guide-reader-" + zavtest::RunTag() + "XXXXXX";
    const int fd = mkstemp(name.data());
    const char* path = name.c_str();
    if (fd < 0) return "cannot write the reader";
    // The System V reader of the outputs guide, exactly as the guide prints it.
    const std::string source = zavtest::GuidePythonProgram(
        ZAV_OUTPUTS_GUIDE, "Prints the targets and markers of the zav-client's System V");
    const bool written =
        write(fd, source.data(), source.size()) == static_cast<ssize_t>(source.size());
    close(fd);
    const std::string output =
        written && !source.empty()
            ? zavtest::CommandOutput("timeout 20 " + python + " " + path + " " +
                                     std::to_string(keys.segmentKey) + " " +
                                     std::to_string(keys.semaphoreKey) + " 2>&1")
            : "the guide's reader was not found";
    std::remove(path);
    return output;
}

// A client ended by a signal that skips its quit path leaves its block
// behind, words and slots as they were: the kernel knows that nothing holds
// its instance lock and that no other process is attached. The project's
// reader (already attached, or attaching afresh) and the guide's reader
// report it as not connected and take no pose from it.
TEST(OutputBlockTest, WriterEndedWithoutItsQuitPathIsNotConnected) {
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"kill -9", SIGKILL}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WriterProcess writer;
        ASSERT_GT(writer.pid, 0);
        ASSERT_TRUE(OpenTrackerSharedMemory());
        int connected = 0;
        ASSERT_TRUE(GetSharedConnectedFlag(&connected));
        EXPECT_EQ(connected, 1);
        const std::string live = RunGuideBlockReader(writer.keys);
        EXPECT_EQ(live.rfind("connected\ntarget 1 model", 0), 0u) << live;
        // The guide's reader took the slots; the writer fills them again.
        ASSERT_TRUE(zavtest::PollUntil([] { return IsSharedTargetValid(2) == 1; }, 10.0));

        EndChild(writer.pid, c.signal);
        connected = -1;
        EXPECT_FALSE(GetSharedConnectedFlag(&connected) && connected != 0) << connected;
        EXPECT_EQ(IsSharedTargetValid(2), 0);
        EXPECT_FALSE(AnySharedTargetValid());
        SharedTargetRecord target{};
        EXPECT_FALSE(PeekSharedTarget(2, &target));
        EXPECT_FALSE(ReadNextSharedTarget(&target));
        EXPECT_FALSE(OpenTrackerSharedMemory());  // lets go of the block
        EXPECT_FALSE(OpenTrackerSharedMemory());  // and does not take it again
        const std::string dead = RunGuideBlockReader(writer.keys);
        EXPECT_NE(dead.find("not connected"), std::string::npos) << dead;
        EXPECT_EQ(dead.find("target"), std::string::npos) << dead;
    }
}

// A reader in a process of its own that locks the readers' lock without
// SEM_UNDO, as older readers did, holds the block (released word 0) and is
// killed inside its lock: the semaphore stays at 0. Gives its pid.
pid_t KillReaderInsideItsLock(const BlockTestKeys& keys) {
    const pid_t reader = StartChildAfter([&keys] {
        const int set = semget(keys.semaphoreKey, 0, 0);
        void* block = br_attach(keys.segmentKey);
        if (set < 0 || block == nullptr) return false;
        br_set_released_word(block, 0);
        struct sembuf lock {};
        lock.sem_op = -1;
        return semop(set, &lock, 1) == 0;
    });
    if (reader > 0) EndChild(reader, SIGKILL);
    return reader;
}

int SemaphoreValue(int key) {
    return semctl(semget(key, 0, 0), 0, GETVAL);
}

// The guide's reader killed inside its lock (it stops there once it has
// printed "connected" and is killed by timeout, which leaves a loaded
// machine's Python time to start and read) locks nobody out: it locks
// with SEM_UNDO, so the kernel gives the lock back at its end, before any
// client or reader could look at it.
TEST(OutputBlockTest, GuideReaderKilledInsideItsLockLeavesItFree) {
    const WriterProcess writer;
    ASSERT_GT(writer.pid, 0);
    ASSERT_EQ(SemaphoreValue(writer.keys.semaphoreKey), 1);
    const std::string stopAfterConnected = std::string("timeout -s KILL 8 ") + ZAV_PYTHON_PROGRAM +
                                           " -c 'import builtins, runpy, sys, time\n"
                                           "shown = builtins.print\n"
                                           "def print(*args, **options):\n"
                                           "    shown(*args, **options, flush=True)\n"
                                           "    if args == (\"connected\",): time.sleep(60)\n"
                                           "builtins.print = print\n"
                                           "sys.argv = sys.argv[1:]\n"
                                           "runpy.run_path(sys.argv[0], run_name=\"__main__\")'";
    const std::string output = RunGuideBlockReader(writer.keys, stopAfterConnected);
    EXPECT_EQ(output.rfind("connected\n", 0), 0u) << output;
    EXPECT_EQ(SemaphoreValue(writer.keys.semaphoreKey), 1);
    EndChild(writer.pid, SIGTERM);
}

// A reader killed inside the readers' lock locks nobody out: the next
// reader, the client's release and the next client each find that its
// holder has ended, free the lock and say so on the error output; the
// release removes the block and the set although the dead reader never let
// go of the block.
TEST(OutputBlockTest, ReaderKilledInsideItsLockHoldsUpNobody) {
    enum class Next { kReader, kRelease, kClient };
    const struct {
        const char* name;
        Next next;
    } cases[] = {{"the next reader", Next::kReader},
                 {"the client's release", Next::kRelease},
                 {"the next client", Next::kClient}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockTestKeys keys;
        auto client = std::make_unique<OutputBlock>(keys.Keys());
        ASSERT_TRUE(client->Create());
        const pid_t dead = KillReaderInsideItsLock(keys);
        ASSERT_GT(dead, 0);
        ASSERT_EQ(SemaphoreValue(keys.semaphoreKey), 0);
        const std::string named = "process " + std::to_string(dead);

        testing::internal::CaptureStderr();
        if (c.next == Next::kReader) {
            OutputBlock reader(keys.Keys());
            ASSERT_TRUE(reader.Open());
            EXPECT_TRUE(reader.Lock());
            EXPECT_TRUE(reader.Unlock());
            EXPECT_TRUE(reader.Detach());
            EXPECT_TRUE(client->Release());
        } else if (c.next == Next::kRelease) {
            EXPECT_TRUE(client->Release());
        } else {
            client.reset();  // a client that ended without its release
            ASSERT_TRUE(CreateTrackerSharedMemory());
            EXPECT_EQ(SemaphoreValue(keys.semaphoreKey), 1);
            ASSERT_TRUE(OpenTrackerSharedMemory());
            EXPECT_TRUE(LockTrackerSharedMemory());
            EXPECT_TRUE(UnlockTrackerSharedMemory());
            DetachTrackerSharedMemory();
            EXPECT_TRUE(ReleaseTrackerSharedMemory());
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(named), std::string::npos) << err;
        EXPECT_FALSE(SegmentExists(keys.segmentKey));
        EXPECT_FALSE(SemaphoreExists(keys.semaphoreKey));
    }
}

// A reader that does not recover a dead holder itself (a plain semtimedop
// with SEM_UNDO) gets the lock while the client runs on, after another reader
// was killed inside it: the client's output listener looks at its own lock
// and frees it, with the line on the error output.
TEST(OutputBlockTest, RunningClientFreesTheLockOfAReaderKilledInsideIt) {
    BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());
    ExternalInterface outputs([] { return 1u; }, ExternalInterface::FrameSinks());
    testing::internal::CaptureStderr();
    const pid_t dead = KillReaderInsideItsLock(keys);
    ASSERT_GT(dead, 0);

    const int set = semget(keys.semaphoreKey, 0, 0);
    struct sembuf lock {};
    lock.sem_op = -1;
    lock.sem_flg = SEM_UNDO;
    struct timespec wait {};
    wait.tv_sec = 10;
    const bool locked = semtimedop(set, &lock, 1, &wait) == 0;
    // The watch writes its line right after it set the lock free, so this
    // reader may have it first: the line gets a moment to come.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(locked) << err;
    EXPECT_NE(err.find("process " + std::to_string(dead)), std::string::npos) << err;
    struct sembuf unlock {};
    unlock.sem_op = 1;
    unlock.sem_flg = SEM_UNDO;
    EXPECT_EQ(semop(set, &unlock, 1), 0);
}

// How long after its writer's last write a valid slot may still pass for
// current: the writer clears stale slots 3 s after its last frame, looking
// every 0.1 s.
constexpr double kPoseBound = 3.1;

// A writer that cannot write (stopped, as by SIGSTOP or a debugger) leaves
// its slots valid and its words as they were; only the writer's own watch
// could clear them. Its readers take no pose as current once its last write
// is older than the bound: neither the project's reader nor the guide's,
// which says the client does not run. After SIGCONT the poses are back at
// once. The long stop runs with ZAV_TEST_LONG_STOPS=1.
TEST(OutputBlockTest, StoppedWriterLeavesNoPoseCurrentPastTheBound) {
    const bool longStops = std::getenv("ZAV_TEST_LONG_STOPS") != nullptr &&
                           std::string(std::getenv("ZAV_TEST_LONG_STOPS")) == "1";
    const struct {
        const char* name;
        double seconds;
        bool run;
    } cases[] = {{"stopped 5 s", 5.0, true}, {"stopped 30 s", 30.0, longStops}};
    for (const auto& c : cases) {
        if (!c.run) {
            std::printf("%s: skipped (set ZAV_TEST_LONG_STOPS=1 to run it)\n", c.name);
            continue;
        }
        SCOPED_TRACE(c.name);
        const WriterProcess writer;
        ASSERT_GT(writer.pid, 0);
        ASSERT_TRUE(OpenTrackerSharedMemory());
        ASSERT_TRUE(zavtest::PollUntil([] { return IsSharedTargetValid(2) == 1; }, 10.0));

        ASSERT_EQ(kill(writer.pid, SIGSTOP), 0);
        const auto stopped = std::chrono::steady_clock::now();
        const auto since = [stopped] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped)
                .count();
        };
        double lastValid = -1.0;
        double lastConnected = -1.0;
        std::string guide;
        while (since() < c.seconds) {
            const double now = since();
            int connected = 0;
            if (IsSharedTargetValid(2) != 0 || AnySharedTargetValid() || AnySharedMarkerValid())
                lastValid = now;
            if (GetSharedConnectedFlag(&connected) && connected == 1) lastConnected = now;
            if (guide.empty() && now > kPoseBound + 0.2) guide = RunGuideBlockReader(writer.keys);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        SharedTargetRecord target{};
        const bool taken = ReadNextSharedTarget(&target);
        const bool open = OpenTrackerSharedMemory();
        ASSERT_EQ(kill(writer.pid, SIGCONT), 0);
        const auto resumed = std::chrono::steady_clock::now();
        EXPECT_FALSE(taken) << "took a pose " << c.seconds << " s old";
        EXPECT_FALSE(open) << "a stopped writer passed for a running one";
        EXPECT_LT(lastValid, kPoseBound) << "a valid pose " << lastValid << " s into the stop";
        EXPECT_LT(lastConnected, kPoseBound) << "connected " << lastConnected << " s into the stop";
        EXPECT_NE(guide.find("not connected"), std::string::npos) << guide;
        EXPECT_EQ(guide.find("target"), std::string::npos) << guide;

        ASSERT_TRUE(zavtest::PollUntil(
            [] { return OpenTrackerSharedMemory() && IsSharedTargetValid(2) == 1; }, 10.0));
        std::printf(
            "%s: tracking back %.3f s after SIGCONT\n", c.name,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count());
        const std::string back = RunGuideBlockReader(writer.keys);
        EXPECT_EQ(back.rfind("connected\ntarget 1 model", 0), 0u) << back;
        DetachTrackerSharedMemory();
        EndChild(writer.pid, SIGKILL);
    }
}

// Runs `command` through the shell and gives its exit code (-1 when it
// could not be run or ended by a signal).
int CommandExitCode(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The fixture program's reader or client on the test's block: its command.
std::string LockFixture(const BlockTestKeys& keys, const std::string& role, int ms,
                        const std::string& marker = std::string()) {
    return std::string(ZAV_BLOCK_LOCK_FIXTURE) + " " + role + " " +
           std::to_string(keys.segmentKey) + " " + std::to_string(keys.semaphoreKey) + " " +
           std::to_string(ms) + (marker.empty() ? "" : " " + marker);
}

// A live reader in a child of the test holding the readers' lock (with
// SEM_UNDO) until it is ended: its pid.
pid_t StartLiveHolder(const BlockTestKeys& keys) {
    return StartChildAfter([&keys] {
        const int set = semget(keys.semaphoreKey, 0, 0);
        struct sembuf lock {};
        lock.sem_op = -1;
        lock.sem_flg = SEM_UNDO;
        return set >= 0 && semop(set, &lock, 1) == 0;
    });
}

// Keeps the test's block written, as a running client does, while it lives.
class Publisher {
public:
    Publisher() : m_thread([this] { Run(); }) {}
    ~Publisher() {
        m_stop = true;
        m_thread.join();
    }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

private:
    void Run() {
        while (!m_stop) {
            WriteSharedTarget("model", 1, kPose, 1.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A reader or a client in a process-ID namespace of its own that shares the
// System V objects (a container with the host's IPC) sees the lock's holder
// as process 0: the kernel cannot name it there. That holder has not ended:
// the live reader's lock stays taken while the other one recovers, and the
// reader in the namespace does not get in.
TEST(OutputBlockTest, LockHolderInAnotherPidNamespaceIsNotEnded) {
    if (CommandExitCode("unshare --pid --fork true 2>/dev/null") != 0) {
        GTEST_SKIP() << "unshare --pid --fork is refused here: no process-ID namespace to test in";
    }
    const struct {
        const char* name;
        const char* role;
        int ms;
        int exitCode;
    } cases[] = {{"a reader", "reader", 300, 1}, {"a client", "client", 1500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockTestKeys keys;
        ASSERT_TRUE(CreateTrackerSharedMemory());
        Publisher publisher;
        const pid_t holder = StartLiveHolder(keys);
        ASSERT_GT(holder, 0);
        const std::string marker =
            "/tmp/zav-lock-inside-" + zavtest::RunTag() + std::to_string(getpid());
        std::remove(marker.c_str());
        const int code =
            CommandExitCode("unshare --pid --fork " + LockFixture(keys, c.role, c.ms, marker));
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(SemaphoreValue(keys.semaphoreKey), 0) << "the live reader's lock was freed";
        EndChild(holder, SIGTERM);
        EXPECT_EQ(SemaphoreValue(keys.semaphoreKey), 1);
        std::remove(marker.c_str());
    }
}

// Two recoverers of the lock of one reader that ended inside it, one of them
// delayed right before it frees the lock (a preloaded library holds up every
// call that can free it): one frees it, the other finds it taken or free,
// and the readers go in one at a time. A reader inside makes a file that
// must not exist, so a second reader inside fails. Repeated a few rounds,
// with the delayed recoverer first and second.
TEST(OutputBlockTest, TwoRecoverersOfADeadHoldersLockAdmitOneReaderAtATime) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        BlockTestKeys keys;
        ASSERT_TRUE(CreateTrackerSharedMemory());
        Publisher publisher;
        const pid_t dead = KillReaderInsideItsLock(keys);
        ASSERT_GT(dead, 0);
        ASSERT_EQ(SemaphoreValue(keys.semaphoreKey), 0);
        const std::string marker =
            "/tmp/zav-lock-inside-" + zavtest::RunTag() + std::to_string(getpid());
        std::remove(marker.c_str());
        const std::string delayed = std::string("ZAV_TEST_FREE_DELAY_MS=500 LD_PRELOAD=") +
                                    ZAV_FREE_DELAY_SHIM + " " +
                                    LockFixture(keys, "reader", 1000, marker);
        const std::string plain = LockFixture(keys, "reader", 1000, marker);
        const bool delayedFirst = round % 2 == 0;
        const std::string script =
            "(" + (delayedFirst ? delayed : plain) + "; echo first $?) 2>/dev/null & sleep 0.1; (" +
            (delayedFirst ? plain : delayed) + "; echo second $?) 2>/dev/null; wait";
        const std::string codes = zavtest::CommandOutput(script);
        EXPECT_NE(codes.find("first 0"), std::string::npos) << codes;
        EXPECT_NE(codes.find("second 0"), std::string::npos) << codes;
        EXPECT_EQ(SemaphoreValue(keys.semaphoreKey), 1);
        std::remove(marker.c_str());
    }
}

// An older client's semaphore set has the readers' lock alone, with no
// recovery turn; a start replaces it by a set with both, each free, and the
// readers lock and unlock as before.
TEST(OutputBlockTest, OlderClientsSetWithoutTheRecoveryTurnIsReplaced) {
    BlockTestKeys keys;
    const int older = semget(keys.semaphoreKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(older, 0);
    ASSERT_TRUE(CreateTrackerSharedMemory());
    const int set = semget(keys.semaphoreKey, 0, 0);
    ASSERT_GE(set, 0);
    EXPECT_NE(set, older);
    EXPECT_EQ(SemaphoreStatus(keys.semaphoreKey).sem_nsems, 2u);
    EXPECT_EQ(semctl(set, 0, GETVAL), 1);
    EXPECT_EQ(semctl(set, 1, GETVAL), 1);
    ASSERT_TRUE(OpenTrackerSharedMemory());
    EXPECT_TRUE(LockTrackerSharedMemory());
    EXPECT_TRUE(UnlockTrackerSharedMemory());
}

TEST(OutputBlockTest, BadKeyInTheEnvironmentIsRefused) {
    BlockTestKeys keys;
    setenv("ZAV_CLIENT_BLOCK_KEY", "52x", 1);
    EXPECT_FALSE(CreateTrackerSharedMemory());
    EXPECT_FALSE(SignalRunningInstance());
}

}  // namespace
