#pragma once
// The status check of a connected unit and the user's texts of its status
// codes.

#include <cstdint>
#include <string>

// The text of a non-zero status code of ZAVInterface::SystemCheck.
std::string StatusCodeText(int status);

// Checks the unit: true with an empty text when it is fine. Otherwise the
// unit is disconnected, a main-window refresh is requested, the text tells
// why and the hardware error flag is set for status 27.
bool DescribeStatusCode(std::uint32_t unitId, std::string& text);
