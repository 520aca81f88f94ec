/*
 * Pins down the fixed-size array: at compile time that it adds nothing to its elements and can be
 * copied as raw bytes, at run time that empty braces zero it and that copies share no storage.
 */
#include "zavsdk/ZavArray.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace {

using Norvek::Utils::ZavArray;

// Exactly the elements, so a 4x4 pose is 16 floats back to back.
static_assert(sizeof(ZavArray<float, 3>) == 3 * sizeof(float), "no further fields");
static_assert(sizeof(ZavArray<float, 16>) == 16 * sizeof(float), "no further fields");
static_assert(std::is_trivially_copyable<ZavArray<float, 16>>::value, "copied by value");
static_assert(std::is_standard_layout<ZavArray<float, 16>>::value, "plain layout");

TEST(ZavArrayTest, ValueInitialisedHoldsZerosAndCopiesAreIndependent) {
    const ZavArray<float, 16> zeros{};
    for (std::size_t i = 0; i < zeros.size(); ++i) {
        EXPECT_EQ(zeros[i], 0.f);
    }

    ZavArray<float, 3> position{{1.f, 2.f, 3.f}};
    ZavArray<float, 3> copy = position;
    // Writing 9 into the copy must leave the 1 in position.
    copy[0] = 9.f;
    EXPECT_EQ(position[0], 1.f);
    EXPECT_EQ(copy.data()[2], 3.f);
}

}  // namespace
