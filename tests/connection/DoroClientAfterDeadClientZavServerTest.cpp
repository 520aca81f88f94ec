// A client of the real zav-server that dies in the middle of an exchange (a
// long log download, or with replies still unread) leaves the channel to the
// next client: that one connects at its first attempt.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connection/DoroClient.h"
#include "connection/ZavServerProcess.h"
#include "protocol/DoroCommandData.h"
#include "protocol/Serialization.h"
#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroSharedMem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLogLines = 3000;
constexpr int kGetLog = 131;
constexpr int kLogLineType = 28;

DoroClientTimeouts ServerTimeouts() {
    DoroClientTimeouts timeouts;
    timeouts.reply = 2.0;
    return timeouts;
}

int ConnectOnce(const std::string& suffix) {
    DoroClient client(suffix, ServerTimeouts());
    int error = 0;
    client.Connect("127.0.0.1", 0, 0, nullptr, &error);
    if (client.IsConnected()) client.Disconnect();
    return error;
}

// Waits until the server has made its segments and its cameras are ready.
bool ServerReady(const std::string& suffix) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (ConnectOnce(suffix) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A client in a process of its own: it shakes hands, runs `exchange` on the
// channel, writes one byte to the pipe and waits to be killed; with
// `keepReading` it goes on taking replies until then, so that the server is
// in full flow when it dies.
class DyingClient {
public:
    DyingClient(const std::string& suffix, const std::function<bool(DoroSharedMem&)>& exchange,
                bool keepReading) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            DoroSharedMem channel(DoroSharedMem::CLIENT, suffix);
            int type = 0;
            std::string payload;
            if (channel.SendCommandData(DoroSharedMem::kMessageHandshake, "connect", 2.0) !=
                    DoroSharedMem::SendResult::Written ||
                !channel.ReadCommandData(type, payload, 10.0) || payload != "accept" ||
                !exchange(channel)) {
                _exit(1);
            }
            if (write(fds[1], "x", 1) != 1) _exit(2);
            for (;;) {
                if (!keepReading) pause();
                channel.ReadCommandData(type, payload, 1.0);
            }
        }
        close(fds[1]);
        m_ready = fds[0];
    }
    ~DyingClient() {
        Kill();
        if (m_ready >= 0) close(m_ready);
    }
    DyingClient(const DyingClient&) = delete;
    DyingClient& operator=(const DyingClient&) = delete;

    // True when the child got through its exchange.
    bool WaitReady() {
        pollfd ready{m_ready, POLLIN, 0};
        char byte = 0;
        return poll(&ready, 1, 30000) == 1 && read(m_ready, &byte, 1) == 1;
    }
    // Kills the child without waiting for the system to take it down: the
    // next client starts while the server is still in its exchange.
    void KillNow() {
        if (m_pid > 0) kill(m_pid, SIGKILL);
    }
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = -1;
    int m_ready = -1;
};

bool SendCommand(DoroSharedMem& channel, int id) {
    DoroCommandData command;
    command.id = id;
    std::string encoded;
    SerializeData(command, encoded, Norvek::Protocol::kPortableBinaryArchive, "1.0",
                  Norvek::Protocol::kClientSide);
    return channel.SendCommandData(DoroSharedMem::kMessageCommand, encoded, 2.0) ==
           DoroSharedMem::SendResult::Written;
}

TEST(DoroClientAfterDeadClientZavServerTest, NextClientConnectsAtTheFirstAttempt) {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    // Moved aside at start: the previous run's log that the download sends first.
    std::string log;
    for (int i = 0; i < kLogLines; ++i) log += "log line " + std::to_string(i) + "\n";
    zavtest::WriteFile(home.folder() + "/zavtrack.log", log);
    zavtest::ZavServerProcess server(home, names.suffix());
    testing::internal::CaptureStdout();
    const bool ready = ServerReady(names.suffix());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ready) << server.Output();

    {
        SCOPED_TRACE("killed in the middle of a log download");
        DyingClient client(
            names.suffix(),
            [](DoroSharedMem& channel) {
                if (!SendCommand(channel, kGetLog)) return false;
                for (int i = 0; i < 100; ++i) {
                    int type = 0;
                    std::string line;
                    if (!channel.ReadCommandData(type, line, 5.0) || type != kLogLineType)
                        return false;
                }
                return true;
            },
            true);
        ASSERT_TRUE(client.WaitReady());
        client.KillNow();
        testing::internal::CaptureStdout();
        EXPECT_EQ(ConnectOnce(names.suffix()), 0);
        testing::internal::GetCapturedStdout();
    }
    {
        SCOPED_TRACE("killed with replies unread");
        DyingClient client(
            names.suffix(),
            [](DoroSharedMem& channel) {
                if (!SendCommand(channel, kGetLog)) return false;
                // The first line waits in the reply segment, unread.
                const auto deadline = Clock::now() + std::chrono::seconds(5);
                int type = 0;
                while (!channel.ReplySegment()->peekType(type)) {
                    if (Clock::now() > deadline) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return true;
            },
            false);
        ASSERT_TRUE(client.WaitReady());
        client.KillNow();
        testing::internal::CaptureStdout();
        EXPECT_EQ(ConnectOnce(names.suffix()), 0);
        testing::internal::GetCapturedStdout();
    }
}

}  // namespace
