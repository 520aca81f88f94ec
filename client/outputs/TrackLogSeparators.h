#pragma once
// The checks a track log's separators must pass, whether they are typed on
// the Interfacing page or read from the settings file. The log writes the
// value separator as it is and puts the decimal separator into its numbers
// as one byte, so that the log stays UTF-8 text: the value separator must be
// one well-formed UTF-8 character, the decimal separator one ASCII
// character, neither may be a line end or a double quote (which break the
// log's rows) nor a character that a number of the log can hold (a digit, a
// sign, an exponent letter, a letter of "nan" or "inf"), and the two must
// differ.

#include <ostream>
#include <string>

namespace tracklog {

// The message that refuses the value separator, or null when it is usable.
const char* ValueSeparatorProblem(const std::string& value);
// The message that refuses the decimal separator, or null when it is usable.
const char* DecimalSeparatorProblem(const std::string& decimal);
// Both of the above, then the check that they differ.
const char* SeparatorProblem(const std::string& value, const std::string& decimal);

// A separator read from the settings file under `key`: the text when
// `problem` finds nothing wrong with it, otherwise `fallback`, after a line
// on `report` that names the key, the text (bytes outside printable ASCII
// as \xHH) and the fallback.
using SeparatorCheck = const char* (*)(const std::string&);
std::string SettingsSeparator(const char* key, const std::string& text, SeparatorCheck problem,
                              const std::string& fallback, std::ostream& report);

// The two separators read from the settings file, each already checked
// alone: when they are the same, both become the fallbacks (the log's own
// pair), after a line on `report` that says so.
void SettingsSeparatorPair(std::string& value, std::string& decimal,
                           const std::string& fallbackValue, const std::string& fallbackDecimal,
                           std::ostream& report);

}  // namespace tracklog
