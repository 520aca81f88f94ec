#include "shell/InstanceLock.h"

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

#include "ShellTestSupport.h"
#include "TestSupport.h"

namespace {

using zavclient::AcquireInstanceLock;
using zavclient::InstanceLockPath;
using zavclient::ReleaseInstanceLock;

const uid_t kNobody = 65534;

std::string LockName(uid_t uid) {
    return "zavclient" + std::to_string(uid) + ".lock";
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

char AcquireAnswer() {
    return AcquireInstanceLock() ? 'b' : 'h';
}  // busy / held

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0);
        env_.Set("HOME", home_.path());
        env_.Set("XDG_RUNTIME_DIR", runtime_.path());
    }
    void TearDown() override { ReleaseInstanceLock(); }

    std::string RuntimeLock() const { return runtime_.file(LockName(getuid())); }

    // Acquires with the error output captured.
    bool AcquireQuietly(std::string& err) {
        testing::internal::CaptureStderr();
        const bool busy = AcquireInstanceLock();
        err = testing::internal::GetCapturedStderr();
        return busy;
    }

    static bool IsOwnPrivateFile(const std::string& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               info.st_uid == geteuid() && (info.st_mode & 0777) == 0600;
    }

    zavtest::TempDir home_;
    zavtest::TempDir runtime_;
    shelltest::ScopedEnv env_;
};

// The lock file lives in $XDG_RUNTIME_DIR only when that folder is private
// to the user; otherwise in the application-data folder, never in /tmp.
TEST_F(InstanceLockTest, LockFileLivesInAPrivateFolder) {
    const std::string appData = home_.path() + "/.zavkesa/" + LockName(getuid());
    zavtest::TempDir open;
    ASSERT_EQ(chmod(open.path().c_str(), 0777), 0);
    zavtest::TempDir groupWritable;
    ASSERT_EQ(chmod(groupWritable.path().c_str(), 0770), 0);
    const std::string plainFile = runtime_.file("plain");
    zavtest::WriteFile(plainFile, "x");

    struct Case {
        const char* runtime;  // nullptr: unset
        std::string expected;
    };
    const std::vector<Case> cases = {
        {runtime_.path().c_str(), RuntimeLock()},
        {nullptr, appData},
        {"", appData},
        {open.path().c_str(), appData},
        {groupWritable.path().c_str(), appData},
        {"relative/folder", appData},
        {"/nonexistent/zavtest/runtime", appData},
        {plainFile.c_str(), appData},
    };
    for (const Case& c : cases) {
        const std::string shown = c.runtime ? c.runtime : "(unset)";
        if (c.runtime) {
            env_.Set("XDG_RUNTIME_DIR", c.runtime);
        } else {
            env_.Unset("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(InstanceLockPath(), c.expected) << shown;
        std::string err;
        EXPECT_FALSE(AcquireQuietly(err)) << shown;
        EXPECT_EQ(err, "") << shown;
        EXPECT_TRUE(IsOwnPrivateFile(c.expected)) << shown;
        ReleaseInstanceLock();
        EXPECT_FALSE(std::filesystem::exists(c.expected)) << shown;
    }
}

TEST_F(InstanceLockTest, SecondProcessIsRefusedUntilTheHolderEnds) {
    // The peers are forked while this process holds nothing, as separate
    // starts would be.
    Peer first(AcquireAnswer);
    Peer second(AcquireAnswer);
    ASSERT_EQ(first.Run(), 'h');
    EXPECT_TRUE(AcquireInstanceLock());
    // A refused start leaves the holder's file alone.
    ReleaseInstanceLock();
    EXPECT_TRUE(std::filesystem::exists(RuntimeLock()));

    // The holder dies without releasing: the file stays, the lock goes.
    first.End();
    EXPECT_TRUE(std::filesystem::exists(RuntimeLock()));
    EXPECT_FALSE(AcquireInstanceLock());
    EXPECT_FALSE(AcquireInstanceLock());  // held already

    EXPECT_EQ(second.Run(), 'b');
    second.End();
    ReleaseInstanceLock();
    Peer third(AcquireAnswer);
    EXPECT_EQ(third.Run(), 'h');
}

TEST_F(InstanceLockTest, LeftOverFileDoesNotBlock) {
    zavtest::WriteFile(RuntimeLock(), "left by a crashed client");
    ASSERT_EQ(chmod(RuntimeLock().c_str(), 0600), 0);
    EXPECT_FALSE(AcquireInstanceLock());
    ReleaseInstanceLock();
    EXPECT_FALSE(std::filesystem::exists(RuntimeLock()));
}

// Whatever is planted under the lock file's name is reported, is not taken
// for a running client and is not written through.
TEST_F(InstanceLockTest, PlantedEntriesAreReportedAndReplaced) {
    const std::string target = home_.file("victim");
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
        {"another user's file",
         [](const std::string& path) {
             zavtest::WriteFile(path, "");
             ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
         },
         "a file of user 65534", true},
    };
    for (const Case& c : cases) {
        if (c.rootOnly && geteuid() != 0) continue;
        c.plant(RuntimeLock());
        std::string err;
        EXPECT_FALSE(AcquireQuietly(err)) << c.name;
        EXPECT_NE(err.find(RuntimeLock()), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_TRUE(IsOwnPrivateFile(RuntimeLock())) << c.name;
        ReleaseInstanceLock();
        EXPECT_FALSE(std::filesystem::exists(RuntimeLock())) << c.name;
    }
    EXPECT_EQ(zavtest::ReadFile(target), "");  // the dangling link made nothing
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(InstanceLockTest, EntryThatCannotBeReplacedRefusesTheStart) {
    ASSERT_TRUE(std::filesystem::create_directory(RuntimeLock()));
    std::string err;
    EXPECT_TRUE(AcquireQuietly(err));
    EXPECT_NE(err.find("remove it by hand"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_directory(RuntimeLock()));

    // No private folder at all: refused with a reason.
    env_.Unset("XDG_RUNTIME_DIR");
    env_.Set("HOME", "/proc/zavtest-no-such-home");
    EXPECT_TRUE(AcquireQuietly(err));
    EXPECT_NE(err.find("no private folder"), std::string::npos) << err;
}

// Each user has a lock of his own: another user's client neither blocks nor
// is blocked by ours.
TEST_F(InstanceLockTest, TwoUsersEachGetTheirOwnLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
    zavtest::TempDir otherHome;
    zavtest::TempDir otherRuntime;
    for (const std::string& folder : {otherHome.path(), otherRuntime.path()}) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    }
    const std::string otherLock = otherRuntime.file(LockName(kNobody));
    Peer other([&]() -> char {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 'e';
        setenv("HOME", otherHome.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", otherRuntime.path().c_str(), 1);
        if (InstanceLockPath() != otherLock) return 'p';
        return AcquireAnswer();
    });
    ASSERT_FALSE(AcquireInstanceLock());
    EXPECT_EQ(other.Run(), 'h');
    EXPECT_TRUE(std::filesystem::exists(otherLock));
    EXPECT_TRUE(std::filesystem::exists(RuntimeLock()));
}

TEST_F(InstanceLockTest, ReleaseWithoutLockLeavesTheFile) {
    zavtest::WriteFile(RuntimeLock(), "");
    ReleaseInstanceLock();
    EXPECT_TRUE(std::filesystem::exists(RuntimeLock()));
}

}  // namespace
