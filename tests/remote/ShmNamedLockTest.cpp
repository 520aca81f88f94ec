// The segments' inter-process lock: the same lock as a peer's named mutex,
// made only by its owner, removed with its file by whoever made it, bounded
// waits.

#include "remote/shm/ShmNamedLock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <Poco/NamedMutex.h>
#include <gtest/gtest.h>

#include "remote/ShmTestSupport.h"

namespace {

// A user id that is not this process's, for files and objects of another user.
constexpr uid_t kOtherUser = 65534;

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
    EXPECT_NE(access(lockFile().c_str(), F_OK), 0) << "its file too";

    // A lock that a peer made stays the peer's to remove, and so does the
    // file its key comes from.
    Poco::NamedMutex peer(lockName());
    {
        ShmNamedLock owner(lockName(), true);
        EXPECT_FALSE(owner.MadeSemaphore());
    }
    EXPECT_GE(zavtest::LockSemaphore(lockFile()), 0);
    EXPECT_EQ(access(lockFile().c_str(), F_OK), 0);
}

// A killed server's semaphore whose lock file was cleaned away: a new lock
// file that takes over the old file's inode, and with it the key, finds it.
// It is no peer's lock: the owner takes it as its own and removes it, file
// and all, when it closes. The file system chooses the inode, so the case is
// set up until the new file gets the old one.
TEST_F(ShmLock, LeftOverSemaphoreUnderANewFilesKeyGoesWithTheOwner) {
    const auto inode = [this] {
        struct stat status {};
        return stat(lockFile().c_str(), &status) == 0 ? status.st_ino : 0;
    };
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_TRUE(zavtest::WriteLockFileWithFreeKey(lockFile()));
        const ino_t old = inode();
        const int orphan = semget(ftok(lockFile().c_str(), 'p'), 1, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(orphan, 0);
        ASSERT_EQ(semctl(orphan, 0, SETVAL, 1), 0);
        ASSERT_EQ(unlink(lockFile().c_str()), 0);
        {
            ShmNamedLock owner(lockName(), true);
            if (inode() != old) {
                semctl(orphan, 0, IPC_RMID);
                continue;
            }
            EXPECT_EQ(owner.SemaphoreId(), orphan);
            EXPECT_TRUE(owner.MadeSemaphore());
            EXPECT_TRUE(owner.TryLockFor(1ms));
            owner.Unlock();
        }
        EXPECT_EQ(semctl(orphan, 0, GETVAL), -1) << "removed with the owner";
        EXPECT_NE(access(lockFile().c_str(), F_OK), 0) << "its file too";
        return;
    }
    GTEST_SKIP() << "the file system gave every new lock file another inode";
}

// The maker removes only the file its semaphore is keyed on: a file put in
// its place meanwhile (and whatever a link points at) stays.
TEST_F(ShmLock, MakerLeavesAFileThatReplacedItsOwn) {
    zavtest::TempDir dir;
    const std::string target = dir.file("target");
    zavtest::WriteFile(target, "kept");
    {
        ShmNamedLock owner(lockName(), true);
        ASSERT_TRUE(owner.MadeSemaphore());
        ASSERT_EQ(unlink(lockFile().c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), lockFile().c_str()), 0);
    }
    struct stat status {};
    EXPECT_EQ(lstat(lockFile().c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(zavtest::ReadFile(target), "kept");
    unlink(lockFile().c_str());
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

// What another local user can put under the lock's name in /tmp. The owner
// takes none of it: it neither creates a file where a link points nor uses
// a file or semaphore that the other user controls, and it does not hang on
// a FIFO. Each case names its reason.
TEST_F(ShmLock, RefusesWhatAnotherUserPlanted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to act as another user";
    zavtest::TempDir dir;
    const std::string target = dir.file("target");
    // A semaphore made by the other user under the lock file's key; with
    // `handOver` it is then given to this user, whose creator it stays.
    auto plantSemaphore = [this](bool handOver) {
        ASSERT_TRUE(zavtest::WriteLockFileWithFreeKey(lockFile()));
        const key_t key = ftok(lockFile().c_str(), 'p');
        const pid_t child = fork();
        if (child == 0) {
            if (setuid(kOtherUser) != 0) _exit(1);
            const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
            if (id < 0) _exit(errno == EEXIST ? 5 : 2);
            if (handOver) {
                struct semid_ds status {};
                if (semctl(id, 0, IPC_STAT, &status) != 0) _exit(3);
                status.sem_perm.uid = 0;
                if (semctl(id, 0, IPC_SET, &status) != 0) _exit(4);
            }
            _exit(0);
        }
        int result = -1;
        waitpid(child, &result, 0);
        ASSERT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 0) << result;
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"dangling link", [&] { ASSERT_EQ(symlink(target.c_str(), lockFile().c_str()), 0); },
         "is a symbolic link"},
        {"link to a file of ours",
         [&] {
             zavtest::WriteFile(target, "");
             ASSERT_EQ(symlink(target.c_str(), lockFile().c_str()), 0);
         },
         "is a symbolic link"},
        {"file of another user",
         [&] {
             zavtest::WriteFile(lockFile(), "");
             ASSERT_EQ(chown(lockFile().c_str(), kOtherUser, kOtherUser), 0);
         },
         "belongs to another user"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(lockFile().c_str(), 0600), 0); }, "is not a regular file"},
        {"semaphore of another user", [&] { plantSemaphore(false); },
         "has a semaphore of another user"},
        {"semaphore handed over", [&] { plantSemaphore(true); }, "has a semaphore of another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        {
            ShmNamedLock owner(lockName(), true);
            EXPECT_EQ(owner.SemaphoreId(), -1);
            EXPECT_FALSE(owner.Refresh());
            EXPECT_FALSE(owner.TryLockFor(1ms));
            EXPECT_NE(owner.Problem().find(c.reason), std::string::npos) << owner.Problem();
        }
        EXPECT_EQ(access(target.c_str(), F_OK) == 0,
                  std::string(c.what) == "link to a file of ours")
            << "nothing is made where a link points";
        zavtest::RemoveLockSemaphore(lockFile());
        unlink(lockFile().c_str());
        unlink(target.c_str());
    }
    // With the name cleared, the owner makes its lock as usual.
    ShmNamedLock owner(lockName(), true);
    EXPECT_GE(owner.SemaphoreId(), 0);
    EXPECT_EQ(owner.Problem(), "");
}

}  // namespace
