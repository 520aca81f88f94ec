#pragma once
// Reading an IPv4 address written as four dot-separated numbers.

#include <string>
#include <vector>

namespace zavclient {

// True when `text` is exactly four non-empty pieces separated by single dots,
// each piece as a whole a decimal int (optional sign, digits, nothing else,
// no overflow); `out` then holds the four numbers in order. No range check is
// made: callers check 0..255 themselves. False otherwise; `out` may then hold
// the pieces converted before the failing one.
bool ParseDottedQuad(const std::string& text, std::vector<int>& out);

// A dotted quad whose four numbers are each 0 to 255: an IPv4 address.
bool IsIPv4Address(const std::string& text);
// An IPv4 address whose first number is 224 to 239: a multicast group.
bool IsIPv4MulticastAddress(const std::string& text);

}  // namespace zavclient
