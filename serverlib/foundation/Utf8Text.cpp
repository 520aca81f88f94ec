/*
 * Checks, cuts and repairs byte strings meant to hold UTF-8. The walks over such text share one
 * step, SequenceAt, whose 0 for malformed bytes makes validation fail, makes cutting count a
 * single byte and makes repair convert that byte from Latin-1. Latin1ToUtf8 skips this test and
 * converts every byte.
 */
#include "foundation/Utf8Text.h"

#include <algorithm>
#include <cstddef>

namespace KOA {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the bytes
// there do not form one.
std::size_t SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Tested before any later byte is read, so a sequence cut off by the end of the text gives 0.
    if (at + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!IsContinuation(byte(i))) return 0;
    }
    return length;
}

void AppendLatin1(std::string& out, unsigned char byte) {
    if (byte < 0x80) {
        out += static_cast<char>(byte);
        return;
    }
    // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes 0xC3
    // 0xA9.
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceAt(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

bool IsOneUtf8Character(const std::string& text) {
    return !text.empty() && SequenceAt(text, 0) == text.size();
}

std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        // A malformed byte counts as one, so the loop advances and the byte is kept unchanged.
        const std::size_t length = std::max<std::size_t>(1, SequenceAt(text, end));
        // end never exceeds maxBytes, so the subtraction cannot wrap. A one-byte character
        // followed by a two-byte one, cut at 2, leaves only the first.
        if (length > maxBytes - end) break;
        end += length;
    }
    return text.substr(0, end);
}

std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) AppendLatin1(out, static_cast<unsigned char>(c));
    return out;
}

std::string ToValidUtf8(const std::string& text) {
    if (IsValidUtf8(text)) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceAt(text, at);
        if (length == 0) {
            // Only one byte is consumed, so the next is tested afresh: 0xE9 0x41 gives 0xC3 0xA9
            // 0x41.
            AppendLatin1(out, static_cast<unsigned char>(text[at]));
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace KOA
