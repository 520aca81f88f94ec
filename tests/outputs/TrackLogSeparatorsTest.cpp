// The track log's separators as typed on the Interfacing page and as read
// from the settings file: a text the page refuses is not taken from the file
// either, the log keeps its own and a line says so, with the text's bytes
// shown escaped.

#include "outputs/TrackLogSeparators.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(TrackLogSeparatorsTest, SettingsTextsThatAreNoSingleCharacterFallBack) {
    struct Case {
        const char* key;
        std::string text;
        std::string used;
        std::string report;  // empty: none
    };
    const std::vector<Case> cases = {
        {"ValueSeparator", ";", ";", ""},
        {"ValueSeparator", "\t", "\t", ""},
        {"ValueSeparator", "\xC3\xA9", "\xC3\xA9", ""},
        {"ValueSeparator", "\xE2\x82\xAC", "\xE2\x82\xAC", ""},
        {"ValueSeparator", "\xFF", ",",
         "Settings: the track log's ValueSeparator \"\\xFF\" is not used (Please enter a value "
         "separator that is a valid UTF-8 character); the log uses \",\" instead.\n"},
        {"ValueSeparator", "\xE2\x82", ",",
         "Settings: the track log's ValueSeparator \"\\xE2\\x82\" is not used (Please enter a "
         "value separator that is a valid UTF-8 character); the log uses \",\" instead.\n"},
        {"ValueSeparator", "\xC0\xAC", ",",
         "Settings: the track log's ValueSeparator \"\\xC0\\xAC\" is not used (Please enter a "
         "value separator that is a valid UTF-8 character); the log uses \",\" instead.\n"},
        {"ValueSeparator", ";;", ",",
         "Settings: the track log's ValueSeparator \";;\" is not used (Please enter a single "
         "value separator character); the log uses \",\" instead.\n"},
        // Characters that break the log's rows.
        {"ValueSeparator", "\"", ",",
         "Settings: the track log's ValueSeparator \"\\x22\" is not used (Please enter a value "
         "separator other than a line end or a double quote); the log uses \",\" instead.\n"},
        {"ValueSeparator", "\r", ",",
         "Settings: the track log's ValueSeparator \"\\x0D\" is not used (Please enter a value "
         "separator other than a line end or a double quote); the log uses \",\" instead.\n"},
        {"ValueSeparator", "\n", ",",
         "Settings: the track log's ValueSeparator \"\\x0A\" is not used (Please enter a value "
         "separator other than a line end or a double quote); the log uses \",\" instead.\n"},
        {"DecimalSeparator", ",", ",", ""},
        {"DecimalSeparator", "\"", ".",
         "Settings: the track log's DecimalSeparator \"\\x22\" is not used (Please enter a "
         "decimal separator other than a line end or a double quote); the log uses \".\" "
         "instead.\n"},
        {"DecimalSeparator", "\xC3\xA9", ".",
         "Settings: the track log's DecimalSeparator \"\\xC3\\xA9\" is not used (Please enter an "
         "ASCII character (such as . or ,) as decimal separator); the log uses \".\" instead.\n"},
        {"DecimalSeparator", "\xFF", ".",
         "Settings: the track log's DecimalSeparator \"\\xFF\" is not used (Please enter an "
         "ASCII character (such as . or ,) as decimal separator); the log uses \".\" instead.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + c.text);
        const bool value = std::string(c.key) == "ValueSeparator";
        std::ostringstream report;
        const std::string used = tracklog::SettingsSeparator(
            c.key, c.text,
            value ? tracklog::ValueSeparatorProblem : tracklog::DecimalSeparatorProblem,
            value ? "," : ".", report);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(report.str(), c.report);
    }
}

const char* const kValueInNumbers =
    "Please enter a value separator other than a digit, a sign (+ or -), e, E or a letter of "
    "nan or inf";
const char* const kDecimalInNumbers =
    "Please enter a decimal separator other than a digit, a sign (+ or -), e, E or a letter of "
    "nan or inf";

// Every character that a number of the log can hold (digits, signs, the
// exponent letters, the letters of the texts nan and inf that stand for
// values that are no number, and the other separator) would make a row
// split in other places than the writer meant: refused for either separator,
// on the page and from the settings file, with the same message.
TEST(TrackLogSeparatorsTest, CharactersOfNumbersAreRefusedOnThePageAndFromTheFile) {
    const std::string numberCharacters = "0123456789+-eEnaifNAIF";
    for (char c : numberCharacters) {
        const std::string text(1, c);
        SCOPED_TRACE(text);
        EXPECT_STREQ(kValueInNumbers, tracklog::SeparatorProblem(text, "."));
        EXPECT_STREQ(kDecimalInNumbers, tracklog::SeparatorProblem(";", text));
        std::ostringstream report;
        EXPECT_EQ(",", tracklog::SettingsSeparator("ValueSeparator", text,
                                                   tracklog::ValueSeparatorProblem, ",", report));
        EXPECT_EQ(".", tracklog::SettingsSeparator("DecimalSeparator", text,
                                                   tracklog::DecimalSeparatorProblem, ".", report));
        EXPECT_EQ("Settings: the track log's ValueSeparator \"" + text + "\" is not used (" +
                      kValueInNumbers + "); the log uses \",\" instead.\n" +
                      "Settings: the track log's DecimalSeparator \"" + text + "\" is not used (" +
                      kDecimalInNumbers + "); the log uses \".\" instead.\n",
                  report.str());
    }
    // The other separator: a number holds the decimal separator.
    EXPECT_STREQ("Please enter a distinct character for each separator",
                 tracklog::SeparatorProblem(".", "."));
    EXPECT_STREQ("Please enter a distinct character for each separator",
                 tracklog::SeparatorProblem(",", ","));
    // Characters that no number holds stay usable.
    for (const char* value : {",", ";", "\t", " ", "|", ".", "x", "\xC3\xA9"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(nullptr,
                  tracklog::SeparatorProblem(value, std::string(value) == "." ? "," : "."));
    }
    for (const char* decimal : {".", ",", "'", "_"})
        EXPECT_EQ(nullptr, tracklog::SeparatorProblem(";", decimal)) << decimal;
}

// Each separator of the file may pass alone while the two are the same: the
// pair is refused as the page refuses it, and the log keeps its own pair.
TEST(TrackLogSeparatorsTest, SameSeparatorsFromTheFileFallBackToTheLogsPair) {
    struct Case {
        std::string value, decimal;
        std::string usedValue, usedDecimal;
        std::string report;
    };
    const std::vector<Case> cases = {
        {";", ",", ";", ",", ""},
        {".", ",", ".", ",", ""},
        {".", ".", ",", ".",
         "Settings: the track log's ValueSeparator and DecimalSeparator are both \".\" (Please "
         "enter a distinct character for each separator); the log uses \",\" and \".\" "
         "instead.\n"},
        {",", ",", ",", ".",
         "Settings: the track log's ValueSeparator and DecimalSeparator are both \",\" (Please "
         "enter a distinct character for each separator); the log uses \",\" and \".\" "
         "instead.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + "|" + c.decimal);
        std::string value = c.value, decimal = c.decimal;
        std::ostringstream report;
        tracklog::SettingsSeparatorPair(value, decimal, ",", ".", report);
        EXPECT_EQ(c.usedValue, value);
        EXPECT_EQ(c.usedDecimal, decimal);
        EXPECT_EQ(c.report, report.str());
    }
}

}  // namespace
