#include "zavsdk/ZavString.h"

#include <cstring>
#include <limits>
#include <new>

namespace Norvek {
namespace Utils {

namespace {

// A buffer for `length` characters and the terminating 0. A length whose
// buffer size cannot be represented fails like any other allocation instead
// of wrapping round to a tiny buffer.
char* AllocateText(std::uint64_t length) {
    if (length >= std::numeric_limits<std::size_t>::max()) {
        throw std::bad_array_new_length();
    }
    return new char[length + 1];
}

const char* TextOrEmpty(const char* characters) {
    return characters != nullptr ? characters : "";
}

}  // namespace

ZavString::ZavString() : m_characters(AllocateText(0)), m_length(0) {
    m_characters[0] = '\0';
}

ZavString::ZavString(const char* text) : m_characters(nullptr), m_length(0) {
    const char* source = TextOrEmpty(text);
    const std::uint64_t length = std::strlen(source);
    m_characters = AllocateText(length);
    std::memcpy(m_characters, source, length + 1);
    m_length = length;
}

ZavString::ZavString(const ZavString& other) : m_characters(nullptr), m_length(0) {
    copy_internal(other);
}

ZavString::ZavString(ZavString&& other) noexcept : m_characters(nullptr), m_length(0) {
    move_internal(other);
}

ZavString::~ZavString() {
    delete[] m_characters;
}

ZavString& ZavString::operator=(const ZavString& other) {
    copy_internal(other);
    return *this;
}

ZavString& ZavString::operator=(ZavString&& other) noexcept {
    move_internal(other);
    return *this;
}

const char* ZavString::c_str() const {
    return m_characters;
}

std::uint64_t ZavString::length() const {
    return m_length;
}

std::uint64_t ZavString::size() const {
    return m_length;
}

void ZavString::resize(std::uint64_t length) {
    // A moved-from string gets a buffer even when its length stays 0.
    if (length == m_length && m_characters != nullptr) {
        return;
    }
    // The new buffer is complete before the old one goes, so a failed
    // allocation leaves the string as it was.
    char* characters = AllocateText(length);
    const std::uint64_t kept = length < m_length ? length : m_length;
    if (kept > 0) {
        std::memcpy(characters, m_characters, kept);
    }
    // Zero the rest: the text ends after the kept characters, and the bytes
    // a caller has yet to write never expose old heap contents.
    std::memset(characters + kept, 0, length + 1 - kept);
    delete[] m_characters;
    m_characters = characters;
    m_length = length;
}

int ZavString::compare(const ZavString& other) const {
    return std::strcmp(TextOrEmpty(m_characters), TextOrEmpty(other.m_characters));
}

bool ZavString::operator==(const ZavString& other) const {
    return compare(other) == 0;
}

bool ZavString::operator!=(const ZavString& other) const {
    return compare(other) != 0;
}

bool ZavString::operator<(const ZavString& other) const {
    return compare(other) < 0;
}

bool ZavString::operator<=(const ZavString& other) const {
    return compare(other) <= 0;
}

bool ZavString::operator>(const ZavString& other) const {
    return compare(other) > 0;
}

bool ZavString::operator>=(const ZavString& other) const {
    return compare(other) >= 0;
}

ZavString& ZavString::append(const ZavString& other) {
    // Both texts are copied into the new buffer before the old one is
    // released: `other` may be this very string, whose characters would
    // otherwise be read after they were freed.
    const std::uint64_t otherLength = other.m_length;
    if (otherLength > std::numeric_limits<std::uint64_t>::max() - m_length) {
        throw std::bad_array_new_length();
    }
    const std::uint64_t length = m_length + otherLength;
    char* characters = AllocateText(length);
    if (m_length > 0) {
        std::memcpy(characters, m_characters, m_length);
    }
    if (otherLength > 0) {
        std::memcpy(characters + m_length, other.m_characters, otherLength);
    }
    characters[length] = '\0';
    delete[] m_characters;
    m_characters = characters;
    m_length = length;
    return *this;
}

ZavString& ZavString::operator+=(const ZavString& other) {
    return append(other);
}

void ZavString::clear() {
    char* characters = AllocateText(0);
    characters[0] = '\0';
    delete[] m_characters;
    m_characters = characters;
    m_length = 0;
}

bool ZavString::empty() const {
    return m_length == 0 || m_characters[0] == '\0';
}

void ZavString::copy_internal(const ZavString& other) {
    if (&other == this) {
        return;
    }
    resize(other.m_length);
    if (other.m_length > 0) {
        std::memcpy(m_characters, other.m_characters, other.m_length);
    }
    m_characters[m_length] = '\0';
}

void ZavString::move_internal(ZavString& other) noexcept {
    // Moving a string into itself must not release the buffer it keeps.
    if (&other == this) {
        return;
    }
    delete[] m_characters;
    m_characters = other.m_characters;
    m_length = other.m_length;
    other.m_characters = nullptr;
    other.m_length = 0;
}

ZavString operator+(ZavString left, const ZavString& right) {
    left.append(right);
    return left;  // a parameter is moved out, not copied
}

}  // namespace Utils
}  // namespace Norvek
