// Drives every reader fuzz target over a bounded, deterministic set of inputs
// in the normal suite, so reader faults surface under the sanitizers without
// a fuzzing engine: every seed cut at every length, then seeded random
// damage. A finding aborts the program with the input in hex.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include "FuzzMutation.h"

#include "fuzz/FuzzTargets.h"

// Sanitizer runtimes let reports go to another descriptor; absent in builds
// without sanitizers.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace zavfuzz {

// Names the target in test names and messages.
void PrintTo(const FuzzTarget& target, std::ostream* out) {
    *out << target.name;
}

}  // namespace zavfuzz

namespace {

// The readers print a line for every file they refuse. While it lives, the
// standard error stream is discarded; findings and sanitizer reports still
// reach the original stream.
class QuietStderr {
public:
    QuietStderr() : m_saved(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (m_saved < 0 || null < 0) return;
        std::fflush(stderr);
        ::dup2(null, 2);
        ::close(null);
        Report(m_saved);
    }
    ~QuietStderr() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        Report(2);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    static void Report(int fd) {
        zavfuzz::SetFuzzReportFd(fd);
        if (__sanitizer_set_report_fd != nullptr) {
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
        }
    }
    int m_saved;
};

std::string Mutate(std::string input, std::mt19937& random) {
    static const zavtest::MutationRules rules{
        {0x00, 0x01, 0x7F, 0x80, 0xFF, ' ', '\n', '\r', '-', '9', '<', '>', '&', '[', ']', '='},
        0,
        16};
    return zavtest::Mutate(std::move(input), random, rules);
}

class FuzzTargetsTest : public ::testing::TestWithParam<zavfuzz::FuzzTarget> {};

TEST_P(FuzzTargetsTest, SurvivesEveryTruncationOfItsSeeds) {
    const std::vector<std::string> seeds = GetParam().seeds();
    ASSERT_FALSE(seeds.empty());
    QuietStderr quiet;
    for (const std::string& seed : seeds) {
        ASSERT_FALSE(seed.empty());
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            zavfuzz::RunFuzzTarget(GetParam(), seed.substr(0, length));
        }
    }
}

TEST_P(FuzzTargetsTest, SurvivesSeededDamage) {
    const std::vector<std::string> seeds = GetParam().seeds();
    ASSERT_FALSE(seeds.empty());
    QuietStderr quiet;
    std::mt19937 random(20240601u);
    for (int i = 0; i < 3000; ++i) {
        zavfuzz::RunFuzzTarget(GetParam(), Mutate(seeds[random() % seeds.size()], random));
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzTargetsTest, ::testing::ValuesIn(zavfuzz::FuzzTargets()),
                         [](const ::testing::TestParamInfo<zavfuzz::FuzzTarget>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
