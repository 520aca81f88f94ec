// The start as the one client of the user: the instance lock and the block
// it guards, against a previous client that is still on its way out.

#include "shell/ClientInstance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/InstanceLock.h"
#include "base/MessageBox.h"
#include "outputs/BlockReader.h"
#include "outputs/BlockTestKeys.h"
#include "outputs/OutputBlock.h"
#include "outputs/TrackerSharedMemory.h"

namespace {

using zavtest::BlockTestKeys;

// Every box of the start is written down instead of shown.
class RecordedBoxes {
public:
    RecordedBoxes() {
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& box) {
            m_text += box.title + "|" + box.text;
            return 0;
        });
    }
    ~RecordedBoxes() { zavclient::SetMessageBoxResponder(nullptr); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// The client's start takes the lock and prepares the block; what it leaves
// goes again at the end of the test.
class ClientInstanceTest : public ::testing::Test {
protected:
    void TearDown() override {
        zavclient::ReleaseInstanceLock();
        std::filesystem::remove(zavclient::InstanceLockPath(m_keys.segmentKey));
    }

    BlockTestKeys m_keys;
};

// One byte through a pipe, either way; false when the other side ended.
bool Send(int fd, char byte) {
    return write(fd, &byte, 1) == 1;
}
bool Receive(int fd, char expected) {
    char byte = 0;
    return read(fd, &byte, 1) == 1 && byte == expected;
}

// A start while the previous client quits: its block is already removed, or
// still being released because a reader holds it, and its lock is let go
// later: a second later (the release's wait for the readers' lock), or
// seconds later (a reader that holds the block and looks at it only every
// few seconds). The new start neither hands over to the quitting client nor
// takes its lock for a foreign program: it says that it waits for the
// quitting client, takes the lock once it is free and runs, with no box.
TEST_F(ClientInstanceTest, StartWhileThePreviousClientQuitsTakesTheLock) {
    const struct {
        const char* name;
        bool readerHoldsTheBlock;
        int quitSeconds;
    } cases[] = {{"its block already removed", false, 1},
                 {"its block held by a reader", true, 1},
                 {"its block held by a reader for 4 s", true, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int toChild[2];
        int toParent[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(toParent), 0);
        std::fflush(nullptr);
        const pid_t previous = fork();
        if (previous == 0) {
            close(toChild[1]);
            close(toParent[0]);
            if (TakeInstanceAndBlock() != InstanceStart::kRun || !Send(toParent[1], 'r') ||
                !Receive(toChild[0], 'q'))
                _exit(2);
            const bool removed = ReleaseTrackerSharedMemory();
            if (removed == c.readerHoldsTheBlock || !Send(toParent[1], 'q')) _exit(3);
            std::this_thread::sleep_for(std::chrono::seconds(c.quitSeconds));
            zavclient::ReleaseInstanceLock();
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        ASSERT_TRUE(Receive(toParent[0], 'r'));
        void* block = br_attach(m_keys.segmentKey);
        ASSERT_NE(block, nullptr);
        if (c.readerHoldsTheBlock) br_set_released_word(block, 0);
        ASSERT_TRUE(Send(toChild[1], 'q'));
        ASSERT_TRUE(Receive(toParent[0], 'q'));

        RecordedBoxes boxes;
        testing::internal::CaptureStderr();
        const InstanceStart start = TakeInstanceAndBlock();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(start, InstanceStart::kRun) << err;
        EXPECT_NE(err.find("is quitting"), std::string::npos) << err;
        EXPECT_EQ(boxes.Text(), "");
        int status = 0;
        ASSERT_EQ(waitpid(previous, &status, 0), previous);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        br_set_released_word(block, 1);
        br_detach(block);
        close(toChild[1]);
        close(toParent[0]);
        zavclient::ReleaseInstanceLock();
        ReleaseTrackerSharedMemory();
    }
}

// A start while the running client is stopped (SIGSTOP): that client cannot
// show its window, whether its block's writer clock has grown old or is
// still fresh (stopped a moment ago). The start says so, on standard error
// and in a box, and does not run: one client per user and block key.
TEST_F(ClientInstanceTest, StartWhileTheRunningClientIsStoppedSaysSo) {
    for (const int stoppedMs : {1000, 3500}) {
        SCOPED_TRACE(stoppedMs);
        int toParent[2];
        ASSERT_EQ(pipe(toParent), 0);
        std::fflush(nullptr);
        const pid_t running = fork();
        if (running == 0) {
            close(toParent[0]);
            if (TakeInstanceAndBlock() != InstanceStart::kRun || !Send(toParent[1], 'r')) _exit(2);
            // As the client's watch does, until the parent stops this process.
            for (;;) {
                StampSharedWriterClock();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        close(toParent[1]);
        ASSERT_TRUE(Receive(toParent[0], 'r'));
        void* block = br_attach(m_keys.segmentKey);
        ASSERT_NE(block, nullptr);
        kill(running, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(stoppedMs));

        RecordedBoxes boxes;
        testing::internal::CaptureStderr();
        const InstanceStart start = TakeInstanceAndBlock();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(start, InstanceStart::kHeldByOther) << err;
        EXPECT_EQ(InstanceExitCode(start), 1);
        EXPECT_NE(err.find("does not run (stopped or held by a debugger"), std::string::npos)
            << err;
        EXPECT_NE(boxes.Text().find("is stopped"), std::string::npos) << boxes.Text();
        // The stopped client was not asked to show its window.
        EXPECT_EQ(br_instance_word(block), 0);

        kill(running, SIGKILL);
        waitpid(running, nullptr, 0);
        br_detach(block);
        close(toParent[0]);
    }
}

// The connected word says whether a unit is connected: the start has none,
// also in a block that a crashed client left saying connected.
TEST_F(ClientInstanceTest, StartSaysNotConnected) {
    {
        OutputBlock crashed(m_keys.Keys());
        ASSERT_TRUE(crashed.Create());
        ASSERT_TRUE(crashed.SetConnectedFlag(1));
    }
    ASSERT_EQ(TakeInstanceAndBlock(), InstanceStart::kRun);
    void* block = br_attach(m_keys.segmentKey);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(br_connected_word(block), 0);
    EXPECT_EQ(br_alive_word(block), 1);
    br_detach(block);
    EXPECT_TRUE(ReleaseTrackerSharedMemory());
}

}  // namespace
