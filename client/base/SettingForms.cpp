/*
 * Converts numbers, flags, pairs and texts to and from the strings of the settings file. Reals and
 * pairs are written, and numbers are read, through string streams set to one fixed locale.
 * EncodeText and DecodeText form a quoting pair, so a change to the escapes of one needs the same
 * change in the other. The functions keep no state between calls.
 */
#include "base/SettingForms.h"

#include <locale>
#include <sstream>

namespace zavclient {
namespace forms {

namespace {

const char kQuote = '"';
const char kEscape = '\\';

// Streams in the classic locale, so that a process locale with a decimal
// comma neither writes nor expects one.
std::ostringstream OutStream() {
    std::ostringstream out;
    // The classic locale also leaves out digit grouping, so 1920 is not written as "1,920".
    out.imbue(std::locale::classic());
    return out;
}

std::istringstream InStream(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return in;
}

template <class T>
T ReadNumber(const std::string& text) {
    std::istringstream in = InStream(text);
    T value{};
    in >> value;
    // An overflowing read stores the nearest limit and sets the fail bit, so without this test a
    // number too large would come back as the type's maximum instead of 0.
    return in.fail() ? T{} : value;
}

template <class T>
std::string WritePair(T first, T second) {
    std::ostringstream out = OutStream();
    out << '[' << first << ", " << second << ']';
    return out.str();
}

template <class T>
void ReadPair(const std::string& text, T& first, T& second) {
    std::istringstream in = InStream(text);
    T values[2] = {};
    for (T& value : values) {
        char mark = 0;
        T read{};
        // The number goes into a variable of its own, so that a failed or overflowing read leaves
        // the 0 in place: "[12, x]" takes '[' and 12, then ',' and fails at x, giving 12 and 0.
        if (!(in >> mark >> read)) break;
        value = read;
    }
    first = values[0];
    second = values[1];
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool NeedsQuotes(const std::string& text) {
    if (text.empty()) return false;
    // A leading quote must be quoted itself, or DecodeText could take the text for a quoted one.
    // Quotes and backslashes further in need nothing, because unquoted values are not unescaped.
    if (IsBlank(text.front()) || IsBlank(text.back()) || text.front() == kQuote) return true;
    return text.find_first_of("\n\r") != std::string::npos;
}

}  // namespace

std::string WriteInt(int value) {
    return std::to_string(value);
}

int ReadInt(const std::string& text) {
    return ReadNumber<int>(text);
}

std::string WriteFlag(bool value) {
    return value ? "1" : "0";
}

bool ReadFlag(const std::string& text) {
    return ReadInt(text) != 0;
}

std::string WriteReal(float value) {
    // Default stream formatting of a double is printf's "%g".
    std::ostringstream out = OutStream();
    out << static_cast<double>(value);
    return out.str();
}

float ReadReal(const std::string& text) {
    return ReadNumber<float>(text);
}

std::string WriteIntPair(int first, int second) {
    return WritePair(first, second);
}

std::string WriteRealPair(float first, float second) {
    return "[" + WriteReal(first) + ", " + WriteReal(second) + "]";
}

void ReadIntPair(const std::string& text, int& first, int& second) {
    ReadPair(text, first, second);
}

void ReadRealPair(const std::string& text, float& first, float& second) {
    ReadPair(text, first, second);
}

std::string EncodeText(const std::string& text) {
    if (!NeedsQuotes(text)) return text;
    std::string out(1, kQuote);
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case kEscape:
                out += "\\\\";
                break;
            case kQuote:
                out += "\\\"";
                break;
            default:
                out += c;
        }
    }
    out += kQuote;
    return out;
}

std::string DecodeText(const std::string& value) {
    // A lone quote is both front and back, so the size test keeps it from being read as an empty
    // quoted text.
    if (value.size() < 2 || value.front() != kQuote || value.back() != kQuote) return value;
    std::string out;
    const std::size_t end = value.size() - 1;
    for (std::size_t i = 1; i < end; ++i) {
        char c = value[i];
        // A backslash right before the closing quote has nothing to escape and is kept as it is.
        if (c == kEscape && i + 1 < end) {
            c = value[++i];
            // None of the replacements equals a letter tested later, so at most one of these
            // applies. Another escaped character, such as a backslash or a quote, stands for
            // itself.
            if (c == 't') c = '\t';
            if (c == 'n') c = '\n';
            if (c == 'r') c = '\r';
        }
        out += c;
    }
    return out;
}

std::string FirstWord(const std::string& text) {
    std::istringstream in = InStream(text);
    std::string word;
    in >> word;
    return word;
}

}  // namespace forms
}  // namespace zavclient
