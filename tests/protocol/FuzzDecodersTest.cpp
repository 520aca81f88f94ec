// Drives the fuzz entry point over a bounded, deterministic set of inputs in
// the normal suite, so decoder faults surface under the sanitizers without a
// fuzzing engine: every golden message cut at every length, then seeded
// random damage.

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "FuzzMutation.h"

#include "protocol/ProtocolFuzzTarget.h"

namespace {

void Feed(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(Fuzz, DecodersSurviveEveryTruncation) {
    const std::vector<std::string> seeds = zavtest::FuzzSeedInputs();
    // Every decoder starts from at least one golden message of its type.
    std::set<std::string> seeded;
    for (const std::string& seed : seeds) {
        seeded.insert(zavtest::FuzzDecoders()[static_cast<unsigned char>(seed[0])].type);
    }
    for (const zavtest::FuzzDecoder& decoder : zavtest::FuzzDecoders()) {
        ASSERT_TRUE(seeded.count(decoder.type)) << decoder.type << " has no golden message";
    }
    for (const std::string& seed : seeds) {
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            Feed(seed.substr(0, length));
        }
    }
}

// Position 0 is the decoder selector; damage the message after it.
std::string Mutate(std::string input, std::mt19937& random) {
    static const zavtest::MutationRules rules{
        {0x00, 0x01, 0x02, 0x04, 0x08, 0x7F, 0x80, 0xF8, 0xFB, 0xFF, ' ', '9'}, 1, 8};
    return zavtest::Mutate(std::move(input), random, rules);
}

TEST(Fuzz, DecodersSurviveSeededDamage) {
    const std::vector<std::string> seeds = zavtest::FuzzSeedInputs();
    ASSERT_FALSE(seeds.empty());
    std::mt19937 random(20240601u);
    for (int i = 0; i < 5000; ++i) {
        Feed(Mutate(seeds[random() % seeds.size()], random));
    }
}

}  // namespace
