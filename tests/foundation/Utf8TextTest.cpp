/*
 * Runs the UTF-8 helpers over byte strings that may or may not be well formed and compares the
 * results byte for byte. Most tests walk a table of named cases, so that a failure tells which
 * input broke. Validation and the one-character check refuse the same malformed forms (overlong,
 * surrogate, truncated), while repair and cutting have to give a usable result for stray bytes
 * too.
 */
#include "foundation/Utf8Text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Utf8Text, ValidityAndRepair) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
        std::string repaired;  // ToValidUtf8
    };
    // Repair leaves well-formed sequences alone and re-encodes the remaining bytes one by one as
    // Latin-1. In "a\xE2\x82" the cut sequence E2 82 becomes C3 A2 C2 82, two bytes for each bad
    // one.
    const std::vector<Case> cases = {
        {"empty", "", true, ""},
        {"ASCII with a zero byte", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"two-byte", "\xC3\xA9", true, "\xC3\xA9"},
        {"three-byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
        {"four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"Latin-1 letter", "\xE9t\xE9", false, "\xC3\xA9t\xC3\xA9"},
        {"stray continuation", "\x80", false, "\xC2\x80"},
        {"cut at the end", "a\xE2\x82", false, "a\xC3\xA2\xC2\x82"},
        {"cut before ASCII", "\xC3z", false, "\xC3\x83z"},
        {"overlong two-byte", "\xC1\xBF", false, "\xC3\x81\xC2\xBF"},
        {"overlong three-byte", "\xE0\x80\x80", false, "\xC3\xA0\xC2\x80\xC2\x80"},
        {"surrogate", "\xED\xB0\x80", false, "\xC3\xAD\xC2\xB0\xC2\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"lead byte F5", "\xF5", false, "\xC3\xB5"},
        {"valid around invalid", "\xC3\xA9\xFF\xC3\xA9", false, "\xC3\xA9\xC3\xBF\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KOA::IsValidUtf8(c.text), c.valid);
        const std::string repaired = KOA::ToValidUtf8(c.text);
        EXPECT_EQ(repaired, c.repaired);
        EXPECT_TRUE(KOA::IsValidUtf8(repaired));
    }
}

TEST(Utf8Text, Latin1ConvertsEveryByte) {
    EXPECT_EQ(KOA::Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
    // Bytes that happen to form UTF-8 are still Latin-1 characters.
    EXPECT_EQ(KOA::Latin1ToUtf8("\xC3\xA9"), "\xC3\x83\xC2\xA9");
    // The loop starts at 1, so the zero byte is left out. Bytes 1 to 127 stay single and 128 to
    // 255 take two bytes each, which gives 127 + 256 = 383.
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string converted = KOA::Latin1ToUtf8(all);
    EXPECT_TRUE(KOA::IsValidUtf8(converted));
    EXPECT_EQ(converted.size(), 127u + 2u * 128u);
}

TEST(Utf8Text, OneCharacter) {
    struct Case {
        const char* what;
        std::string text;
        bool one;
    };
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"ASCII", ";", true},
        {"tab", "\t", true},
        {"two-byte", "\xC3\xA9", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"two characters", "ab", false},
        {"character and a stray byte", "\xC3\xA9\x80", false},
        {"lone FF", "\xFF", false},
        {"lone continuation", "\x80", false},
        {"truncated three-byte", "\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(KOA::IsOneUtf8Character(c.text), c.one) << c.what;
}

TEST(Utf8Text, CutEndsWhereACharacterEnds) {
    // With 39 letters in front, a two-byte character fills bytes 40 and 41, crosses the limit of
    // 40 and is dropped whole. With 38 it ends exactly at 40 and stays; with 37 a four-byte
    // character would reach 41 and is dropped.
    const std::string a39(39, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::size_t maxBytes;
        std::string cut;
    };
    // The stray-byte literals are split before "c" because c is a hex digit and would otherwise be
    // read as part of the \xFF escape.
    const std::vector<Case> cases = {
        {"short text", "abc", 40, "abc"},
        {"ASCII cut", std::string(45, 'b'), 40, std::string(40, 'b')},
        {"two-byte character across the limit", a39 + "\xC3\xA9", 40, a39},
        {"two-byte character at the limit", a39.substr(1) + "\xC3\xA9z", 40,
         a39.substr(1) + "\xC3\xA9"},
        {"four-byte character across the limit", a39.substr(2) + "\xF0\x9F\x98\x80", 40,
         a39.substr(2)},
        {"three-byte characters only", "\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
        {"stray bytes count one each",
         "ab\xFF\xFF"
         "c",
         4, "ab\xFF\xFF"},
        {"nothing fits", "\xC3\xA9", 1, ""},
        {"limit zero", "abc", 0, ""},
    };
    for (const Case& c : cases) {
        const std::string cut = KOA::CutUtf8(c.text, c.maxBytes);
        EXPECT_EQ(cut, c.cut) << c.what;
        EXPECT_LE(cut.size(), c.maxBytes) << c.what;
    }
}

}  // namespace
