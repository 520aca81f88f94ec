#pragma once
// The SDK's string: a zero-terminated character buffer and its length.
//
// Every operation is compiled into the library and exported (nothing is
// inline), so a buffer is always allocated and released by the library's
// own code, whichever side of the boundary holds the string.
//
// A string that has been moved from holds no buffer: its length is 0 and
// c_str() is null. It may be destroyed, assigned to, resized, appended to or
// copied, after which it is a normal string again.

#include <cstdint>

#include "zavsdk/Export.h"

namespace Norvek {
namespace Utils {

class ZAVSDK_API ZavString {
public:
    // The empty text.
    ZavString();
    // A copy of a zero-terminated text; a null pointer gives the empty text.
    ZavString(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
    ZavString(const ZavString& other);
    ZavString(ZavString&& other) noexcept;
    ~ZavString();

    ZavString& operator=(const ZavString& other);
    ZavString& operator=(ZavString&& other) noexcept;

    // The characters followed by a 0; null only after the string was moved from.
    const char* c_str() const;
    std::uint64_t length() const;
    std::uint64_t size() const;

    // Changes the length to `length`, keeping the characters that still fit.
    // When the string grows, its text still ends at the old length until the
    // caller writes the new characters (the added bytes are zero).
    void resize(std::uint64_t length);

    // strcmp of the two texts: negative, 0 or positive. A moved-from string
    // compares as the empty text.
    int compare(const ZavString& other) const;
    bool operator==(const ZavString& other) const;
    bool operator!=(const ZavString& other) const;
    bool operator<(const ZavString& other) const;
    bool operator<=(const ZavString& other) const;
    bool operator>(const ZavString& other) const;
    bool operator>=(const ZavString& other) const;

    // Appends the other string's characters; appending a string to itself
    // doubles it.
    ZavString& append(const ZavString& other);
    ZavString& operator+=(const ZavString& other);

    // Makes the string the empty text (with a buffer again).
    void clear();
    // True when the length is 0 or the first character is 0.
    bool empty() const;

    // Makes this string a copy of `other`.
    void copy_internal(const ZavString& other);
    // Takes over the other string's buffer and length; `other` is left
    // without buffer and with length 0.
    void move_internal(ZavString& other) noexcept;

private:
    char* m_characters;
    std::uint64_t m_length;
};

// `left` with `right` appended.
ZAVSDK_API ZavString operator+(ZavString left, const ZavString& right);

}  // namespace Utils
}  // namespace Norvek
