#include "remote/rest/RestRequestBody.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <Poco/String.h>

namespace Norvek {

namespace {

using Status = RestRequestBody::Status;

std::vector<std::string> HeaderValues(const Poco::Net::HTTPRequest& request,
                                      const std::string& name) {
    std::vector<std::string> values;
    for (auto it = request.find(name); it != request.end() && Poco::icompare(it->first, name) == 0;
         ++it) {
        values.push_back(Poco::trim(it->second));
    }
    return values;
}

// A decimal length of at most 18 digits, nothing else.
bool ParseLength(const std::string& text, std::uint64_t& length) {
    if (text.empty() || text.size() > 18) return false;
    length = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

constexpr int kEof = -1;
// Longest chunk-size or trailer line, and most trailer lines, accepted.
constexpr std::size_t kMaxLine = 1024;
constexpr int kMaxTrailers = 32;

enum class Line { Read, TooLong, Ended };

// One line up to its "\r\n" (a bare "\n" is taken too), without the ending.
Line ReadLine(RestServerSession& session, std::string& line) {
    line.clear();
    for (int c = session.Get(); c != '\n'; c = session.Get()) {
        if (c == kEof) return Line::Ended;
        if (line.size() == kMaxLine) return Line::TooLong;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Line::Read;
}

// Appends exactly `count` bytes; false when the connection ended first.
bool ReadExactly(RestServerSession& session, std::uint64_t count, std::string& text) {
    char buffer[4096];
    while (count > 0) {
        const int n = session.ReadSome(
            buffer, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof buffer, count)));
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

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

Status ReadChunked(RestServerSession& session, std::size_t limit, std::string& text) {
    std::string line;
    for (;;) {
        const Line read = ReadLine(session, line);
        if (read == Line::Ended) return Status::Incomplete;
        std::uint64_t size = 0;
        if (read == Line::TooLong || !ParseChunkSize(line, size)) return Status::Malformed;
        if (size == 0) break;
        if (size > limit - text.size()) return Status::TooLarge;
        if (!ReadExactly(session, size, text)) return Status::Incomplete;
        // Every chunk's data ends with a line end of its own.
        const Line end = ReadLine(session, line);
        if (end == Line::Ended) return Status::Incomplete;
        if (end == Line::TooLong || !line.empty()) return Status::Malformed;
    }
    // Trailer fields are read and dropped up to the empty line.
    for (int trailers = 0;; ++trailers) {
        const Line read = ReadLine(session, line);
        if (read == Line::Ended) return Status::Incomplete;
        if (read == Line::TooLong || trailers == kMaxTrailers) return Status::Malformed;
        if (line.empty()) return Status::Complete;
    }
}

}  // namespace

RestRequestBody::Framing RestRequestBody::Check(const Poco::Net::HTTPRequest& request,
                                                std::size_t limit) {
    Framing framing;
    const std::vector<std::string> codings = HeaderValues(request, "Transfer-Encoding");
    const std::vector<std::string> lengths = HeaderValues(request, "Content-Length");
    if (!codings.empty()) {
        // Only plain chunked coding is understood; with a length beside it
        // a peer could read the body differently.
        if (codings.size() != 1 || Poco::icompare(codings[0], "chunked") != 0 || !lengths.empty()) {
            framing.status = Status::Malformed;
            return framing;
        }
        framing.chunked = true;
        return framing;
    }
    for (const std::string& text : lengths) {
        std::uint64_t length = 0;
        if (!ParseLength(text, length) || (&text != &lengths.front() && length != framing.length)) {
            framing.status = Status::Malformed;
            return framing;
        }
        framing.length = length;
    }
    if (framing.length > limit) framing.status = Status::TooLarge;
    return framing;
}

RestRequestBody::Status RestRequestBody::Read(RestServerSession& session, const Framing& framing,
                                              std::size_t limit, std::string& text) {
    text.clear();
    if (framing.chunked) return ReadChunked(session, limit, text);
    return ReadExactly(session, framing.length, text) ? Status::Complete : Status::Incomplete;
}

}  // namespace Norvek
