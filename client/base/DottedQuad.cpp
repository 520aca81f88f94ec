#include "base/DottedQuad.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "foundation/StringSplit.h"

namespace zavclient {

namespace {

// The whole piece as an int: optional sign, then decimal digits only.
bool ParsePiece(const std::string& piece, int& value) {
    std::size_t start = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
    if (start == piece.size()) return false;
    for (std::size_t i = start; i < piece.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(piece[i]))) return false;
    }
    // Every character is checked, so only the range is left to strtoll:
    // more digits than any long long holds saturate, which the range
    // check below rejects as well.
    const long long number = std::strtoll(piece.c_str(), nullptr, 10);
    if (number < INT_MIN || number > INT_MAX) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool ParseDottedQuad(const std::string& text, std::vector<int>& out) {
    // The splitter drops empty pieces, so "10..0.1.2" would give four: the
    // number of dots shows them.
    if (std::count(text.begin(), text.end(), '.') != 3) return false;
    std::vector<std::string> pieces;
    KOA::split(text, ".", pieces);
    if (pieces.size() != 4) return false;
    out.resize(4);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!ParsePiece(pieces[i], out[i])) return false;
    }
    return true;
}

namespace {

bool ParseIPv4(const std::string& text, std::vector<int>& parts) {
    if (!ParseDottedQuad(text, parts)) return false;
    return std::all_of(parts.begin(), parts.end(),
                       [](int part) { return part >= 0 && part <= 255; });
}

}  // namespace

bool IsIPv4Address(const std::string& text) {
    std::vector<int> parts;
    return ParseIPv4(text, parts);
}

bool IsIPv4MulticastAddress(const std::string& text) {
    std::vector<int> parts;
    return ParseIPv4(text, parts) && parts[0] >= 224 && parts[0] <= 239;
}

}  // namespace zavclient
