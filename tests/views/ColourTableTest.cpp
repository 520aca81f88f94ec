#include <gtest/gtest.h>

#include <cstdlib>

#include "views/ColourTable.h"

namespace {

using namespace zavclient;

// The first entries from the initial seed, worked out by hand from the
// generator (seed = 214013 * seed + 2531011 modulo 2^32, value = bits 16 to
// 30): the draws of one entry are blue, green, red in that order.
struct Expected {
    int r, g, b;
};
constexpr Expected kFirst[] = {{5772, 5111, 10562}, {8054, 20764, 9823}, {30003, 3196, 28968}};

bool Matches(const ColourRGBA& c, const Expected& e) {
    return c.r == e.r / 32768.0f && c.g == e.g / 32768.0f && c.b == e.b / 32768.0f && c.a == 1.0f;
}

TEST(ColourTableTest, GeneratorFromTheInitialSeedGivesTheKnownColours) {
    std::int32_t seed = kInitialColourSeed;
    for (const Expected& e : kFirst) {
        const ColourRGBA c = NextColour(seed);
        EXPECT_TRUE(Matches(c, e)) << c.r * 32768 << " " << c.g * 32768 << " " << c.b * 32768;
    }
    // Nine draws taken; the seed went through the wrap of 2^32 on the way.
    std::uint32_t hand = static_cast<std::uint32_t>(kInitialColourSeed);
    for (int i = 0; i < 9; ++i) hand = 214013u * hand + 2531011u;
    EXPECT_EQ(seed, static_cast<std::int32_t>(hand));
}

// The seed is a signed 32-bit value: a negative one still yields values in
// 0..32767 (the sign bit never reaches the value).
TEST(ColourTableTest, NegativeSeedStillGivesColoursInRange) {
    std::int32_t seed = -1;
    for (int i = 0; i < 1000; ++i) {
        const ColourRGBA c = NextColour(seed);
        for (float v : {c.r, c.g, c.b}) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LT(v, 1.0f);
        }
    }
}

// The shared seed is never reset: two tables in a row differ, and the second
// goes on where the first stopped.
TEST(ColourTableTest, TablesInARowContinueTheSharedSequence) {
    std::int32_t seed = ColourSeed();
    const std::vector<ColourRGBA> first = MakeColourTable(4);
    const std::vector<ColourRGBA> second = MakeColourTable(4);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    for (const ColourRGBA& c : first) {
        const ColourRGBA e = NextColour(seed);
        EXPECT_TRUE(c.r == e.r && c.g == e.g && c.b == e.b && c.a == 1.0f);
    }
    for (const ColourRGBA& c : second) {
        const ColourRGBA e = NextColour(seed);
        EXPECT_TRUE(c.r == e.r && c.g == e.g && c.b == e.b);
    }
    EXPECT_EQ(ColourSeed(), seed);
    bool differ = false;
    for (std::size_t i = 0; i < first.size(); ++i)
        differ = differ || first[i].r != second[i].r || first[i].g != second[i].g;
    EXPECT_TRUE(differ);
    // An empty table takes no draw.
    EXPECT_TRUE(MakeColourTable(0).empty());
    EXPECT_EQ(ColourSeed(), seed);
}

// The first table a process builds always begins with the same colours,
// whatever ran before in this test program: the check runs in a fresh
// process (the "threadsafe" death-test style starts the program anew).
TEST(ColourTableDeathTest, FirstTableOfAProcessBeginsWithTheSameColours) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::vector<ColourRGBA> table = MakeColourTable(3);
            bool ok = true;
            for (int i = 0; i < 3; ++i) ok = ok && Matches(table[i], kFirst[i]);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
