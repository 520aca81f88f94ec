/*
 * Checks the library's string through its public interface: field layout, construction,
 * comparison, resizing, appending, copying and moving. Two states run through the tests: a normal
 * string, which has a zero-terminated buffer even when empty, and a moved-from one, whose pointer
 * is null and length 0 until an operation gives it a buffer again. Length and text are checked
 * separately, because zero bytes may lie within the length while comparison and empty() stop at
 * the first zero. Each test builds its own strings, so their order does not matter.
 */
#include "zavsdk/ZavString.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace {

using Norvek::Utils::ZavString;

// Applications read the string's two fields directly across the boundary.
static_assert(sizeof(ZavString) == 16, "ZavString is a pointer and a 64-bit length");
// Standard layout rules out virtual functions, and with them a hidden pointer ahead of the two
// fields.
static_assert(std::is_standard_layout<ZavString>::value, "ZavString keeps a plain layout");

// Builds the result from pointer and length, so a wrong length or an embedded zero shows up, which
// EXPECT_STREQ would miss.
std::string Text(const ZavString& s) {
    return std::string(s.c_str(), s.length());
}

TEST(ZavStringTest, ConstructionGivesTerminatedBuffers) {
    const ZavString empty;
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_TRUE(empty.empty());

    const ZavString text("tracker");
    EXPECT_EQ(text.size(), 7u);
    EXPECT_STREQ(text.c_str(), "tracker");
    EXPECT_FALSE(text.empty());

    // A null text is taken as the empty text rather than read through.
    const ZavString fromNull(nullptr);
    ASSERT_NE(fromNull.c_str(), nullptr);
    EXPECT_EQ(fromNull.length(), 0u);
}

