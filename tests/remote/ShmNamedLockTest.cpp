// The segments' inter-process lock: the same lock as a peer's named mutex,
// made only by its owner, removed by whoever made it, bounded waits.

#include "remote/shm/ShmNamedLock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <Poco/NamedMutex.h>
#include <gtest/gtest.h>

#include "remote/ShmTestSupport.h"

namespace {

using namespace std::chrono_literals;

class ShmLock : public ::testing::Test {
protected:
    zavtest::ShmNames names;
    const std::string base = "ZAVTEST_LOCK";
    std::string lockName() {
        names.segment(base);
        return names.lockName(base);
    }
    std::string lockFile() { return names.lockFile(base); }
};

TEST_F(ShmLock, ExcludesAPeersNamedMutexBothWays) {
    ShmNamedLock lock(lockName(), true);
    Poco::NamedMutex peer(lockName());

    ASSERT_TRUE(lock.TryLockFor(2ms));
    EXPECT_FALSE(peer.tryLock());
    lock.Unlock();
    ASSERT_TRUE(peer.tryLock());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.TryLockFor(2ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the wait is bounded";
    peer.unlock();
    EXPECT_TRUE(lock.TryLockFor(0ms));
    lock.Unlock();
}

TEST_F(ShmLock, OnlyTheOwnerMakesItAndTheMakerRemovesIt) {
    {
        ShmNamedLock user(lockName(), false);
        EXPECT_FALSE(user.Refresh());
        EXPECT_EQ(user.SemaphoreId(), -1);
        EXPECT_NE(access(lockFile().c_str(), F_OK), 0) << "no lock file either";
        EXPECT_FALSE(user.TryLockFor(1ms));

        ShmNamedLock owner(lockName(), true);
        ASSERT_GE(owner.SemaphoreId(), 0);
        EXPECT_TRUE(owner.MadeSemaphore());
        ASSERT_TRUE(user.Refresh()) << "the user finds the owner's lock";
        EXPECT_EQ(user.SemaphoreId(), owner.SemaphoreId());
        EXPECT_FALSE(user.MadeSemaphore());

        struct semid_ds status {};
        ASSERT_EQ(semctl(owner.SemaphoreId(), 0, IPC_STAT, &status), 0);
        EXPECT_EQ(status.sem_perm.mode & 0777, 0600u);
        EXPECT_EQ(semctl(owner.SemaphoreId(), 0, GETVAL), 1) << "made free";
    }
    EXPECT_EQ(zavtest::LockSemaphore(lockFile()), -1) << "removed by its maker";

    // A lock that a peer made stays the peer's to remove.
    Poco::NamedMutex peer(lockName());
    {
        ShmNamedLock owner(lockName(), true);
        EXPECT_FALSE(owner.MadeSemaphore());
    }
    EXPECT_GE(zavtest::LockSemaphore(lockFile()), 0);
}

TEST_F(ShmLock, FollowsTheNameToANewSemaphore) {
    ShmNamedLock owner(lockName(), true);
    ShmNamedLock user(lockName(), false);
    const int first = owner.SemaphoreId();
    ASSERT_TRUE(zavtest::RemoveLockSemaphore(lockFile()));

    EXPECT_FALSE(user.Refresh()) << "gone, and not the user's to make";
    EXPECT_FALSE(user.TryLockFor(1ms));
    ASSERT_TRUE(owner.Refresh());
    EXPECT_NE(owner.SemaphoreId(), first);
    EXPECT_TRUE(owner.MadeSemaphore());
    ASSERT_TRUE(user.Refresh());
    EXPECT_EQ(user.SemaphoreId(), owner.SemaphoreId());
    ASSERT_TRUE(user.TryLockFor(1ms));
    EXPECT_FALSE(owner.TryLockFor(1ms)) << "one lock again";
    user.Unlock();
}

}  // namespace
