// One client process per shared-memory channel, end to end: zav-server on the
// simulated camera, zav-client under the virtual X server with its DTrack
// output on, and the project's channel tools (zav-shm-probe, zav-pool-probe)
// as other client processes. A second client process is refused at its
// connection with the holder's process id and the first one tracks on
// undisturbed, judged from outside through its DTrack datagrams and its
// output block against the scene's truth; a holder that is killed (also
// when stopped first) frees the channel at once; a client that reconnects to
// a restarted server keeps its channel.

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "connection/ZavServerProcess.h"
#include "outputs/BlockReader.h"
#include "outputs/LoopbackReceiver.h"
#include "remote/ShmTestSupport.h"
#include "support/SpawnProgram.h"
#include "support/StillScene.h"

namespace {

using Clock = std::chrono::steady_clock;

// Output-block keys of this test process's clients: the first and the
// second client each have their own, so that the single-instance rule (one
// client per block key) lets both start.
int BlockKey(int client) {
    static const int base =
        zavtest::NoteRunKey(0x5A000000 + static_cast<int>(getpid() % 0xFFFF) * 4);
    return base + 2 * client;
}
int SemaphoreKey(int client) {
    return BlockKey(client) + 1;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A program run to its end: its exit code (-1 when it did not exit), what
// it printed and how long it ran.
struct ProgramRun {
    int status = -1;
    std::string output;
    double seconds = 0.0;
};

ProgramRun RunProgram(const std::string& command) {
    ProgramRun run;
    const Clock::time_point start = Clock::now();
    int status = -1;
    run.output = zavtest::CommandOutput(command + " 2>&1", &status);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.seconds = SecondsSince(start);
    return run;
}

std::string ShmProbe(const std::string& suffix, const std::string& more) {
    return std::string(ZAV_SHM_PROBE_PROGRAM) + " --suffix " + suffix + " " + more;
}

// The words "in use by another client (process N)" of a refusal.
std::string HeldBy(pid_t pid) {
    return "is in use by another client (process " + std::to_string(pid) + ")";
}

// zav-pool-probe holding the channel for `seconds`, its output in a file.
class PoolProbeProcess {
public:
    PoolProbeProcess(const std::string& suffix, const std::string& outFile, int seconds)
        : m_out(outFile) {
        m_pid = zavtest::SpawnProgram(ZAV_POOL_PROBE_PROGRAM,
                                      {"--suffix", suffix, "--seconds", std::to_string(seconds)},
                                      zavtest::ChildEnvironment({}, {}), {m_out, false});
    }
    ~PoolProbeProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PoolProbeProcess(const PoolProbeProcess&) = delete;
    PoolProbeProcess& operator=(const PoolProbeProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    std::string Output() const { return zavtest::ReadFile(m_out); }
    // Frame lines printed so far (one per frame the listener heard).
    std::size_t Lines() const {
        const std::string text = Output();
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    void Signal(int signal) const { kill(m_pid, signal); }
    void Reap() {
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = -1;
    std::string m_out;
};

// What an outside reader saw of one client over a while: DTrack datagrams
// with their frame numbers and targets at the scene's true poses, and
// samples of the output block's slot of "model1".
struct Watch {
    int datagrams = 0;
    int framesSkipped = 0;
    int posesOff = 0;
    int posesRead = 0;
    int samples = 0;
    int validSamples = 0;
    std::string firstProblem;
};

// Checks the DTrack targets of one datagram against the scene's truth.
void JudgeDatagram(const std::string& datagram, long long& previousFrame, Watch& watch) {
    std::string text = datagram;
    std::replace(text.begin(), text.end(), '[', ' ');
    std::replace(text.begin(), text.end(), ']', ' ');
    std::istringstream in(text);
    std::string keyword;
    const std::vector<stillscene::StillTarget> scene = stillscene::Scene();
    while (in >> keyword) {
        if (keyword == "fr") {
            long long number = -1;
            in >> number;
            if (previousFrame >= 0 && number != previousFrame + 1) ++watch.framesSkipped;
            previousFrame = number;
        } else if (keyword == "6d") {
            int count = 0;
            in >> count;
            for (int i = 0; i < count; ++i) {
                double id = 0, quality = 0, values[15] = {};
                in >> id >> quality;
                for (double& value : values) in >> value;
                const auto target = std::find_if(scene.begin(), scene.end(), [&](const auto& t) {
                    return t.id == static_cast<int>(id);
                });
                ++watch.posesRead;
                bool off = target == scene.end();
                if (!off) {
                    const TMatrix<float> truth = stillscene::TruePose(*target);
                    for (int r = 0; r < 3; ++r) {
                        off = off || std::fabs(values[r] / 1000.0 - truth(r, 3)) > 0.0005;
                        for (int c = 0; c < 3; ++c)
                            off = off || std::fabs(values[6 + 3 * c + r] - truth(r, c)) > 0.009;
                    }
                }
                if (off) {
                    ++watch.posesOff;
                    if (watch.firstProblem.empty()) watch.firstProblem = datagram;
                }
            }
        }
    }
}

// Reads the client's DTrack datagrams and samples its block at 10 Hz for
// `seconds`.
Watch WatchClient(zavtest::LoopbackReceiver& dtrack, int client, double seconds) {
    Watch watch;
    void* block = br_attach(BlockKey(client));
    long long previousFrame = -1;
    const Clock::time_point start = Clock::now();
    Clock::time_point nextSample = start;
    while (SecondsSince(start) < seconds) {
        std::string datagram;
        if (dtrack.Receive(datagram, std::chrono::milliseconds(20))) {
            ++watch.datagrams;
            JudgeDatagram(datagram, previousFrame, watch);
        }
        if (Clock::now() >= nextSample) {
            nextSample += std::chrono::milliseconds(100);
            ++watch.samples;
            br_target target{};
            // Slot 1 holds model1 (the model's id).
            if (block != nullptr && br_read_target(block, 1, &target) == 1 &&
                std::string(target.name) == "model1") {
                const TMatrix<float> truth = stillscene::TruePose(stillscene::Scene()[0]);
                bool at = true;
                for (int r = 0; r < 3; ++r)
                    at = at && std::fabs(target.pose[4 * r + 3] - truth(r, 3)) < 0.0005f;
                if (at) ++watch.validSamples;
            }
        }
    }
    if (block != nullptr) br_detach(block);
    return watch;
}

class ChannelClaimZavServerTest : public testing::Test {
protected:
    static constexpr const char* kSettings =
        "[Geometry]\nWindowPos = [100, 120]\nWindowSize = [1100, 750]\n"
        "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\n";

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "zav-client needs an X display: run the tests under xvfb-run";
        zavtest::WriteStillScene(m_home);
        zavtest::StoreStillModels(m_home);
        for (int client : {0, 1})
            zavtest::RemoveClientLeftovers(BlockKey(client), SemaphoreKey(client));
        // The first client sends DTrack to this test's receiver.
        zavtest::WriteFile(m_home.folder() + "/zavclient.ini",
                           std::string(kSettings) + "DTrack = 1\nDTrackAddress0 = 127.0.0.1\n" +
                               "DTrackPort0 = " + std::to_string(m_dtrack.Port()) + "\n");
        std::filesystem::create_directory(m_secondHome.path() + "/.zavkesa");
        zavtest::WriteFile(m_secondHome.path() + "/.zavkesa/zavclient.ini", kSettings);
    }
    void TearDown() override {
        for (int client : {0, 1})
            zavtest::RemoveClientLeftovers(BlockKey(client), SemaphoreKey(client));
    }

    std::unique_ptr<zavtest::ClientProcess> StartClient(int client, const std::string& home) {
        return std::make_unique<zavtest::ClientProcess>(home, m_suffix, BlockKey(client),
                                                        SemaphoreKey(client));
    }
    // Waits until client `client` publishes model1 in its block, connected.
    bool WaitForTracking(int client, double seconds = 60.0) {
        return zavtest::PollUntil(
            [&] {
                void* block = br_attach(BlockKey(client));
                if (block == nullptr) return false;
                br_target target{};
                const bool tracking = br_connected_word(block) == 1 &&
                                      br_read_target(block, 1, &target) == 1 &&
                                      std::string(target.name) == "model1";
                br_detach(block);
                return tracking;
            },
            seconds);
    }
    std::string Boxes(const std::string& home) const {
        return zavtest::ReadFile(home + "/boxes.txt");
    }

    zavtest::ShmNames m_names;
    std::string m_suffix = m_names.suffix();
    zavtest::ZavServerHome m_home;
    zavtest::TempDir m_secondHome;
    zavtest::LoopbackReceiver m_dtrack;
};

// The second zav-client (its own home and block keys) is refused with the
// first one's process id as its connection error, and ends as for an
// unreachable unit; over the 10 s from its start the first one's DTrack
// rate, poses and block stay as before.
TEST_F(ChannelClaimZavServerTest, SecondClientIsRefusedAndTheFirstTracksOnUndisturbed) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    const auto first = StartClient(0, m_home.home());
    ASSERT_TRUE(WaitForTracking(0)) << first->Output() << server.Output();
    const Watch before = WatchClient(m_dtrack, 0, 5.0);
    ASSERT_GT(before.datagrams, 0) << first->Output();

    const Clock::time_point secondStart = Clock::now();
    const auto second = StartClient(1, m_secondHome.path());
    const Watch during = WatchClient(m_dtrack, 0, 10.0);
    const int secondExit = second->Wait(60.0);
    const double secondSeconds = SecondsSince(secondStart);

    EXPECT_EQ(secondExit, 0) << second->Output();
    EXPECT_EQ(Boxes(m_secondHome.path()),
              "Connection error|Tracking unit ZAV " + HeldBy(first->Pid()) + "\n");
    // At once: no retries as for a missing server (a client start under the
    // sanitizers takes a few seconds of its own).
    EXPECT_LT(secondSeconds, 30.0);
    const double rateBefore = before.datagrams / 5.0;
    const double rateDuring = during.datagrams / 10.0;
    EXPECT_GT(rateDuring, 0.85 * rateBefore) << rateBefore << " then " << rateDuring;
    EXPECT_EQ(during.posesOff, 0) << during.firstProblem;
    EXPECT_GT(during.posesRead, during.datagrams) << "both targets in every datagram";
    EXPECT_LE(during.framesSkipped, before.framesSkipped + 2);
    EXPECT_GE(during.validSamples, during.samples - 2)
        << during.validSamples << " of " << during.samples;
    EXPECT_FALSE(first->Ended()) << first->Output();
    EXPECT_EQ(Boxes(m_home.home()), "");
    EXPECT_TRUE(WaitForTracking(0, 5.0));
    first->Interrupt();
    EXPECT_EQ(first->Wait(60.0), 0) << first->Output();
}

// The channel tools are refused, with the reason, while zav-client holds
// the channel, also with the channel's files in /tmp removed and after the
// client's reconnect to a restarted server; and
// zav-client is refused while a tool holds it, which goes on getting frames.
TEST_F(ChannelClaimZavServerTest, ToolsAndClientRefuseEachOtherAndAReconnectKeepsTheChannel) {
    std::optional<zavtest::ZavServerProcess> server(std::in_place, m_home, m_suffix);
    {
        const auto client = StartClient(0, m_home.home());
        ASSERT_TRUE(WaitForTracking(0)) << client->Output() << server->Output();
        // Nothing in /tmp stands for the claim: with the channel's files
        // removed there (as by a cleaner of /tmp), the tool is refused all
        // the same.
        EXPECT_FALSE(zavtest::RemoveTmpEntriesWith(m_suffix).empty());
        const ProgramRun shm = RunProgram(ShmProbe(m_suffix, "--frames 5 --timeout 30"));
        EXPECT_EQ(shm.status, 1) << shm.output;
        EXPECT_NE(shm.output.find("zav-shm-probe: the channel with suffix \"" + m_suffix + "\" " +
                                  HeldBy(client->Pid())),
                  std::string::npos)
            << shm.output;
        EXPECT_LT(shm.seconds, 10.0);
        const ProgramRun pool = RunProgram(std::string(ZAV_POOL_PROBE_PROGRAM) + " --suffix " +
                                           m_suffix + " --seconds 5");
        EXPECT_EQ(pool.status, 1) << pool.output;
        EXPECT_NE(
            pool.output.find("connect failed, error 6: Tracking unit ZAV " + HeldBy(client->Pid())),
            std::string::npos)
            << pool.output;

        // The server restarted (as a user would: SIGTERM, then again): the
        // client keeps its channel while it has lost the server, so no other
        // client takes it in between, and reconnects.
        server->Stop();
        ASSERT_TRUE(zavtest::PollUntil(
            [&] {
                void* block = br_attach(BlockKey(0));
                const bool lost = block != nullptr && br_connected_word(block) == 0;
                if (block != nullptr) br_detach(block);
                return lost;
            },
            30.0))
            << client->Output();
        const ProgramRun between = RunProgram(ShmProbe(m_suffix, "--frames 5 --timeout 30"));
        EXPECT_EQ(between.status, 1) << between.output;
        EXPECT_NE(between.output.find(HeldBy(client->Pid())), std::string::npos) << between.output;
        server.emplace(m_home, m_suffix);
        ASSERT_TRUE(WaitForTracking(0, 90.0)) << client->Output() << Boxes(m_home.home());
        const ProgramRun again = RunProgram(ShmProbe(m_suffix, "--frames 5 --timeout 30"));
        EXPECT_EQ(again.status, 1) << again.output;
        EXPECT_NE(again.output.find(HeldBy(client->Pid())), std::string::npos) << again.output;
        EXPECT_FALSE(client->Ended()) << client->Output();
        client->Interrupt();
        EXPECT_EQ(client->Wait(60.0), 0) << client->Output();
    }

    PoolProbeProcess holder(m_suffix, m_home.home() + "/pool-probe.out", 120);
    ASSERT_TRUE(zavtest::PollUntil([&] { return holder.Lines() > 30; }, 60.0)) << holder.Output();
    const auto client = StartClient(1, m_secondHome.path());
    EXPECT_EQ(client->Wait(60.0), 0) << client->Output();
    EXPECT_EQ(Boxes(m_secondHome.path()),
              "Connection error|Tracking unit ZAV " + HeldBy(holder.Pid()) + "\n");
    const std::size_t heard = holder.Lines();
    EXPECT_TRUE(zavtest::PollUntil([&] { return holder.Lines() > heard + 30; }, 10.0))
        << holder.Output();
}

// A holder killed with -9, or stopped and then killed, frees the channel at
// once: a stopped holder still holds it (it is alive), and the next client
// connects and gets frames right after the kill.
TEST_F(ChannelClaimZavServerTest, KilledHolderFreesTheChannelAtOnceAlsoWhenStoppedFirst) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped, then killed" : "killed");
        const auto client = StartClient(0, m_home.home());
        ASSERT_TRUE(WaitForTracking(0)) << client->Output() << server.Output();
        if (stopFirst) {
            client->Signal(SIGSTOP);
            const ProgramRun refused = RunProgram(ShmProbe(m_suffix, "--frames 5 --timeout 30"));
            EXPECT_EQ(refused.status, 1) << refused.output;
            EXPECT_NE(refused.output.find(HeldBy(client->Pid()) + ", which is stopped"),
                      std::string::npos)
                << refused.output;
        }
        client->Signal(SIGKILL);
        EXPECT_NE(client->Wait(10.0), -1);
        // The killed client left its tracking on at the server: frames flow
        // for the next client as soon as it has connected.
        const ProgramRun next = RunProgram(ShmProbe(m_suffix, "--frames 1 --timeout 5"));
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_LT(next.seconds, 5.0) << next.output;
        zavtest::RemoveClientLeftovers(BlockKey(0), SemaphoreKey(0));
    }
}

}  // namespace
