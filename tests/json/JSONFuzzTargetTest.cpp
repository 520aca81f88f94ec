// Drives the JSON fuzz entry point over a bounded, deterministic set of
// inputs in the normal suite, so reader faults surface under the sanitizers
// without a fuzzing engine: every seed cut at every length, hostile texts
// (deep nesting, huge and non-finite numbers, wrong kinds), then seeded
// random damage.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "FuzzMutation.h"

#include "json/JSONFuzzTarget.h"

namespace {

// Passes the length along with the pointer, so zero bytes inside an input, which the damage test
// can put there, do not cut it short. The result is ignored: a finding arrives as an exception,
// which fails the running test.
void Feed(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(JSONFuzz, ReadersSurviveEveryTruncation) {
    const std::vector<std::string> seeds = zavtest::JSONFuzzSeedInputs();
    ASSERT_FALSE(seeds.empty());
    for (const std::string& seed : seeds) {
        // The bound is inclusive, so a seed of 3 bytes gives 4 inputs, from the empty text to the
        // whole seed.
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            Feed(seed.substr(0, length));
        }
    }
}

TEST(JSONFuzz, ReadersSurviveHostileTexts) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepObjects = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "{\"ModelData\":";
        return text + "1" + std::string(20000, '}');
    }();
    // Exposure is read as float and Framerate as double: 1e39 is too large for a float but fits a
    // double, while 1e400 is beyond both.
    const std::vector<std::string> texts = {
        deep,
        deepObjects,
        std::string(127, '[') + std::string(127, ']'),
        R"({"Exposure": 1e39})",
        R"({"Exposure": 1e400})",
        R"({"Exposure": -1e400})",
        R"({"Exposure": NaN})",
        R"({"Exposure": "inf"})",
        R"({"Exposure": 123456789012345678901234567890})",
        R"({"Framerate": 1.7976931348623157e308})",
        R"({"Framerate": [1, 2]})",
        R"({"ReferenceMatrix": [1e39, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]})",
        R"({"ReferenceMatrix": [[1], 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]})",
        R"({"ReferenceMatrix": {"a": 1}})",
        R"({"name": "x", "id": 1e300, "status": 18446744073709551615})",
        R"({"name": {}, "id": [], "status": "yes", "uuid": null, "points": {}})",
        R"({"name": "", "id": 1, "status": 1, "uuid": "", "points": [1, 2]})",
        R"({"name": "", "id": 1, "status": 1, "uuid": "", "points": [], "edges": [1]})",
        R"({"name": "", "id": 1, "status": 1, "uuid": "", "points": [], "edges": [[null]]})",
        R"({"name": "", "id": 1, "status": 1, "uuid": "",
            "points": [{"x": 3.4028234e38, "y": -3.4028234e38, "z": 0, "w": 0}]})",
        R"({"name": "\u0000\ud83d\ude00", "id": -0, "status": -1, "uuid": "\"\\/",
            "points": [{"x": "1.5", "y": true, "z": -0, "w": 1e-45}]})",
        "{\"name\": \"",
        "\xff\xfe{}",
        "",
        "null",
    };
    for (const std::string& text : texts) {
        // Cut to 80 characters because the nested arrays alone are 200000 characters long and
        // would flood a failure message.
        SCOPED_TRACE(text.substr(0, 80));
        Feed(text);
    }
}

TEST(JSONFuzz, ReadersSurviveSeededDamage) {
    const std::vector<std::string> seeds = zavtest::JSONFuzzSeedInputs();
    // An empty list would also make the modulo below divide by zero.
    ASSERT_FALSE(seeds.empty());
    static const zavtest::MutationRules rules{
        {'{', '}', '[', ']', '"', ',', ':', '-', 'e', '0', '9', 'n', 't', ' ', '\\', 0x00, 0xFF},
        0,
        8};
    // The standard fixes the output of mt19937 for a given seed, so the picks repeat from run to
    // run. The generator advances with each pick, so reaching a given iteration means running
    // those before it.
    std::mt19937 random(20240611u);
    for (int i = 0; i < 5000; ++i) {
        Feed(zavtest::Mutate(seeds[random() % seeds.size()], random, rules));
    }
}

}  // namespace
