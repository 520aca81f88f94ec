// A reader copying a slot while the writer refills it never accepts a slot
// that mixes two frames.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "BlockReader.h"
#include "BlockTestKeys.h"
#include "outputs/OutputBlock.h"

namespace {

using zavtest::BlockTestKeys;

constexpr int kSlot = 7;
constexpr int kFrames = 50000;

// Frame k: every pose value, the time stamp, the marker's values and the
// name all carry k.
void WriteFrame(OutputBlock& writer, int k) {
    float pose[16];
    for (float& value : pose) value = static_cast<float>(k);
    char name[32];
    std::snprintf(name, sizeof(name), "frame %d", k);
    writer.WriteTarget(name, kSlot, pose, k);
    const float v = static_cast<float>(k);
    writer.WriteMarker(kSlot, k, v, v, v, k);
}

// Empty when the copy is whole, else what is mixed.
std::string Mixed(const char* name, const float* pose, double timestamp) {
    const float k = static_cast<float>(timestamp);
    for (int i = 0; i < 16; ++i) {
        if (pose[i] != k) return "pose of another frame";
    }
    char expected[32];
    std::snprintf(expected, sizeof(expected), "frame %d", static_cast<int>(timestamp));
    if (std::strcmp(name, expected) != 0) return std::string("name ") + name;
    return std::string();
}

TEST(OutputBlockConcurrentTest, ReadersNeverAcceptATornSlot) {
    BlockTestKeys keys;
    OutputBlock writer(keys.Keys());
    ASSERT_TRUE(writer.Create());
    WriteFrame(writer, 1);
    OutputBlock reader(keys.Keys());
    ASSERT_TRUE(reader.Open());

    std::atomic<bool> done{false};
    std::thread writing([&] {
        for (int k = 2; k <= kFrames; ++k) WriteFrame(writer, k);
        done.store(true);
    });

    int copies = 0, torn = 0;
    std::string firstMixed;
    auto check = [&](const std::string& mixed) {
        ++copies;
        if (!mixed.empty() && firstMixed.empty()) firstMixed = mixed;
    };
    // The C reader on the writer's own mapping, the product's reader on one
    // of its own.
    const void* shared = writer.Base();
    while (!done.load()) {
        br_target target{};
        const int got = br_peek_target(shared, kSlot, &target);
        if (got == 1) check(Mixed(target.name, target.pose, target.timestamp));
        if (got == -1) ++torn;

        br_marker marker{};
        if (br_read_marker(shared, kSlot, &marker) == 1) {
            const float k = static_cast<float>(marker.timestamp);
            check(marker.x == k && marker.y == k && marker.z == k && marker.id == marker.x
                      ? std::string()
                      : std::string("marker of another frame"));
        }

        SharedTargetRecord record{};
        if (reader.PeekTarget(kSlot, &record)) {
            check(Mixed(record.name, record.pose, record.timestamp));
        }
    }
    writing.join();
    EXPECT_EQ(firstMixed, "");
    EXPECT_GT(copies, 0);
    // A copy that gave up is refused, never accepted; with the writer
    // preempted inside a slot that may happen on a busy machine.
    std::printf("copies %d, given up %d\n", copies, torn);
}

}  // namespace
