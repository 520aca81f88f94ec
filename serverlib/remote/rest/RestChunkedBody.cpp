#include "remote/rest/RestChunkedBody.h"

#include <algorithm>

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

// The size of a chunk-size line: hex digits (leading zeros add nothing),
// then nothing or an extension after ";" (optionally preceded by blanks).
bool ParseChunkSize(const char* line, std::size_t length, std::uint64_t& size) {
    std::size_t i = 0;
    size = 0;
    for (int digit = 0; i < length && (digit = HexDigit(line[i])) >= 0; ++i) {
        size = size >= kHugeSize / 16 ? kHugeSize : size * 16 + static_cast<std::uint64_t>(digit);
    }
    if (i == 0) return false;
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i == length || line[i] == ';';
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
        if (length > 0 && data[length - 1] == '\r') --length;
        EndLine(data, length);
    } else {
        m_line.append(data, length);
        if (m_line.back() == '\r') m_line.resize(m_line.size() - 1);
        EndLine(m_line.data(), m_line.size());
        m_line.clear();
    }
    return taken;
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
            // Trailer fields are read and dropped up to the empty line.
            if (m_trailers++ == kMaxTrailers) {
                m_state = Status::Malformed;
            } else if (length == 0) {
                m_state = Status::Complete;
            }
            return;
        case Phase::Data:
            return;
    }
}

}  // namespace Norvek
