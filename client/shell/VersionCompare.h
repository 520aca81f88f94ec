#pragma once
// Comparison of dotted version texts ("6.0.0.0-9b2c4d7 (x64)").

#include <string>
#include <vector>

// The numbers of a version text: cut at every dot, empty pieces skipped,
// each piece read as a leading integer ("0-9b2c4d7 (x64)" gives 0). Empty
// when a piece does not start with a number.
std::vector<int> VersionNumbers(const std::string& version);

// Whether `offered` is newer than `current`: the first differing number
// decides; when all numbers both have are equal, the longer list is newer.
// An offered text that does not start with a number is never newer.
bool IsNewerVersion(const std::string& offered, const std::string& current);
