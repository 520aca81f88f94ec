#include "remote/rest/RestRequestHead.h"

#include <cstring>

namespace Norvek {

namespace {

constexpr int kEof = -1;
constexpr char kNulOrCr[] = {'\0', '\r'};

enum class Line { Read, Ended, TooLong };

// Appends one line up to and with its "\n" to `head`, which may hold
// `limit` bytes; `line` receives it without its line end ("\r\n" or a bare
// "\n").
Line ReadLine(RestServerSession& session, std::string& head, std::string& line, std::size_t limit) {
    line.clear();
    for (;;) {
        if (head.size() >= limit) return Line::TooLong;
        const int c = session.Get();
        if (c == kEof) return Line::Ended;
        head.push_back(static_cast<char>(c));
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Line::Read;
}

// A NUL, or a CR that does not end its line, is in no line of a head (RFC
// 9110 section 5.5, RFC 9112 section 2.2); the library would keep them in a
// value that another reader may end there.
bool HasNulOrCr(const std::string& line) {
    return line.find_first_of(kNulOrCr, 0, 2) != std::string::npos;
}

}  // namespace

bool RestRequestHead::IsFieldLine(const std::string& line) {
    return !HasNulOrCr(line) && IsHeaderLine(line);
}

bool RestRequestHead::IsTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool RestRequestHead::IsHeaderLine(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!IsTokenChar(line[i])) return false;
    }
    return true;
}

RestRequestHead::Status RestRequestHead::Read(RestServerSession& session, std::string& head) {
    head.clear();
    std::string line;
    // Empty lines before the request line are passed over (RFC 7230
    // section 3.5). They are left out of the head, whose parser would take
    // an empty "\r\n" line for the end of the head, and count towards the
    // longest head.
    std::size_t passedOver = 0;
    bool requestLine = true;
    for (;;) {
        switch (ReadLine(session, head, line, kMaxBytes - passedOver)) {
            case Line::Read:
                break;
            case Line::Ended:
                return head.empty() ? Status::Empty : Status::Ended;
            case Line::TooLong:
                return Status::Malformed;
        }
        if (HasNulOrCr(line)) return Status::Malformed;
        if (requestLine) {
            // The library checks the request line itself.
            requestLine = line.empty();
            if (requestLine) {
                passedOver += head.size();
                head.clear();
            }
            continue;
        }
        if (line.empty()) return Status::Read;
        if (!IsHeaderLine(line)) return Status::Malformed;
    }
}

}  // namespace Norvek
