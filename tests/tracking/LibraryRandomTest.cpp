#include "tracking/LibraryRandom.h"

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the test body on a generator state of its own, so that the
// process's rand() sequence, which other tests' results may rest on, is
// left where it was.
class LibraryRandomTest : public testing::Test {
protected:
    void SetUp() override { processState = initstate(1u, ownState, sizeof ownState); }
    void TearDown() override { setstate(processState); }

    // `count` values of plain rand() calls after srand(seed).
    static std::vector<int> Reference(unsigned seed, int count) {
        std::srand(seed);
        std::vector<int> values(static_cast<size_t>(count));
        for (int& v : values) v = std::rand();
        return values;
    }

    alignas(int32_t) char ownState[256] = {};
    char* processState = nullptr;
};

// Runs of any length, from both sides of the state's wrap, give the values
// of rand() and leave rand() where the calls would have left it; runs and
// single calls may alternate.
TEST_F(LibraryRandomTest, RunsGiveTheValuesAndStateOfRandCalls) {
    for (unsigned seed : {1u, 2u, 20261215u}) {
        for (int count : {1, 2, 3, 30, 31, 32, 62, 760, 10000}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << count << " values");
            const std::vector<int> expected = Reference(seed, 2 * count + 3);
            std::srand(seed);
            std::vector<int> drawn(static_cast<size_t>(count));
            LibraryRandom::Draw(drawn.data(), count);
            drawn.push_back(std::rand());
            std::vector<int> more(static_cast<size_t>(count));
            LibraryRandom::Draw(more.data(), count);
            drawn.insert(drawn.end(), more.begin(), more.end());
            drawn.push_back(std::rand());
            drawn.push_back(std::rand());
            EXPECT_EQ(drawn, expected);
        }
    }
#if defined(__GLIBC__)
    // The runs above were computed on the library's state, not by rand().
    EXPECT_TRUE(LibraryRandom::ComputesRuns());
#endif
}

TEST_F(LibraryRandomTest, EmptyRunLeavesTheSequenceAlone) {
    const std::vector<int> expected = Reference(9u, 1);
    std::srand(9u);
    int untouched = -7;
    LibraryRandom::Draw(&untouched, 0);
    LibraryRandom::Draw(&untouched, -3);
    EXPECT_EQ(untouched, -7);
    EXPECT_EQ(std::rand(), expected.front());
}

// A generator of another kind (a state too small for the default one) is
// left to rand() itself, with the same values.
TEST_F(LibraryRandomTest, OtherGeneratorsAreLeftToRand) {
    alignas(int32_t) char small[32] = {};
    char* previous = initstate(5u, small, sizeof small);
    const std::vector<int> expected = Reference(5u, 101);
    std::srand(5u);
    std::vector<int> drawn(100);
    LibraryRandom::Draw(drawn.data(), 100);
    drawn.push_back(std::rand());
    setstate(previous);
    EXPECT_EQ(drawn, expected);
}

// Runs of several threads at once, with plain rand() calls beside them,
// leave the library on its own state: afterwards runs again follow rand().
TEST_F(LibraryRandomTest, ConcurrentRunsKeepTheGeneratorIntact) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            int values[64];
            for (int k = 0; k < 2000; ++k) {
                if (t == 2) {
                    values[0] = std::rand();
                } else {
                    LibraryRandom::Draw(values, 64);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<int> expected = Reference(3u, 500);
    std::srand(3u);
    std::vector<int> drawn(500);
    LibraryRandom::Draw(drawn.data(), 500);
    EXPECT_EQ(drawn, expected);
}

}  // namespace
