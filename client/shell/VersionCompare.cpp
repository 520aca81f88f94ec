/*
 * Compares versions as lists of numbers, so "6.10" is newer than "6.9", which a text comparison
 * would get wrong.
 */
#include "shell/VersionCompare.h"

#include <algorithm>
#include <cstddef>

#include "foundation/StringSplit.h"

std::vector<int> VersionNumbers(const std::string& version) {
    std::vector<int> numbers;
    KOA::split_type_array_int(version, numbers, ".");
    return numbers;
}

bool IsNewerVersion(const std::string& offered, const std::string& current) {
    const std::vector<int> offer = VersionNumbers(offered);
    const std::vector<int> own = VersionNumbers(current);
    const std::size_t common = std::min(offer.size(), own.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (offer[i] != own[i]) return offer[i] > own[i];
    }
    // "6.0.1" against "6.0" is newer, 3 numbers to 2; equal lists are not.
    return offer.size() > own.size();
}
