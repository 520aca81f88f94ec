// The track log's separators as read from the settings file: a text the
// Interfacing page would refuse is not taken, the log keeps its own and a
// line says so, with the text's bytes shown escaped.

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

}  // namespace
