#pragma once
// A folder name as the log and the hints print it.

#include <string>

// The folder text between double quotes, each double quote and "&" in it
// preceded by "&", so that the line can be read back unambiguously.
std::string QuotedFolder(const std::string& folder);
