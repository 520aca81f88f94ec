/*
 * Runs tables of texts through the dotted-quad parser and the two address checks built around the
 * same text form. The parser tests settle its shape rules: exactly four signed decimal numbers
 * that fit an int, with no range limit of their own. The last test settles the limits that the
 * address checks add on top. Each expectation prints its text, so a failing row names itself.
 */
#include "base/DottedQuad.h"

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
    // "10..0.1.2" holds four numbers but five parts, so a parser that skips empty parts would
    // wrongly take it. 2147483648 is one past the largest int and must fail, not wrap or clamp.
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
    EXPECT_FALSE(ParseDottedQuad("10..0.1.2", out));
    EXPECT_EQ(out, std::vector<int>({7, 7}));
}

// Addresses the outputs take: each part 0 to 255; a group starts with 224
// to 239.
TEST(DottedQuadTest, AddressAndMulticastGroupRanges) {
    struct Case {
        std::string text;
        bool address;
        bool group;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true, false},       {"0.0.0.0", true, false},
        {"255.255.255.255", true, false}, {"239.255.0.1", true, true},
        {"224.0.0.0", true, true},        {"240.0.0.1", true, false},
        {"223.1.1.1", true, false},       {"300.1.1.1", false, false},
        {"1.1.1.256", false, false},      {"10.-1.0.1", false, false},
        {"239.255.0.1 ", false, false},   {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zavclient::IsIPv4Address(c.text), c.address) << c.text;
        EXPECT_EQ(zavclient::IsIPv4MulticastAddress(c.text), c.group) << c.text;
    }
}

}  // namespace
