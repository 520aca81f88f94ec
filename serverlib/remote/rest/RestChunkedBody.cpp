#include "remote/rest/RestChunkedBody.h"

#include <algorithm>
#include <cctype>

namespace Norvek {

namespace {

// Longest chunk-size or trailer line, and most trailer lines, accepted.
constexpr std::size_t kMaxLine = 1024;
constexpr int kMaxTrailers = 32;

// The size of a chunk-size line: hex digits, then nothing or an extension
// after ";" (optionally preceded by blanks).
bool ParseChunkSize(const std::string& line, std::uint64_t& size) {
    std::size_t i = 0;
    size = 0;
    for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) != 0; ++i) {
        if (i == 15) return false;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i == line.size() || line[i] == ';';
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
        if (m_phase == Phase::Data) {
            const std::size_t n = std::min(size - taken, Wanted());
            if (text != nullptr) text->append(data + taken, n);
            m_chunkLeft -= n;
            m_dataBytes += n;
            if (m_chunkLeft == 0) m_phase = Phase::DataEnd;
            taken += n;
            m_wireBytes += n;
        } else {
            TakeLineByte(data[taken]);
            ++taken;
            ++m_wireBytes;
        }
        // A body that has taken all its framing may without ending is one
        // the server would have to hold more of than it does.
        if (m_state == Status::Incomplete && m_wireBytes == MaxWireBytes()) {
            m_state = Status::TooLarge;
        }
    }
    return taken;
}

void RestChunkedBody::TakeLineByte(char c) {
    if (c == '\n') {
        if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
        EndLine();
        m_line.clear();
        return;
    }
    if (m_line.size() == kMaxLine) {
        m_state = Status::Malformed;
        return;
    }
    m_line.push_back(c);
}

void RestChunkedBody::EndLine() {
    switch (m_phase) {
        case Phase::Size: {
            std::uint64_t size = 0;
            if (!ParseChunkSize(m_line, size)) {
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
            if (!m_line.empty()) m_state = Status::Malformed;
            m_phase = Phase::Size;
            return;
        case Phase::Trailer:
            // Trailer fields are read and dropped up to the empty line.
            if (m_trailers++ == kMaxTrailers) {
                m_state = Status::Malformed;
            } else if (m_line.empty()) {
                m_state = Status::Complete;
            }
            return;
        case Phase::Data:
            return;
    }
}

}  // namespace Norvek