TEST(ZavStringTest, CompareFollowsStrcmpAndStopsAtZero) {
    ZavString withZero("ab");
    withZero.resize(4);  // "ab" then two zero bytes: the text still ends after "ab"
    struct Case {
        ZavString left;
        ZavString right;
        int sign;
    };
    // In the last row the lengths are 4 and 2, yet the strings must compare equal: length takes no
    // part in the order.
    const Case cases[] = {
        {"abc", "abd", -1}, {"abd", "abc", 1}, {"abc", "abc", 0},
        {"ab", "abc", -1},  {"", "a", -1},     {withZero, "ab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left.c_str()) + " vs " + c.right.c_str());
        const int result = c.left.compare(c.right);
        // Reduces the result to -1, 0 or 1, since a strcmp-like result promises only its sign: 5
        // gives 1 - 0 = 1, and -7 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        EXPECT_EQ(c.left == c.right, c.sign == 0);
        EXPECT_EQ(c.left != c.right, c.sign != 0);
        EXPECT_EQ(c.left < c.right, c.sign < 0);
        EXPECT_EQ(c.left <= c.right, c.sign <= 0);
        EXPECT_EQ(c.left > c.right, c.sign > 0);
        EXPECT_EQ(c.left >= c.right, c.sign >= 0);
    }
}

TEST(ZavStringTest, EmptyAlsoWhenFirstCharacterIsZero) {
    ZavString zeros;
    // Three zero bytes count towards the length but form no text, so length() is 3 while empty()
    // is true; neither can stand in for the other.
    zeros.resize(3);
    EXPECT_EQ(zeros.length(), 3u);
    EXPECT_TRUE(zeros.empty());
    EXPECT_FALSE(ZavString("a").empty());
}

TEST(ZavStringTest, ResizeKeepsWhatFitsAndTerminates) {
    ZavString shrunk("abcdef");
    shrunk.resize(3);
    EXPECT_EQ(shrunk.length(), 3u);
    EXPECT_STREQ(shrunk.c_str(), "abc");

    ZavString grown("ab");
    grown.resize(5);
    EXPECT_EQ(grown.length(), 5u);
    EXPECT_STREQ(grown.c_str(), "ab");
    // EXPECT_STREQ stops at the first zero, so the bytes are compared directly: two letters, three
    // filler zeros, and the terminator at index 5.
    EXPECT_EQ(std::memcmp(grown.c_str(), "ab\0\0\0\0", 6), 0);

    // The same length keeps the buffer.
    const char* before = grown.c_str();
    grown.resize(5);
    EXPECT_EQ(grown.c_str(), before);
}

TEST(ZavStringTest, ImpossibleLengthFailsAsAnAllocationAndKeepsTheText) {
    ZavString s("keep");
    // Adding a terminator byte to the largest 64-bit length wraps to 0, so an unchecked sum would
    // request a tiny buffer and appear to succeed. The failure must also come before the old text
    // is given up.
    EXPECT_THROW(s.resize(std::numeric_limits<std::uint64_t>::max()), std::bad_alloc);
    EXPECT_STREQ(s.c_str(), "keep");
    EXPECT_EQ(s.length(), 4u);
}

TEST(ZavStringTest, AppendConcatenates) {
    ZavString s("ab");
    ZavString& result = s.append("cd");
    EXPECT_EQ(&result, &s);
    EXPECT_STREQ(s.c_str(), "abcd");
    s += ZavString();
    EXPECT_STREQ(s.c_str(), "abcd");
    s += "e";
    EXPECT_EQ(Text(s), "abcde");

    const ZavString sum = ZavString("ab") + ZavString("cd");
    EXPECT_STREQ(sum.c_str(), "abcd");
    EXPECT_EQ(sum.length(), 4u);
}

// Appending a string to itself reads the characters it is about to replace;
// under AddressSanitizer a read of the released buffer fails the test.
TEST(ZavStringTest, AppendingItselfDoublesTheText) {
    ZavString s("ab");
    s.append(s);
    EXPECT_STREQ(s.c_str(), "abab");
    EXPECT_EQ(s.length(), 4u);

    // The text has 4 characters here, so this makes 8, and the sum below makes 16 without changing
    // s.
    s += s;
    EXPECT_EQ(Text(s), "abababab");

    const ZavString twice = s + s;
    EXPECT_EQ(twice.length(), 16u);
    EXPECT_EQ(Text(twice), "abababababababab");

    ZavString empty;
    empty.append(empty);
    EXPECT_STREQ(empty.c_str(), "");
}

TEST(ZavStringTest, CopiesAreDeepAndIndependent) {
    ZavString original("marker");
    ZavString copy(original);
    // The addresses must differ while the texts match: equality goes by content, not by buffer.
    EXPECT_NE(copy.c_str(), original.c_str());
    EXPECT_EQ(copy, original);
    copy += "s";
    EXPECT_STREQ(original.c_str(), "marker");

    // The target starts with 34 characters, so the assignment must also bring the length down to
    // 6.
    ZavString assigned("a much longer text than the source");
    assigned = original;
    EXPECT_STREQ(assigned.c_str(), "marker");
    EXPECT_EQ(assigned.length(), 6u);

    // A copy of the empty text and a self-assignment stay normal strings.
    const ZavString empty;
    const ZavString emptyCopy(empty);
    ASSERT_NE(emptyCopy.c_str(), nullptr);
    EXPECT_STREQ(emptyCopy.c_str(), "");
    ZavString& alias = assigned;
    assigned = alias;
    EXPECT_STREQ(assigned.c_str(), "marker");
}

TEST(ZavStringTest, MovedFromStringIsEmptyWithoutBufferAndReusable) {
    ZavString source("abc");
    // Taken before the move, so the check below can tell a handed-over buffer from a copied one.
    const char* buffer = source.c_str();
    ZavString target(std::move(source));
    EXPECT_EQ(target.c_str(), buffer);
    EXPECT_EQ(source.size(), 0u);  // NOLINT(bugprone-use-after-move)
    // Unlike a default-constructed string, a moved-from one returns null here, so its pointer must
    // not go to functions that expect text.
    EXPECT_EQ(source.c_str(), nullptr);
    EXPECT_TRUE(source.empty());
    // Read as the empty text rather than through a null pointer.
    EXPECT_EQ(source.compare(ZavString()), 0);

    source = "x";
    EXPECT_STREQ(source.c_str(), "x");
    EXPECT_EQ(source.length(), 1u);
}

// A moved-from string, given to each operation allowed on it, is a normal
// terminated string again.
TEST(ZavStringTest, MovedFromStringBecomesNormalAgain) {
    struct Case {
        const char* name;
        std::function<void(ZavString&)> revive;
        const char* expected;
        std::uint64_t length;
    };
    // "resize to 2" expects length 2 but empty text, because both new bytes are zero.
    const Case cases[] = {
        {"assign text", [](ZavString& s) { s = "x"; }, "x", 1},
        {"append", [](ZavString& s) { s.append("z"); }, "z", 1},
        {"append itself", [](ZavString& s) { s.append(s); }, "", 0},
        {"resize to 0", [](ZavString& s) { s.resize(0); }, "", 0},
        {"resize to 2", [](ZavString& s) { s.resize(2); }, "", 2},
        {"clear", [](ZavString& s) { s.clear(); }, "", 0},
        {"copy a moved-from string",
         [](ZavString& s) {
             // Here the source has been moved from as well, so neither side has a buffer, yet the
             // assignment must produce one.
             ZavString other("o");
             ZavString sink(std::move(other));
             s = other;  // NOLINT(bugprone-use-after-move)
         },
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZavString s("y");
        // Takes the buffer away, so each case starts from a null pointer.
        ZavString sink(std::move(s));
        c.revive(s);  // NOLINT(bugprone-use-after-move)
        ASSERT_NE(s.c_str(), nullptr);
        EXPECT_STREQ(s.c_str(), c.expected);
        EXPECT_EQ(s.length(), c.length);
    }

    ZavString moved("m");
    ZavString sink(std::move(moved));
    const ZavString copy(moved);  // NOLINT(bugprone-use-after-move)
    ASSERT_NE(copy.c_str(), nullptr);
    EXPECT_STREQ(copy.c_str(), "");
}

TEST(ZavStringTest, MoveAssignmentTakesTheBufferAndSelfMoveKeepsIt) {
    ZavString target("old");
    ZavString source("new");
    const char* buffer = source.c_str();
    target = std::move(source);
    EXPECT_EQ(target.c_str(), buffer);
    EXPECT_STREQ(target.c_str(), "new");
    EXPECT_EQ(source.c_str(), nullptr);  // NOLINT(bugprone-use-after-move)

    ZavString& alias = target;
    // Releasing the target's buffer before taking the source's would lose the text, as both are
    // the same object.
    target = std::move(alias);
    EXPECT_STREQ(target.c_str(), "new");
}

TEST(ZavStringTest, ClearLeavesAnEmptyBuffer) {
    ZavString s("abc");
    s.clear();
    // Clearing keeps a readable, terminated buffer, where a move leaves null.
    ASSERT_NE(s.c_str(), nullptr);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.length(), 0u);
}

}  // namespace
