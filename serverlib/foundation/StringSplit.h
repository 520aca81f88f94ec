#pragma once
// Splitting a text at delimiter characters. The delimiters are a set of single
// characters: every character of the delimiter text separates pieces.

#include <string>
#include <vector>

namespace KOA {

// Clears `pieces`, then appends every maximal run of characters that are not
// delimiters, in order. Empty pieces (from delimiters at the start or end or
// next to each other) are not appended.
void split(const std::string& text, std::vector<std::string>& pieces,
           const std::string& delimiters);

// The same with the delimiters before the list, the argument order of the
// client's callers.
void split(const std::string& text, const std::string& delimiters,
           std::vector<std::string>& pieces);

// Reads the pieces of the text as decimal ints and appends them to `values`
// (which is not cleared first). Trailing delimiters are dropped and empty
// pieces skipped. Each piece is read like formatted stream input: leading
// blanks are skipped, an optional sign and the digits are read, and whatever
// follows is ignored ("12abc" gives 12, "0-5e1f0a2" gives 0). When a piece
// holds no number or one that does not fit an int, `values` is cleared and
// the result is false; so is an empty text or one made only of delimiters.
bool split_type_array_int(const std::string& text, std::vector<int>& values,
                          const std::string& delimiters);

}  // namespace KOA
