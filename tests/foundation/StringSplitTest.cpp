#include "foundation/StringSplit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SplitTest, SplitDropsEmptyPieces) {
    struct Case {
        std::string text;
        std::string delimiters;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"a, b", ", ", {"a", "b"}},
        {"line1\r\nline2\n\nline3", "\r\n", {"line1", "line2", "line3"}},
        {"no delimiter", ",", {"no delimiter"}},
        {"6.0.0.0", ".", {"6", "0", "0", "0"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pieces = {"left over"};
        KOA::split(c.text, pieces, c.delimiters);
        EXPECT_EQ(pieces, c.pieces) << '"' << c.text << '"';
        // The overload with the delimiters second gives the same pieces.
        std::vector<std::string> reordered = {"left over"};
        KOA::split(c.text, c.delimiters, reordered);
        EXPECT_EQ(reordered, c.pieces) << '"' << c.text << '"';
    }
}

TEST(SplitTest, IntPiecesTable) {
    struct Case {
        std::string text;
        std::string delimiters;
        bool ok;
        std::vector<int> values;  // appended after the existing 99
    };
    const Case cases[] = {
        {"1.2.3", ".", true, {1, 2, 3}},
        {"1..2.", ".", true, {1, 2}},  // empty piece skipped, trailing dot cut
        {"6.0.0.0...", ".", true, {6, 0, 0, 0}},
        {".5", ".", true, {5}},           // leading empty piece skipped
        {"0-5e1f0a2", ".", true, {0}},    // the number ends at "-"
        {"12abc.7", ".", true, {12, 7}},  // trailing characters ignored
        {" 7, -3,+4", ",", true, {7, -3, 4}},
        {"2147483647.-2147483648", ".", true, {2147483647, -2147483648}},
        {"1.x.3", ".", false, {}},
        {"1.-.3", ".", false, {}},
        {"1. .3", ".", false, {}},       // a blank piece holds no number
        {"2147483648", ".", false, {}},  // does not fit an int
        {"", ".", false, {}},
        {"...", ".", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> values = {99};
        const bool ok = KOA::split_type_array_int(c.text, values, c.delimiters);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
        std::vector<int> expected;
        if (c.ok) {
            expected.push_back(99);  // the output is appended to, not cleared
            expected.insert(expected.end(), c.values.begin(), c.values.end());
        }
        EXPECT_EQ(values, expected) << '"' << c.text << '"';
    }
}

}  // namespace
