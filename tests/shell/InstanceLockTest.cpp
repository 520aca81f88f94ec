#include "base/InstanceLock.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "outputs/OutputBlockLayout.h"
#include "support/GuiTestSupport.h"

namespace {

using zavclient::InstanceLockPath;
using zavclient::InstanceLockResult;
using zavclient::ReleaseInstanceLock;
using zavclient::TakeInstanceLock;

const uid_t kNobody = 65534;

// A block key of this test's own (far from the product's), so that its lock
// file in /tmp is its own too.
int TestBlockKey() {
    static int count = 0;
    return zavtest::NoteRunKey(0x2B000000 | ((static_cast<int>(getpid()) & 0xFFFFF) << 4) |
                               (++count & 0xF));
}

std::string TestLockPath(uid_t uid, int key) {
    return "/tmp/zavclient" + std::to_string(uid) + "-" + std::to_string(key) + ".lock";
}

// A child process that runs `body` when told to, reports its result through
// a pipe and then waits until it is killed.
class Peer {
public:
    explicit Peer(const std::function<char()>& body) {
        if (pipe(toParent_) != 0 || pipe(toChild_) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent_[0]);
            close(toChild_[1]);
            char go = 0;
            if (read(toChild_[0], &go, 1) != 1) _exit(1);
            const char answer = body();
            if (write(toParent_[1], &answer, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(toParent_[1]);
        close(toChild_[0]);
    }
    ~Peer() { End(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t pid() const { return pid_; }

    // Lets the child run its body and returns its answer (0 on failure).
    char Run() {
        const char go = 'g';
        char answer = 0;
        if (pid_ <= 0 || write(toChild_[1], &go, 1) != 1) return 0;
        if (read(toParent_[0], &answer, 1) != 1) return 0;
        return answer;
    }
    // Kills the child, as a crash would end it, and waits for it. (Closing
    // the pipe is not enough: a later child may hold copies of its ends.)
    void End() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        close(toChild_[1]);
        close(toParent_[0]);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
};

// The lock of this test's block, taken in a process of its own: 'h' when
// it is held, 'b' when it is busy (or unusable).
char TakeAnswer(int key) {
    return TakeInstanceLock(key) == InstanceLockResult::kHeld ? 'h' : 'b';
}

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0);
        env_.Set("HOME", home_.path());
        env_.Set("XDG_RUNTIME_DIR", runtime_.path());
    }
    void TearDown() override {
        ReleaseInstanceLock();
        // What a killed peer or a planted entry left.
        std::filesystem::remove_all(Lock());
        std::filesystem::remove_all(TestLockPath(kNobody, key_));
    }

    std::string Lock() const { return TestLockPath(getuid(), key_); }
    char Answer() const { return TakeAnswer(key_); }

    // Takes the lock with the error output captured.
    InstanceLockResult TakeQuietly(std::string& err) {
        testing::internal::CaptureStderr();
        const InstanceLockResult result = TakeInstanceLock(key_);
        err = testing::internal::GetCapturedStderr();
        return result;
    }

    static bool IsOwnPrivateFile(const std::string& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               info.st_uid == geteuid() && (info.st_mode & 0777) == 0600;
    }

    const int key_ = TestBlockKey();
    zavtest::TempDir home_;
    zavtest::TempDir runtime_;
    zavtest::ScopedEnv env_;
};

// The lock file's place depends on the user and the block only: the
// product's block keeps the plain name, and no environment moves it.
TEST_F(InstanceLockTest, LockFileIsInOneFixedPlace) {
    const std::string uid = std::to_string(getuid());
    EXPECT_EQ(InstanceLockPath(outputblock::kDefaultSegmentKey), "/tmp/zavclient" + uid + ".lock");
    EXPECT_EQ(InstanceLockPath(1234), "/tmp/zavclient" + uid + "-1234.lock");

    zavtest::TempDir open;
    ASSERT_EQ(chmod(open.path().c_str(), 0777), 0);
    // What mkdir makes under umask 002.
    const std::string groupWritable = home_.path() + "/.zavkesa";
    ASSERT_EQ(mkdir(groupWritable.c_str(), 0775), 0);
    ASSERT_EQ(chmod(groupWritable.c_str(), 0775), 0);
    struct Case {
        const char* name;
        const char* value;  // nullptr: unset
    };
    const std::vector<Case> cases = {
        {"XDG_RUNTIME_DIR", nullptr},
        {"XDG_RUNTIME_DIR", ""},
        {"XDG_RUNTIME_DIR", open.path().c_str()},
        {"XDG_RUNTIME_DIR", "relative/folder"},
        {"HOME", "/proc/zavtest-no-such-home"},
        {"TMPDIR", open.path().c_str()},
    };
    for (const Case& c : cases) {
        const std::string shown = std::string(c.name) + "=" + (c.value ? c.value : "(unset)");
        if (c.value) {
            env_.Set(c.name, c.value);
        } else {
            env_.Unset(c.name);
        }
        EXPECT_EQ(InstanceLockPath(key_), Lock()) << shown;
        std::string err;
        EXPECT_EQ(TakeQuietly(err), InstanceLockResult::kHeld) << shown;
        EXPECT_EQ(err, "") << shown;
        EXPECT_TRUE(IsOwnPrivateFile(Lock())) << shown;
        ReleaseInstanceLock();
        EXPECT_FALSE(std::filesystem::exists(Lock())) << shown;
    }
}

// A start from another session (its own HOME and runtime folder, as over ssh
// or from cron) meets the running client's lock.
TEST_F(InstanceLockTest, StartsFromDifferentEnvironmentsShareOneLock) {
    zavtest::TempDir otherHome;
    zavtest::TempDir otherRuntime;
    ASSERT_EQ(chmod(otherRuntime.path().c_str(), 0700), 0);
    Peer first([this] { return Answer(); });
    Peer second([&]() -> char {
        setenv("HOME", otherHome.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", otherRuntime.path().c_str(), 1);
        return Answer();
    });
    ASSERT_EQ(first.Run(), 'h');
    EXPECT_EQ(second.Run(), 'b');
    // Nothing was made in the other session's folders.
    EXPECT_TRUE(std::filesystem::is_empty(otherHome.path()));
    EXPECT_TRUE(std::filesystem::is_empty(otherRuntime.path()));
}

TEST_F(InstanceLockTest, SecondProcessIsRefusedUntilTheHolderEnds) {
    // The peers are forked while this process holds nothing, as separate
    // starts would be.
    Peer first([this] { return Answer(); });
    Peer second([this] { return Answer(); });
    ASSERT_EQ(first.Run(), 'h');
    EXPECT_EQ(TakeInstanceLock(key_), InstanceLockResult::kOtherInstance);
    // A refused start leaves the holder's file alone.
    ReleaseInstanceLock();
    EXPECT_TRUE(std::filesystem::exists(Lock()));

    // The holder dies without releasing: the file stays, the lock goes.
    first.End();
    EXPECT_TRUE(std::filesystem::exists(Lock()));
    EXPECT_EQ(TakeInstanceLock(key_), InstanceLockResult::kHeld);
    EXPECT_EQ(TakeInstanceLock(key_), InstanceLockResult::kHeld);  // held already

    EXPECT_EQ(second.Run(), 'b');
    second.End();
    ReleaseInstanceLock();
    Peer third([this] { return Answer(); });
    EXPECT_EQ(third.Run(), 'h');
}

// A file left by a crashed client, even one an older client made readable
// for all, is taken over and narrowed to its owner.
TEST_F(InstanceLockTest, LeftOverFileDoesNotBlock) {
    zavtest::WriteFile(Lock(), "left by a crashed client");
    ASSERT_EQ(chmod(Lock().c_str(), 0644), 0);
    EXPECT_EQ(TakeInstanceLock(key_), InstanceLockResult::kHeld);
    EXPECT_TRUE(IsOwnPrivateFile(Lock()));
    ReleaseInstanceLock();
    EXPECT_FALSE(std::filesystem::exists(Lock()));
}

// Whatever is planted under the lock file's name is reported, is not taken
// for a running client and is not written through: neither the file a link
// points to nor the file a hard link shares changes its mode or content.
TEST_F(InstanceLockTest, PlantedEntriesAreReportedAndReplaced) {
    const std::string target = home_.file("victim");
    const std::string linked = home_.file("linked");
    zavtest::WriteFile(linked, "keep");
    ASSERT_EQ(chmod(linked.c_str(), 0644), 0);
    struct Case {
        std::string name;
        std::function<void(const std::string&)> plant;
        std::string message;
        bool rootOnly;
    };
    const std::vector<Case> cases = {
        {"link to a file",
         [&](const std::string& path) {
             zavtest::WriteFile(target, "keep");
             ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
         },
         "a symbolic link", false},
        {"dangling link",
         [&](const std::string& path) {
             std::filesystem::remove(target);
             ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
         },
         "a symbolic link", false},
        {"named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "a named pipe", false},
        {"hard link to a file",
         [&](const std::string& path) { ASSERT_EQ(link(linked.c_str(), path.c_str()), 0); },
         "a file with 2 links (a hard link to another file)", false},
        {"another user's file",
         [](const std::string& path) {
             zavtest::WriteFile(path, "");
             ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
         },
         "a file of user nobody (65534)", true},
    };
    for (const Case& c : cases) {
        if (c.rootOnly && geteuid() != 0) continue;
        c.plant(Lock());
        std::string err;
        EXPECT_EQ(TakeQuietly(err), InstanceLockResult::kHeld) << c.name;
        EXPECT_NE(err.find(Lock()), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_TRUE(IsOwnPrivateFile(Lock())) << c.name;
        ReleaseInstanceLock();
        EXPECT_FALSE(std::filesystem::exists(Lock())) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(target));  // the dangling link made nothing
    struct stat info {};
    ASSERT_EQ(stat(linked.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(zavtest::ReadFile(linked), "keep");
}

// A lock file that another user planted in the sticky /tmp cannot be
// removed by this user: the text names its owner and says that an
// administrator must remove it.
TEST_F(InstanceLockTest, AnotherUsersFileNamesTheOwnerAndAnAdministrator) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
    const std::string otherLock = TestLockPath(kNobody, key_);
    zavtest::WriteFile(otherLock, "");  // root's file under nobody's lock name
    std::string problem;
    Peer other([&]() -> char {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 'e';
        testing::internal::CaptureStderr();
        const InstanceLockResult result = TakeInstanceLock(key_, &problem);
        testing::internal::GetCapturedStderr();
        if (result != InstanceLockResult::kUnusable) return 'r';
        if (problem.find(otherLock) == std::string::npos) return 'p';
        if (problem.find("a file of user root (0)") == std::string::npos) return 'o';
        if (problem.find("an administrator must remove it") == std::string::npos) return 'a';
        return 'k';
    });
    EXPECT_EQ(other.Run(), 'k');
    EXPECT_TRUE(std::filesystem::exists(otherLock));
}

// The holder of the lock is found in the kernel's lock list, with its
// program.
TEST_F(InstanceLockTest, HolderIsNamed) {
    EXPECT_EQ(zavclient::InstanceLockHolder(key_), "");
    Peer holder([this] { return Answer(); });
    ASSERT_EQ(holder.Run(), 'h');
    const std::string named = zavclient::InstanceLockHolder(key_);
    const std::string pid = "process " + std::to_string(holder.pid()) + " (";
    EXPECT_EQ(named.rfind(pid, 0), 0u) << named;
    EXPECT_NE(named.find("shell_tests"), std::string::npos) << named;
}

// What cannot be replaced makes the lock unusable, with a text for the user
// that names the file and what to do.
TEST_F(InstanceLockTest, EntryThatCannotBeReplacedMakesTheLockUnusable) {
    ASSERT_TRUE(std::filesystem::create_directory(Lock()));
    zavtest::WriteFile(Lock() + "/keep", "");
    std::string problem;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TakeInstanceLock(key_, &problem), InstanceLockResult::kUnusable);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(problem.find(Lock()), std::string::npos) << problem;
    EXPECT_NE(problem.find("a folder"), std::string::npos) << problem;
    EXPECT_NE(problem.find("remove it"), std::string::npos) << problem;
    EXPECT_NE(err.find(Lock()), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::exists(Lock() + "/keep"));
    EXPECT_NE(TakeQuietly(problem), InstanceLockResult::kHeld);
}

// Each user has a lock of his own: another user's client neither blocks nor
// is blocked by ours.
TEST_F(InstanceLockTest, TwoUsersEachGetTheirOwnLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
    const std::string otherLock = TestLockPath(kNobody, key_);
    Peer other([&]() -> char {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 'e';
        if (InstanceLockPath(key_) != otherLock) return 'p';
        return Answer();
    });
    ASSERT_EQ(TakeInstanceLock(key_), InstanceLockResult::kHeld);
    EXPECT_EQ(other.Run(), 'h');
    EXPECT_TRUE(std::filesystem::exists(otherLock));
    EXPECT_TRUE(std::filesystem::exists(Lock()));
}

TEST_F(InstanceLockTest, ReleaseWithoutLockLeavesTheFile) {
    zavtest::WriteFile(Lock(), "");
    ReleaseInstanceLock();
    EXPECT_TRUE(std::filesystem::exists(Lock()));
}

}  // namespace
