// The claim of one end of a shared-memory channel: held by one process at a
// time, shared within the process, refused to another live process with the
// holder's id, and free again the moment its holder ends, however it ends.
// Forked children play the other processes.

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "remote/ShmTestSupport.h"
#include "remote/shm/ChannelClaim.h"
#include "remote/shm/DoroShmServerChannel.h"

namespace {

using End = ChannelClaim::End;

bool Exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// A forked child that runs `hold` (which takes what it is to hold and
// returns whether it got it), tells the parent, and then waits until it is
// told to end (or is signalled). Killed and reaped at scope end.
class Holder {
public:
    explicit Holder(const std::function<bool()>& hold) {
        int ready[2];
        int end[2];
        if (pipe(ready) != 0 || pipe(end) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // A crash leaves no core file behind.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            close(ready[0]);
            close(end[1]);
            const char held = hold() ? 'y' : 'n';
            if (write(ready[1], &held, 1) != 1) _exit(2);
            char byte = 0;
            // Ends when the parent writes or its end of the pipe closes.
            const ssize_t got = read(end[0], &byte, 1);
            _exit(got == 1 && byte == 'x' ? 3 : 0);
        }
        close(ready[1]);
        close(end[0]);
        m_end = end[1];
        char held = 0;
        m_held = read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~Holder() {
        if (m_end >= 0) close(m_end);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool held() const { return m_held; }
    pid_t pid() const { return m_pid; }
    // Ends the child as `how` says and reaps it.
    void End(const std::function<void(pid_t, int)>& how) {
        how(m_pid, m_end);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = -1;
    int m_end = -1;
    bool m_held = false;
};

bool HoldClaim(End end, const std::string& suffix) {
    // Leaked on purpose: held until the child ends, as a program holds it.
    auto* claim = new ChannelClaim(end, suffix);
    return claim->Held();
}

class ChannelClaimTest : public testing::Test {
protected:
    zavtest::ShmNames m_names;
    std::string m_suffix = m_names.suffix();
};

TEST_F(ChannelClaimTest, HeldClaimHasItsFileWhichGoesWithTheLastClaimOfTheProcess) {
    const std::string file = ChannelClaim::FilePath(End::Client, m_suffix);
    EXPECT_EQ(file, "/tmp/Global\\ZAVSHMEM_CMD1" + m_suffix + ".client");
    {
        ChannelClaim first(End::Client, m_suffix);
        ASSERT_TRUE(first.Held()) << first.Refusal();
        EXPECT_EQ(first.Refusal(), "");
        EXPECT_TRUE(Exists(file));
        std::optional<ChannelClaim> again(std::in_place, End::Client, m_suffix);
        // The same process connecting anew is never refused by itself.
        EXPECT_TRUE(again->Held());
        // The other end is claimed on its own.
        ChannelClaim server(End::Server, m_suffix);
        EXPECT_TRUE(server.Held()) << server.Refusal();
        again.reset();
        EXPECT_TRUE(Exists(file));
        // The process's lock outlived the copy that went first.
        Holder other([&] { return HoldClaim(End::Client, m_suffix); });
        EXPECT_FALSE(other.held());
    }
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(ChannelClaim::FilePath(End::Server, m_suffix)));
}

TEST_F(ChannelClaimTest, AnotherLiveProcessIsRefusedWithTheHoldersId) {
    struct Case {
        End end;
        const char* said;
    };
    for (const Case& c : {Case{End::Client, " is in use by another client (process "},
                          Case{End::Server, " is served by another tracking server (process "}}) {
        Holder holder([&] { return HoldClaim(c.end, m_suffix); });
        ASSERT_TRUE(holder.held());
        const ChannelClaim refused(c.end, m_suffix);
        EXPECT_FALSE(refused.Held());
        EXPECT_TRUE(refused.InUse());
        EXPECT_EQ(refused.Holder(), holder.pid());
        const std::string pid = std::to_string(holder.pid());
        EXPECT_EQ(refused.Describe("Tracking unit ZAV"),
                  "Tracking unit ZAV" + std::string(c.said) + pid + ")");
        EXPECT_EQ(refused.Refusal(),
                  "the shared-memory channel ZAVSHMEM" + m_suffix + c.said + pid + ")");
        // A stopped holder keeps the end until it goes on: the refusal says
        // it is stopped, while it is.
        kill(holder.pid(), SIGSTOP);
        ASSERT_TRUE(zavtest::PollUntil(
            [&] {
                return refused.Describe("Tracking unit ZAV").find("stopped") != std::string::npos;
            },
            10.0));
        EXPECT_EQ(refused.Describe("Tracking unit ZAV"),
                  "Tracking unit ZAV" + std::string(c.said) + pid + "), which is stopped");
        kill(holder.pid(), SIGCONT);
        EXPECT_TRUE(zavtest::PollUntil(
            [&] {
                return refused.Describe("Tracking unit ZAV").find("stopped") == std::string::npos;
            },
            10.0));
    }
}

// However the holder ends, the next claim succeeds at once: no time-out,
// no stale file (a killed holder's file is taken over).
TEST_F(ChannelClaimTest, HolderThatEndsInAnyWayFreesTheClaimAtOnce) {
    struct Case {
        const char* name;
        std::function<void(pid_t, int)> how;
    };
    const Case cases[] = {
        {"quit", [](pid_t, int end) { ASSERT_EQ(write(end, "q", 1), 1); }},
        {"crash", [](pid_t pid, int) { kill(pid, SIGABRT); }},
        {"kill -9", [](pid_t pid, int) { kill(pid, SIGKILL); }},
        {"stopped, then killed",
         [](pid_t pid, int) {
             kill(pid, SIGSTOP);
             kill(pid, SIGKILL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder holder([&] { return HoldClaim(End::Client, m_suffix); });
        ASSERT_TRUE(holder.held());
        EXPECT_FALSE(ChannelClaim(End::Client, m_suffix).Held());
        holder.End(c.how);
        const ChannelClaim next(End::Client, m_suffix);
        EXPECT_TRUE(next.Held()) << next.Refusal();
    }
}

// A stopped holder still holds: it is alive, and it goes on when continued.
TEST_F(ChannelClaimTest, StoppedHolderKeepsItsClaim) {
    Holder holder([&] { return HoldClaim(End::Server, m_suffix); });
    ASSERT_TRUE(holder.held());
    kill(holder.pid(), SIGSTOP);
    const ChannelClaim refused(End::Server, m_suffix);
    EXPECT_TRUE(refused.InUse());
    EXPECT_EQ(refused.Holder(), holder.pid());
    kill(holder.pid(), SIGCONT);
}

// fork copies the process's claims but not the kernel's lock: the child
// holds nothing of its parent's, is refused while the parent holds, and
// leaves the parent's file alone.
TEST_F(ChannelClaimTest, ForkedChildOfAHolderIsRefusedAndLeavesTheParentsClaim) {
    ChannelClaim parent(End::Client, m_suffix);
    ASSERT_TRUE(parent.Held());
    Holder child([&] {
        const ChannelClaim inherited(End::Client, m_suffix);
        return inherited.Held() || inherited.Holder() != getppid();
    });
    EXPECT_FALSE(child.held());
    child.End([](pid_t, int end) { ASSERT_EQ(write(end, "q", 1), 1); });
    EXPECT_TRUE(Exists(ChannelClaim::FilePath(End::Client, m_suffix)));
    Holder other([&] { return HoldClaim(End::Client, m_suffix); });
    EXPECT_FALSE(other.held());
}

// A holder that the asking process cannot see (the asker runs in a pid
// namespace of its own, as in a container) still holds: the refusal names
// no process rather than a number that means another one there. When the
// holder lets go, the claim is the asker's. Needs the right to make a pid
// namespace; skipped without it.
TEST_F(ChannelClaimTest, HolderOutsideTheAskersPidNamespaceHoldsUnnamed) {
    constexpr int kNoNamespace = 77;
    std::optional<ChannelClaim> held(std::in_place, End::Client, m_suffix);
    ASSERT_TRUE(held->Held());
    // Runs `check` as the first process of a new pid namespace; its result
    // is the exit code.
    const auto inNewNamespace = [](const std::function<bool()>& check) {
        const pid_t child = fork();
        if (child == 0) {
            if (unshare(CLONE_NEWPID) != 0) _exit(kNoNamespace);
            const pid_t inner = fork();
            if (inner == 0) _exit(check() ? 0 : 1);
            int status = 0;
            waitpid(inner, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string suffix = m_suffix;
    const int refused = inNewNamespace([&] {
        const ChannelClaim claim(End::Client, suffix);
        return !claim.Held() && claim.InUse() && claim.Holder() == 0 &&
               claim.Describe("Tracking unit ZAV") ==
                   "Tracking unit ZAV is in use by another client";
    });
    if (refused == kNoNamespace) GTEST_SKIP() << "no right to make a pid namespace";
    EXPECT_EQ(refused, 0);
    held.reset();
    EXPECT_EQ(inNewNamespace([&] { return ChannelClaim(End::Client, suffix).Held(); }), 0);
}

// /tmp is everybody's: a link planted at the claim's name is not followed,
// and the refusal says why.
TEST_F(ChannelClaimTest, LinkAtTheClaimsNameIsRefusedWithoutFollowingIt) {
    const std::string file = ChannelClaim::FilePath(End::Client, m_suffix);
    zavtest::TempDir dir;
    const std::string target = dir.path() + "/target";
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    const ChannelClaim refused(End::Client, m_suffix);
    EXPECT_FALSE(refused.Held());
    EXPECT_FALSE(refused.InUse());
    EXPECT_EQ(refused.Describe("Tracking unit ZAV"),
              "Tracking unit ZAV cannot be claimed: claim file " + file + " is a symbolic link");
    EXPECT_FALSE(Exists(target));
}

// A channel whose end another process holds opens no segment: a second
// server neither zero-fills nor removes the running server's segments, and
// a second client never reads the first one's replies.
TEST_F(ChannelClaimTest, RefusedChannelTouchesNoSegment) {
    Holder server([&] {
        auto* channel = new DoroShmServerChannel(0, m_suffix);
        return channel->Problem().empty() &&
               channel->ReplySegment()->write(DoroSharedMem::kMessageStatus, "0", false) ==
                   SharedMem::WriteResult::Written;
    });
    ASSERT_TRUE(server.held());
    {
        DoroShmServerChannel second(0, m_suffix);
        EXPECT_FALSE(second.Connected());
        EXPECT_EQ(second.Problem(), second.Claim().Refusal());
        EXPECT_NE(second.Problem().find(" is served by another tracking server (process " +
                                        std::to_string(server.pid()) + ")"),
                  std::string::npos)
            << second.Problem();
    }
    Holder client([&] {
        auto* channel = new DoroSharedMem(DoroSharedMem::CLIENT, m_suffix);
        return channel->Connected();
    });
    ASSERT_TRUE(client.held());
    {
        DoroSharedMem second(DoroSharedMem::CLIENT, m_suffix);
        EXPECT_FALSE(second.Connected());
        EXPECT_FALSE(second.ReplySegment()->isConnected());
        EXPECT_TRUE(second.Claim().InUse());
        EXPECT_EQ(second.Claim().Holder(), client.pid());
    }
    // The reply the server placed is still there, unread, in its segment.
    zavtest::RawSegment reply(m_names.fullName(DoroSharedMem::kReplySegmentName),
                              DoroSharedMem::kCommandSegmentSize);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.word(4), 1);
    EXPECT_EQ(reply.bytes(12, 1), "0");
}

}  // namespace
