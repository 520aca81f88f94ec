#pragma once
// The status check of a connected unit and the user's texts of its status
// codes.

#include <cstdint>
#include <string>

// The result of ZAVInterface::SystemCheck when the command failed on the
// channel: the unit's server went away (killed, ended) or did not answer
// during the check. That is a lost connection, not a fault of the unit.
constexpr int kStatusConnectionLost = 4;

// The text of a non-zero status code of ZAVInterface::SystemCheck.
std::string StatusCodeText(int status);

// Checks the unit: true with an empty text when it is fine. Otherwise the
// unit is disconnected, a main-window refresh is requested, the text tells
// why, the hardware error flag is set for status 27 and *status (when
// given) receives the check's result.
bool DescribeStatusCode(std::uint32_t unitId, std::string& text, int* status = nullptr);
