// The claim of one end of a shared-memory channel: held by one process at a
// time, shared within the process, refused to another live process with the
// holder's id, free again the moment its holder ends, however it ends, and
// out of reach of anything done to /tmp. Forked children play the other
// processes.

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "remote/ShmTestSupport.h"
#include "remote/shm/ChannelClaim.h"
#include "remote/shm/ClaimSocket.h"
#include "remote/shm/DoroShmServerChannel.h"

namespace {

using End = ChannelClaim::End;

// A user id that is not this process's.
constexpr uid_t kOtherUser = 65534;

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
    // The process that holds `end` of this test's channel as the kernel
    // tells it; -1 when nobody holds it.
    pid_t HolderOf(End end) const {
        const ClaimSocket::Holder holder =
            ClaimSocket::AskHolder(ChannelClaim::ShownName(end, m_suffix).substr(1));
        return holder.listening ? holder.pid : -1;
    }

    zavtest::ShmNames m_names;
    std::string m_suffix = m_names.suffix();
};

// A claim is a name of the kernel's, held by a listening socket of the
// process: it puts nothing in /tmp, and it goes with the process's last
// claim of that end.
TEST_F(ChannelClaimTest, HeldClaimIsAKernelNameThatGoesWithTheLastClaimOfTheProcess) {
    EXPECT_EQ(ChannelClaim::ShownName(End::Client, m_suffix),
              "@Global\\ZAVSHMEM_CMD1" + m_suffix + ".client");
    {
        ChannelClaim first(End::Client, m_suffix);
        ASSERT_TRUE(first.Held()) << first.Refusal();
        EXPECT_EQ(first.Refusal(), "");
        EXPECT_EQ(HolderOf(End::Client), getpid());
        std::optional<ChannelClaim> again(std::in_place, End::Client, m_suffix);
        // The same process connecting anew is never refused by itself.
        EXPECT_TRUE(again->Held());
        // The other end is claimed on its own.
        ChannelClaim server(End::Server, m_suffix);
        EXPECT_TRUE(server.Held()) << server.Refusal();
        again.reset();
        EXPECT_EQ(HolderOf(End::Client), getpid());
        // The process's socket outlived the copy that went first.
        Holder other([&] { return HoldClaim(End::Client, m_suffix); });
        EXPECT_FALSE(other.held());
        EXPECT_EQ(zavtest::EntriesWith("/tmp", m_suffix), std::vector<std::string>());
    }
    EXPECT_EQ(HolderOf(End::Client), -1);
    EXPECT_EQ(HolderOf(End::Server), -1);
    EXPECT_TRUE(ChannelClaim(End::Server, m_suffix).Held());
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
// nothing left over.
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

// fork copies the process's claims but not its socket (the child closes
// its copy at once): the child holds nothing of its parent's, is refused
// while the parent holds, leaves the parent's claim alone, and does not
// keep the name once the parent has let it go.
TEST_F(ChannelClaimTest, ForkedChildOfAHolderHoldsNothing) {
    std::optional<ChannelClaim> parent(std::in_place, End::Client, m_suffix);
    ASSERT_TRUE(parent->Held());
    Holder child([&] {
        const ChannelClaim inherited(End::Client, m_suffix);
        return inherited.Held() || inherited.Holder() != getppid();
    });
    EXPECT_FALSE(child.held());
    child.End([](pid_t, int end) { ASSERT_EQ(write(end, "q", 1), 1); });
    EXPECT_EQ(HolderOf(End::Client), getpid());
    Holder other([&] { return HoldClaim(End::Client, m_suffix); });
    EXPECT_FALSE(other.held());

    // A child that lives on, doing nothing with the claim.
    Holder idle([] { return true; });
    ASSERT_TRUE(idle.held());
    parent.reset();
    Holder next([&] { return HoldClaim(End::Client, m_suffix); });
    EXPECT_TRUE(next.held()) << "the parent's child kept its name";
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

// /tmp is everybody's, but no claim lives there: whatever stands at the
// name of the claim file of earlier versions (another user's file left
// over, a link, a FIFO, a folder) neither blocks the claim nor is touched.
TEST_F(ChannelClaimTest, NothingInTmpBlocksTheClaim) {
    const std::string file = "/tmp/Global\\ZAVSHMEM_CMD1" + m_suffix + ".client";
    zavtest::TempDir dir;
    const std::string target = dir.path() + "/target";
    struct Case {
        const char* what;
        std::function<bool()> plant;
    };
    const Case cases[] = {
        {"file of another user",
         [&] {
             zavtest::WriteFile(file, "");
             return chown(file.c_str(), kOtherUser, kOtherUser) == 0;
         }},
        {"link", [&] { return symlink(target.c_str(), file.c_str()) == 0; }},
        {"FIFO", [&] { return mkfifo(file.c_str(), 0600) == 0; }},
        {"folder", [&] { return mkdir(file.c_str(), 0700) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.plant()) {
            const ChannelClaim claim(End::Client, m_suffix);
            EXPECT_TRUE(claim.Held()) << claim.Refusal();
            EXPECT_TRUE(Exists(file));
            EXPECT_FALSE(Exists(target)) << "nothing is made where a link points";
        }
        std::error_code error;
        std::filesystem::remove_all(file, error);
    }
}

// An age-based cleaner of /tmp, or a user, removes the files of a channel
// whose ends are held: a second server and a second client are still
// refused, naming the holders, and open no segment.
TEST_F(ChannelClaimTest, RemovingTheChannelsFilesInTmpLetsNoSecondProcessIn) {
    Holder server([&] { return (new DoroShmServerChannel(0, m_suffix))->Problem().empty(); });
    ASSERT_TRUE(server.held());
    Holder client(
        [&] { return (new DoroSharedMem(DoroSharedMem::CLIENT, m_suffix))->Connected(); });
    ASSERT_TRUE(client.held());
    // The server's locks stay its own until it is killed at the end, when
    // no file leads to them any more.
    const zavtest::LockSemaphoresRemovedAtEnd locks(m_suffix);
    EXPECT_GT(locks.count(), 0u);
    EXPECT_FALSE(zavtest::RemoveTmpEntriesWith(m_suffix).empty()) << "the segments' lock files";

    DoroShmServerChannel second(0, m_suffix);
    EXPECT_FALSE(second.Connected());
    EXPECT_EQ(second.Claim().Holder(), server.pid()) << second.Problem();
    DoroSharedMem secondClient(DoroSharedMem::CLIENT, m_suffix);
    EXPECT_FALSE(secondClient.Connected());
    EXPECT_EQ(secondClient.Claim().Holder(), client.pid()) << secondClient.Problem();
    EXPECT_EQ(zavtest::EntriesWith("/tmp", m_suffix), std::vector<std::string>())
        << "the refused ones made no lock";
}

// A holder of another user (the channel's names are the machine's) refuses
// the claim while it lives and leaves nothing when it ends, however it
// ends. Needs to act as another user; skipped without the right.
TEST_F(ChannelClaimTest, AnotherUsersHolderRefusesWhileItLivesAndLeavesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to act as another user";
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        Holder other([&] { return setuid(kOtherUser) == 0 && HoldClaim(End::Server, m_suffix); });
        ASSERT_TRUE(other.held());
        const ChannelClaim refused(End::Server, m_suffix);
        EXPECT_TRUE(refused.InUse());
        EXPECT_EQ(refused.Holder(), other.pid());
        other.End([signal](pid_t pid, int) { kill(pid, signal); });
        const ChannelClaim next(End::Server, m_suffix);
        EXPECT_TRUE(next.Held()) << next.Refusal();
    }
}

// Threads of one process that claim and let go of both ends at once share
// one socket per end: none is refused by its own process, and another
// process is refused all the while one of them holds it. Children forked
// meanwhile (at any moment of a claim or a release) hold nothing: once the
// threads are done, the names are free although the children live on.
TEST_F(ChannelClaimTest, ConcurrentClaimsOfOneProcessShareItsSocket) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    constexpr int kChildren = 20;
    std::atomic<int> refused{0};
    std::optional<ChannelClaim> kept(std::in_place, End::Server, m_suffix);
    ASSERT_TRUE(kept->Held());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                const ChannelClaim claim(End::Server, m_suffix);
                if (!claim.Held()) ++refused;
                const ChannelClaim other(End::Client, m_suffix);
                if (!other.Held()) ++refused;
            }
        });
    }
    std::vector<std::unique_ptr<Holder>> children;
    while (static_cast<int>(children.size()) < kChildren)
        children.push_back(std::make_unique<Holder>([] { return true; }));
    Holder outsider([&] { return HoldClaim(End::Server, m_suffix); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_FALSE(outsider.held());
    EXPECT_EQ(HolderOf(End::Server), getpid());
    kept.reset();
    EXPECT_EQ(HolderOf(End::Client), -1);
    EXPECT_EQ(HolderOf(End::Server), -1);
}

// A suffix that makes the claim's name longer than the kernel takes is
// refused with the reason, never cut short (two channels would share one
// claim).
TEST_F(ChannelClaimTest, NameTooLongIsRefusedWithTheReason) {
    const std::string suffix(100, 'x');
    const ChannelClaim refused(End::Client, suffix);
    EXPECT_FALSE(refused.Held());
    EXPECT_FALSE(refused.InUse());
    EXPECT_EQ(refused.Describe("Tracking unit ZAV"),
              "Tracking unit ZAV cannot be claimed: claim " +
                  ChannelClaim::ShownName(End::Client, suffix) + " is longer than 107 bytes");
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
