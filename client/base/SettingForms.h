#pragma once
// The text forms in which the client's settings file stores its values, and
// how each form is read back. Reading never fails: a value that does not
// parse gives 0 (or off, or the empty text), as callers of the settings
// expect.

#include <string>

namespace zavclient {
namespace forms {

// Decimal, with a minus sign for negative values.
std::string WriteInt(int value);
// Blanks skipped, optional sign, decimal digits up to the first other
// character; 0 when the text does not start with a number or the number does
// not fit an int.
int ReadInt(const std::string& text);

// "1" or "0".
std::string WriteFlag(bool value);
// Read as an integer: on for every integer but 0, off when the text does not
// start with a number ("true" is off).
bool ReadFlag(const std::string& text);

// Six significant digits in the shorter of plain and exponent notation,
// trailing zeros dropped (0.0000125 gives "1.25e-05"). The decimal point is
// always ".", whatever the process locale says.
std::string WriteReal(float value);
// A decimal or exponent number; 0 when the text does not start with one or
// the number does not fit a float.
float ReadReal(const std::string& text);

// "[first, second]".
std::string WriteIntPair(int first, int second);
std::string WriteRealPair(float first, float second);
// One character, a number, one character, a number: the single characters
// are taken whatever they are, and blanks before each item are skipped, so
// "120, 80" reads as (20, 80). A number that cannot be read gives 0, and so
// does every item after it.
void ReadIntPair(const std::string& text, int& first, int& second);
void ReadRealPair(const std::string& text, float& first, float& second);

// A text as it goes into the file. The file's reader trims blanks and tabs at
// both ends of a value and ends a value at a line break, so a text that
// begins or ends with a blank or tab, holds a line break, or begins with a
// double quote is written in double quotes with backslash escapes (\t, \n,
// \r, \\, \"); any other text is written unchanged. This keeps a tab or blank
// separator, and stops a text that holds a line break from adding lines of
// its own to the file.
std::string EncodeText(const std::string& text);
// The reverse: a value in double quotes loses them and its escapes; any other
// value is returned unchanged.
std::string DecodeText(const std::string& value);

// The first blank-delimited word of the text (empty when it holds none).
std::string FirstWord(const std::string& text);

}  // namespace forms
}  // namespace zavclient
