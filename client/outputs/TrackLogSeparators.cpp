#include "outputs/TrackLogSeparators.h"

#include "base/SettingsChecks.h"
#include "foundation/Utf8Text.h"

namespace tracklog {

namespace {

// A line end inside a row splits it in two, and a double quote opens a
// quoted field that the reader of the log then takes to run on past the
// separators and rows that follow.
bool BreaksRows(const std::string& separator) {
    return separator == "\n" || separator == "\r" || separator == "\"";
}

// Every character that a number of the log can hold besides the decimal
// point: digits, signs, the exponent letters (no number of the log has an
// exponent, but readers of numbers take one) and the letters of "nan" and
// "inf", which stand for values that are no number. A separator among them
// would split rows in other places than the writer meant.
bool PartOfNumbers(const std::string& separator) {
    static const std::string kNumberCharacters = "0123456789+-eEnaifNAIF";
    return separator.size() == 1 && kNumberCharacters.find(separator[0]) != std::string::npos;
}

}  // namespace

const char* ValueSeparatorProblem(const std::string& value) {
    if (value.empty()) return "Please enter a value separator character";
    // Bytes that form no character (a lone 0xFF, a cut or overlong
    // sequence) would make the whole log something other than UTF-8.
    if (!KOA::IsValidUtf8(value))
        return "Please enter a value separator that is a valid UTF-8 character";
    if (!KOA::IsOneUtf8Character(value)) return "Please enter a single value separator character";
    if (BreaksRows(value))
        return "Please enter a value separator other than a line end or a double quote";
    if (PartOfNumbers(value))
        return "Please enter a value separator other than a digit, a sign (+ or -), e, E or a "
               "letter of nan or inf";
    return nullptr;
}

const char* DecimalSeparatorProblem(const std::string& decimal) {
    if (decimal.empty()) return "Please enter a decimal separator character";
    if (KOA::IsValidUtf8(decimal) && !KOA::IsOneUtf8Character(decimal))
        return "Please enter a single decimal separator character";
    if (decimal.size() != 1 || static_cast<unsigned char>(decimal[0]) >= 0x80)
        return "Please enter an ASCII character (such as . or ,) as decimal separator";
    if (BreaksRows(decimal))
        return "Please enter a decimal separator other than a line end or a double quote";
    if (PartOfNumbers(decimal))
        return "Please enter a decimal separator other than a digit, a sign (+ or -), e, E or a "
               "letter of nan or inf";
    return nullptr;
}

const char* SeparatorProblem(const std::string& value, const std::string& decimal) {
    if (const char* problem = ValueSeparatorProblem(value)) return problem;
    if (const char* problem = DecimalSeparatorProblem(decimal)) return problem;
    if (value == decimal) return "Please enter a distinct character for each separator";
    return nullptr;
}

std::string SettingsSeparator(const char* key, const std::string& text, SeparatorCheck problem,
                              const std::string& fallback, std::ostream& report) {
    const char* refusal = problem(text);
    if (refusal == nullptr) return text;
    report << "Settings: the track log's " << key << " \"" << zavclient::EscapedSettingText(text)
           << "\" is not used (" << refusal << "); the log uses \""
           << zavclient::EscapedSettingText(fallback) << "\" instead." << std::endl;
    return fallback;
}

void SettingsSeparatorPair(std::string& value, std::string& decimal,
                           const std::string& fallbackValue, const std::string& fallbackDecimal,
                           std::ostream& report) {
    if (value != decimal) return;
    report << "Settings: the track log's ValueSeparator and DecimalSeparator are both \""
           << zavclient::EscapedSettingText(value)
           << "\" (Please enter a distinct character for each separator); the "
           << "log uses \"" << zavclient::EscapedSettingText(fallbackValue) << "\" and \""
           << zavclient::EscapedSettingText(fallbackDecimal) << "\" instead." << std::endl;
    value = fallbackValue;
    decimal = fallbackDecimal;
}

}  // namespace tracklog
