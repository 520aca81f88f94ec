// Drives the model file fuzz entry point over a bounded, deterministic set
// of inputs in the normal suite, so reader faults surface under the
// sanitizers without a fuzzing engine: every seed cut at every length, then
// seeded random damage.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FuzzMutation.h"
#include "ModelFileFuzzTarget.h"

namespace {

void Feed(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(ModelFileFuzz, ReadersSurviveEveryTruncation) {
    const std::vector<std::string> seeds = zavtest::ModelFileFuzzSeeds();
    ASSERT_FALSE(seeds.empty());
    for (const std::string& seed : seeds) {
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            Feed(seed.substr(0, length));
        }
    }
}

TEST(ModelFileFuzz, ReadersSurviveRandomDamage) {
    const std::vector<std::string> seeds = zavtest::ModelFileFuzzSeeds();
    const zavtest::MutationRules rules{
        {0x00, 0x01, 0x7F, 0x80, 0xFF, '"', '[', ']', '{', '}', ',', ':', '-', 'e', '9'}, 0, 16};
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        Feed(zavtest::Mutate(seeds[round % seeds.size()], random, rules));
    }
}

}  // namespace
