#include "server/DoroMode.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include <gtest/gtest.h>

namespace {

static_assert(std::is_same_v<std::underlying_type_t<DoroMode>, std::int32_t>,
              "the mode travels as a signed 32-bit integer");

struct ModeCase {
    std::int64_t value;
    std::optional<DoroMode> expected;
};

TEST(DoroModeTest, FromIntAcceptsExactlyTheSevenModes) {
    const ModeCase cases[] = {
        {0, DORO_MODE_TRAINING},
        {1, DORO_MODE_TRACKING},
        {2, DORO_MODE_IMAGE},
        {3, DORO_MODE_PAUSED},
        {4, DORO_MODE_ERROR},
        {5, DORO_MODE_WAITING},
        {6, DORO_MODE_CAMERAS_GONE},
        {-1, std::nullopt},
        {7, std::nullopt},  // the answer of an interface without a server
        {std::numeric_limits<std::int32_t>::max(), std::nullopt},
        {std::numeric_limits<std::int32_t>::min(), std::nullopt},
        // Would read as 1 if the number were cut to 32 bits first.
        {(std::int64_t{1} << 32) + 1, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<DoroMode> mode = DoroModeFromInt(c.value);
        ASSERT_EQ(mode.has_value(), c.expected.has_value());
        if (mode) {
            EXPECT_EQ(*mode, *c.expected);
            EXPECT_EQ(static_cast<std::int64_t>(*mode), c.value);
        }
    }
}

TEST(DoroModeTest, NumberNamingNoModeKeepsItsValue) {
    // A fixed underlying type makes every 32-bit number a valid object, so a
    // decoded 7 or -5 compares and converts back unchanged.
    const std::int32_t numbers[] = {7, -5, std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t number : numbers) {
        const DoroMode mode = static_cast<DoroMode>(number);
        EXPECT_EQ(static_cast<std::int32_t>(mode), number);
        EXPECT_FALSE(DoroModeFromInt(mode).has_value());
    }
}

}  // namespace
