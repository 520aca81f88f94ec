#pragma once
// The numbers typed into the windows' numeric fields, checked as numbers
// before they become integers: a field holds a double, and a double outside
// an int's range (or not a number) must never be cast to one.

#include <string>

namespace zavclient {

// The field's number as an int within [minimum, maximum]: a number beyond a
// bound gives that bound, a fraction is cut off towards zero, and a value
// that is not a number gives `minimum`.
int ClampedInt(double value, int minimum, int maximum);

// A number typed into a field, read as decimal whatever its leading zeros
// ("010" is ten, "08" eight; never octal or hexadecimal).
struct DecimalText {
    // The number at the start of the text: blanks, an optional sign, digits
    // and, unless the field takes whole numbers only, a fraction and an
    // exponent. 0 when the text does not start with a number; a number
    // beyond a double's range gives an infinity of its sign.
    double value = 0.0;
    // True when that number is the whole text (blanks at both ends aside).
    bool complete = false;
};
DecimalText ReadDecimal(const char* text, bool wholeOnly);

// UDP ports a destination can be given: 1 to 65535.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
// True when the number is such a port: a whole number in that range.
bool IsUdpPort(double value);

// The number for a message: whole numbers in full ("99999999999", where the
// fields themselves would show "1e+11"), others as "%g" does.
std::string NumberText(double value);

}  // namespace zavclient
