/*
 * Cuts text by alternating two searches, one for the next piece's start and one for its end. The
 * int reader runs on the same split and parses piece by piece, appending as it goes.
 */
#include "foundation/StringSplit.h"

#include <sstream>

namespace KOA {

void split(const std::string& text, std::vector<std::string>& pieces,
           const std::string& delimiters) {
    // The text must not be an element of pieces, because this would destroy it before it is read.
    pieces.clear();
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(delimiters, start);
        // For "a,bc" the pieces are substr(0, 1) and substr(2, npos), where npos as the count
        // takes the rest.
        pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = text.find_first_not_of(delimiters, end);
    }
}

void split(const std::string& text, const std::string& delimiters,
           std::vector<std::string>& pieces) {
    split(text, pieces, delimiters);
}

namespace {

// Formatted stream input of one int from the start of the piece.
bool ParseLeadingInt(const std::string& piece, int& value) {
    std::istringstream in(piece);
    in >> value;
    // An out-of-range number also sets failbit, so it is refused, not clamped.
    return !in.fail();
}

}  // namespace

bool split_type_array_int(const std::string& text, std::vector<int>& values,
                          const std::string& delimiters) {
    const std::size_t last = text.find_last_not_of(delimiters);
    if (last == std::string::npos) {
        // Empty, or nothing but delimiters: a single empty piece, which holds
        // no number.
        values.clear();
        return false;
    }
    std::vector<std::string> pieces;
    split(text.substr(0, last + 1), pieces, delimiters);
    for (const std::string& piece : pieces) {
        int value = 0;
        if (!ParseLeadingInt(piece, value)) {
            // Drops the caller's earlier entries too: {7} with "1,x" ends empty.
            values.clear();
            return false;
        }
        values.push_back(value);
    }
    return true;
}

}  // namespace KOA
