/*
 * Checks how RestStreamState admits, refuses and hands over data and image streams. An open either
 * succeeds, is refused because a limit is reached, or waits up to the given time for closing
 * streams of its kind. Closing only marks streams as inactive; they keep their place in the count
 * until the matching Ended call. The last test races many opens against the limits.
 */
#include "remote/rest/RestStreamState.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Norvek::RestStreamState;
using Result = RestStreamState::OpenResult;
using namespace std::chrono_literals;

TEST(RestStreamStateTest, LimitsCountDataAndImageStreamsTogether) {
    RestStreamState state;
    state.SetMaxStreamCount(3);
    EXPECT_EQ(state.OpenDataStream(0ms), Result::Opened);
    EXPECT_EQ(state.OpenImageStream(0ms), Result::Opened);
    EXPECT_EQ(state.OpenImageStream(0ms), Result::Opened);
    EXPECT_EQ(state.OpenDataStream(0ms), Result::TooMany);
    EXPECT_EQ(state.OpenImageStream(0ms), Result::TooMany);
    // Leaves two image streams, so one of the three places is free: an image stream is still
    // refused, but a data stream may take it.
    state.DataStreamEnded();
    // Two image streams at most, whatever room is left.
    EXPECT_EQ(state.OpenImageStream(0ms), Result::TooMany);
    EXPECT_EQ(state.OpenDataStream(0ms), Result::Opened);
    EXPECT_EQ(state.DataStreamCount(), 1);
    EXPECT_EQ(state.ImageStreamCount(), 2);
    EXPECT_TRUE(state.DataStreamsActive());
    EXPECT_TRUE(state.ImageStreamsActive());
}

TEST(RestStreamStateTest, NewDataStreamWaitsForClosingOnesAndGivesUpAfterTheWait) {
    RestStreamState state;
    state.SetMaxStreamCount(14);
    ASSERT_EQ(state.OpenDataStream(0ms), Result::Opened);
    state.CloseDataStreams();
    EXPECT_FALSE(state.DataStreamsActive());
    EXPECT_EQ(state.OpenDataStream(30ms), Result::StillClosing);
    // The closing stream still counts, and the open that timed out added nothing.
    EXPECT_EQ(state.DataStreamCount(), 1);

    // The old stream ends while the new one waits: the new one opens.
    auto opened = std::async(std::launch::async, [&] { return state.OpenDataStream(60000ms); });
    // Gives the other thread time to start waiting; the result is the same if it starts late.
    std::this_thread::sleep_for(20ms);
    state.DataStreamEnded();
    EXPECT_EQ(opened.get(), Result::Opened);
    EXPECT_TRUE(state.DataStreamsActive());
    EXPECT_EQ(state.DataStreamCount(), 1);
}

TEST(RestStreamStateTest, NewImageStreamWaitsForClosingOnesAndGivesUpAfterTheWait) {
    RestStreamState state;
    state.SetMaxStreamCount(14);
    ASSERT_EQ(state.OpenImageStream(0ms), Result::Opened);
    state.CloseImageStreams();
    EXPECT_EQ(state.OpenImageStream(30ms), Result::StillClosing);
    EXPECT_EQ(state.ImageStreamCount(), 1);

    std::atomic<bool> done{false};
    auto opened = std::async(std::launch::async, [&] {
        const Result result = state.OpenImageStream(60000ms);
        done = true;
        return result;
    });
    std::this_thread::sleep_for(30ms);
    // The old stream has not ended yet, so the open must still be blocked, well inside its 60
    // second wait.
    EXPECT_FALSE(done);
    state.ImageStreamEnded();
    EXPECT_EQ(opened.get(), Result::Opened);
    EXPECT_EQ(state.ImageStreamCount(), 1);
}

TEST(RestStreamStateTest, ConcurrentOpensNeverPassTheLimits) {
    for (int round = 0; round < 20; ++round) {
        RestStreamState state;
        state.SetMaxStreamCount(14);
        // Holds the threads back until all 24 exist, so that their opens overlap as much as
        // possible.
        std::atomic<bool> go{false};
        std::vector<std::future<Result>> results;
        for (int i = 0; i < 24; ++i) {
            // Captures i by value because the loop changes it while threads run; the rest can be
            // references, as every result is collected before the round ends.
            results.push_back(std::async(std::launch::async, [&, i] {
                while (!go) std::this_thread::yield();
                return i % 3 == 0 ? state.OpenImageStream(0ms) : state.OpenDataStream(0ms);
            }));
        }
        go = true;
        int opened = 0;
        for (auto& result : results) opened += result.get() == Result::Opened;
        // Of 24 attempts, 8 are image and 16 data. With two image streams open, 12 data streams
        // fill the rest, so exactly 14 succeed in any order.
        EXPECT_EQ(opened, 14);
        EXPECT_LE(state.ImageStreamCount(), 2);
        EXPECT_EQ(state.DataStreamCount() + state.ImageStreamCount(), 14);
    }
}

}  // namespace
