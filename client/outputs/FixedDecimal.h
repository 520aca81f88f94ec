#pragma once
// Numbers in fixed-point notation with exactly 8 digits after a "." (as
// printf's "%.8f" writes them in the C locale), whatever the process locale,
// appended to a text without allocating once the text has the room.

#include <string>

// A double, correctly rounded.
void AppendFixed8(std::string& text, double value);
// A float, written as the double it widens to. Floats of ordinary size take
// an exact integer path that is several times faster than the general one.
void AppendFixed8(std::string& text, float value);
