#pragma once
// Text encodings of the XML settings: the tree keeps its text as UTF-8, so
// that every file it writes (declared as UTF-8 by default) can be read again.

#include <cstddef>
#include <string>

namespace KOA {

// True when the text is well-formed UTF-8: no stray continuation bytes, no
// truncated, overlong or surrogate sequences, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text);

// True when the text is exactly one well-formed UTF-8 character (one
// sequence as IsValidUtf8 accepts it, nothing before or after).
bool IsOneUtf8Character(const std::string& text);

// The text's first `maxBytes` bytes at most, cut where a character ends: a
// sequence that does not fit whole is left out, so a valid text stays valid.
// A byte that begins no well-formed sequence counts as one character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);

// The text read as ISO-8859-1 (each byte is the code point of that value),
// written as UTF-8.
std::string Latin1ToUtf8(const std::string& text);

// The text with its well-formed UTF-8 sequences kept and every other byte
// read as ISO-8859-1: valid text comes back unchanged, and text written in
// Latin-1 (the usual source of stray bytes in settings) becomes its UTF-8
// form.
std::string ToValidUtf8(const std::string& text);

}  // namespace KOA
