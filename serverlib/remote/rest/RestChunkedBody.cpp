#include "remote/rest/RestChunkedBody.h"

#include <algorithm>

#include "remote/rest/RestRequestHead.h"

namespace Norvek {

namespace {

// Longest chunk-size or trailer line, and most trailer lines, accepted.
constexpr std::size_t kMaxLine = 1024;
constexpr int kMaxTrailers = 32;

// The value of a hex digit, or -1; the C locale's isxdigit, inline, as the
// reader looks at every byte of the framing.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(c | 0x20);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// A size past every limit: sizes that do not fit in 60 bits are taken as
// this one, whatever their digits.
constexpr std::uint64_t kHugeSize = std::uint64_t{1} << 60;

// A character of a quoted string's text or of a quoted pair (RFC 9110
// qdtext, VCHAR, obs-text): anything but controls other than a tab, and DEL.
bool IsQuotedChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

// Passes over blanks (BWS) from `i`.
std::size_t SkipBlanks(const char* line, std::size_t length, std::size_t i) {
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
}

// Passes over a token from `i`; `i` itself when there is none.
std::size_t SkipToken(const char* line, std::size_t length, std::size_t i) {
    while (i < length && RestRequestHead::IsTokenChar(line[i])) ++i;
    return i;
}

// Passes over a quoted string that begins at `i` (with its quote); 0 when
// it does not end on the line.
std::size_t SkipQuoted(const char* line, std::size_t length, std::size_t i) {
    for (++i; i < length; ++i) {
        if (line[i] == '"') return i + 1;
        if (line[i] == '\\' && ++i == length) return 0;
        if (!IsQuotedChar(line[i])) return 0;
    }
    return 0;
}

// Whether the rest of a chunk-size line from `i` is chunk extensions
// exactly (RFC 9112 section 7.1.1): each a ";" and a token name, with a
// token or a quoted string as its value after "=", blanks allowed around
// ";" and "=" but not at the line's end. Extensions are read and dropped,
// but a reader that ended one elsewhere than a proxy in front does (a blank
// after the size, a quote left open) could find another body's end.
bool ChunkExtensions(const char* line, std::size_t length, std::size_t i) {
    while (i < length) {
        i = SkipBlanks(line, length, i);
        if (i == length || line[i] != ';') return false;
        const std::size_t name = SkipBlanks(line, length, i + 1);
        i = SkipToken(line, length, name);
        if (i == name) return false;
        const std::size_t equals = SkipBlanks(line, length, i);
        // No value: the next extension or the line's end follows.
        if (equals == length || line[equals] != '=') continue;
        const std::size_t value = SkipBlanks(line, length, equals + 1);
        if (value < length && line[value] == '"') {
            i = SkipQuoted(line, length, value);
            if (i == 0) return false;
        } else {
            i = SkipToken(line, length, value);
            if (i == value) return false;
        }
    }
    return true;
}

// The size of a chunk-size line: hex digits (leading zeros add nothing),
// then nothing or chunk extensions.
bool ParseChunkSize(const char* line, std::size_t length, std::uint64_t& size) {
    std::size_t i = 0;
    size = 0;
    for (int digit = 0; i < length && (digit = HexDigit(line[i])) >= 0; ++i) {
        size = size >= kHugeSize / 16 ? kHugeSize : size * 16 + static_cast<std::uint64_t>(digit);
    }
    return i > 0 && ChunkExtensions(line, length, i);
}

}  // namespace

RestChunkedBody::RestChunkedBody(std::size_t limit) : m_limit(limit) {}

std::size_t RestChunkedBody::Wanted() const {
    if (m_state != Status::Incomplete) return 0;
    const std::size_t wireLeft = MaxWireBytes() - m_wireBytes;
    if (m_phase != Phase::Data) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkLeft, wireLeft));
}

std::size_t RestChunkedBody::Feed(const char* data, std::size_t size, std::string* text) {
    std::size_t taken = 0;
    while (taken < size && m_state == Status::Incomplete) {
        // Never past the framing's bound, so a body is refused at the byte
        // that reaches it however its bytes are split.
        const std::size_t offered = std::min(size - taken, MaxWireBytes() - m_wireBytes);
        std::size_t n = 0;
        if (m_phase == Phase::Data) {
            n = std::min(offered, Wanted());
            if (text != nullptr) text->append(data + taken, n);
            m_chunkLeft -= n;
            m_dataBytes += n;
            if (m_chunkLeft == 0) m_phase = Phase::DataEnd;
        } else {
            n = TakeLine(data + taken, offered);
        }
        taken += n;
        m_wireBytes += n;
        // A body that has taken all its framing may without ending is one
        // the server would have to hold more of than it does.
        if (m_state == Status::Incomplete && m_wireBytes == MaxWireBytes()) {
            m_state = Status::TooLarge;
        }
    }
    return taken;
}

std::size_t RestChunkedBody::TakeLine(const char* data, std::size_t size) {
    // Up to the line's end, or one byte past the longest line taken.
    const std::size_t room = kMaxLine - m_line.size();
    const std::size_t looked = std::min(size, room + 1);
    // Framing lines are a few bytes long: a plain look beats a call.
    std::size_t length = 0;
    while (length < looked && data[length] != '\n') ++length;
    if (length == looked) {
        if (looked > room) {
            m_state = Status::Malformed;
            return looked;
        }
        m_line.append(data, looked);
        return looked;
    }
    const std::size_t taken = length + 1;
    if (m_line.empty()) {
        // The whole line is in `data` (the usual case): looked at in place.
        EndCrLfLine(data, length);
    } else {
        m_line.append(data, length);
        EndCrLfLine(m_line.data(), m_line.size());
        m_line.clear();
    }
    return taken;
}

void RestChunkedBody::EndCrLfLine(const char* line, std::size_t length) {
    // Every line of the framing ends with CR LF: a reader in front that
    // takes a bare LF, or a CR without its LF, for something else would find
    // the body's end elsewhere.
    if (length == 0 || line[length - 1] != '\r') {
        m_state = Status::Malformed;
        return;
    }
    EndLine(line, length - 1);
}

void RestChunkedBody::EndLine(const char* line, std::size_t length) {
    switch (m_phase) {
        case Phase::Size: {
            std::uint64_t size = 0;
            if (!ParseChunkSize(line, length, size)) {
                m_state = Status::Malformed;
            } else if (size == 0) {
                m_phase = Phase::Trailer;
            } else if (size > m_limit - m_dataBytes) {
                m_state = Status::TooLarge;
            } else {
                m_chunkLeft = size;
                m_phase = Phase::Data;
            }
            return;
        }
        case Phase::DataEnd:
            // Every chunk's data ends with a line end of its own.
            if (length != 0) m_state = Status::Malformed;
            m_phase = Phase::Size;
            return;
        case Phase::Trailer:
            // Trailer fields are dropped up to the empty line, which is none
            // of them; each is read exactly, as a head's field is, since a
            // reader in front could take a line it would refuse as the
            // body's end.
            if (length == 0) {
                m_state = Status::Complete;
            } else if (++m_trailers > kMaxTrailers ||
                       !RestRequestHead::IsFieldLine(std::string(line, length))) {
                m_state = Status::Malformed;
            }
            return;
        case Phase::Data:
            return;
    }
}

}  // namespace Norvek
