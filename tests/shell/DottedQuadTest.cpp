/*
 * Runs ParseDottedQuad over one table of texts it must split into exactly four ints and one it
 * must refuse, then checks that a refusal keeps the output vector's old contents.
 */
#include "shell/DottedQuad.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zavclient::ParseDottedQuad;

TEST(DottedQuadTest, AcceptsFourWholeNumbers) {
    struct Case {
        std::string text;
        std::vector<int> expected;
    };
    // A part may carry a sign or leading zeros, so "+2" gives 2 and "003" gives 3; the extremes of
    // a 32-bit int still fit.
    const std::vector<Case> cases = {
        {"10.0.0.1", {10, 0, 0, 1}},
        {"999.1.1.1", {999, 1, 1, 1}},  // callers check the range
        {"-1.+2.003.2147483647", {-1, 2, 3, 2147483647}},
        {"-2147483648.0.0.0", {std::numeric_limits<int>::min(), 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<int> out;
        EXPECT_TRUE(ParseDottedQuad(c.text, out)) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(DottedQuadTest, RejectsEverythingElse) {
    // 2147483648 is one past the largest int and the run of nines overflows 64 bits too; neither
    // may wrap or be clamped.
    const std::vector<std::string> texts = {
        "10.0.0",
        "10.0.0.1.5",
        "10.0.x.1",
        "10.0.0.1 ",
        " 10.0.0.1",
        "10.0 .0.1",
        "10..0.1",
        "10..0.1.2",
        ".10.0.0.1",
        "10.0.0.1.",
        "10.0.0.",
        "",
        "...",
        "+.1.1.1",
        "1.-.1.1",
        "1.2.3.4x",
        "0x1.2.3.4",
        "1.2.3.2147483648",
        "1.2.3.99999999999999999999",
    };
    for (const std::string& text : texts) {
        std::vector<int> out;
        EXPECT_FALSE(ParseDottedQuad(text, out)) << text;
    }
    // A text of the wrong shape leaves the caller's values alone.
    std::vector<int> out = {7, 7};
    // Skipping the empty second part would leave four good numbers, 10, 0, 1 and 2, so empty parts
    // must count.
    EXPECT_FALSE(ParseDottedQuad("10..0.1.2", out));
    EXPECT_EQ(out, std::vector<int>({7, 7}));
}

}  // namespace
