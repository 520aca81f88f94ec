#pragma once
// Numbers in fixed-point notation with exactly 8 digits after a "." (as
// printf's "%.8f" writes them in the C locale), whatever the process locale,
// appended to a text without allocating once the text has the room; and
// plain decimal integers likewise.

#include <cstdint>
#include <string>

// A double, correctly rounded.
void AppendFixed8(std::string& text, double value);
// A float, written as the double it widens to. Floats of ordinary size take
// an exact integer path that is several times faster than the general one.
void AppendFixed8(std::string& text, float value);

// The same with `decimalPoint` in place of the "." and no digit grouping: a
// number in the user's style (NaN and infinities, which have no point, stay
// as they are).
void AppendFixed8(std::string& text, double value, char decimalPoint);
void AppendFixed8(std::string& text, float value, char decimalPoint);

// An integer in plain decimal digits, with a "-" when negative.
void AppendInteger(std::string& text, std::int64_t value);
