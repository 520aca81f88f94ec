/*
 * Performs one HTTP GET over a plain non-blocking socket and returns the answer in memory. HttpGet
 * parses the URL, connects, sends the request, then alternates between judging what has arrived
 * and waiting for more. The headers fill a Framing, which decides how the body's end is
 * recognised: chunks, a stated length, or the server closing the connection. Waiting on the socket
 * goes through WaitFor, so connecting, sending and receiving share the same handling of deadlines
 * and cancellation. Failures come back as text in the result's error.
 */
#include "shell/HttpGet.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zavclient {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The longest wait of one poll, so that a cancel is seen in time.
constexpr int kPollSliceMs = 100;

struct ParsedUrl {
    std::string host;
    std::string port;
    std::string authority;
    std::string target;
};

bool ParsePort(const std::string& text, std::string& port) {
    // Five digits at most keep std::stoi in range. The port is rebuilt from the number, so "00080"
    // becomes "80".
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = std::stoi(text);
    if (value < 1 || value > 65535) return false;
    port = std::to_string(value);
    return true;
}

bool ParseHttpUrl(const std::string& url, ParsedUrl& parsed, std::string& why) {
    // Refusing blanks and control characters also keeps a CR or LF in the URL from adding lines to
    // the request, into which target and authority are copied unchanged.
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            why = "the URL holds a blank or a control character";
            return false;
        }
    }
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        why = "not an http URL: " + url;
        return false;
    }
    const std::size_t slash = url.find('/', scheme.size());
    parsed.authority = url.substr(
        scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    parsed.target = slash == std::string::npos ? "/" : url.substr(slash);
    // A fragment is meant for the client alone and is not sent to the server.
    const std::size_t fragment = parsed.target.find('#');
    if (fragment != std::string::npos) parsed.target.erase(fragment);
    const std::string& authority = parsed.authority;
    std::string portText;
    if (authority.find('@') != std::string::npos) {
        why = "user names in URLs are not supported";
        return false;
    }
    // An IPv6 host stands in brackets because it holds colons itself: "[::1]:8080" gives host
    // "::1" and port text "8080". The brackets stay in the authority but must not reach the
    // lookup.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            why = "bad host in URL: " + url;
            return false;
        }
        parsed.host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                why = "bad host in URL: " + url;
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (parsed.host.empty()) {
        why = "no host in URL: " + url;
        return false;
    }
    parsed.port = "80";
    if (!portText.empty() && !ParsePort(portText, parsed.port)) {
        why = "bad port in URL: " + url;
        return false;
    }
    return true;
}

// Owns one descriptor and closes it on destruction or when Reset puts another in its place.
// Copying is disabled because two owners would close the same number twice.
class Socket {
public:
    Socket() = default;
    ~Socket() { Reset(-1); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class Wait { kReady, kTimeout, kCancelled, kError };

// Waits until the descriptor is ready for `events` or the deadline passes,
// looking at the cancel flag between short polls.
Wait WaitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel != nullptr && cancel->load()) return Wait::kCancelled;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Wait::kTimeout;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // With 250 ms left the poll lasts 100 ms. With less than one millisecond left the count
        // rounds down to 0, and the floor of 1 keeps the loop from spinning until the deadline.
        const int slice =
            static_cast<int>(std::max<long long>(1, std::min<long long>(left, kPollSliceMs)));
        pollfd request{fd, events, 0};
        const int ready = ::poll(&request, 1, slice);
        // A signal only interrupts the poll; going round again rechecks the flag and the time
        // left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::kError;
        // An error or hang-up counts as ready: the next call reports it.
        if (ready > 0) return Wait::kReady;
    }
}

// The default case reads errno, so call this straight after the failed WaitFor, before another
// call can change it.
std::string WaitFailure(Wait wait, const char* what) {
    switch (wait) {
        case Wait::kTimeout:
            return std::string(what) + " timed out";
        case Wait::kCancelled:
            return "cancelled";
        default:
            return std::string(what) + " failed: " + std::strerror(errno);
    }
}

// Tries the addresses found in order until one accepts, leaving the connected descriptor in
// `socket`. When all fail, `why` tells of the last attempt made. `lookupFailed` is set only when
// the name could not be resolved.
bool Connect(const ParsedUrl& url, const TransferLimits& limits, const std::atomic<bool>* cancel,
             Socket& socket, std::string& why, bool& lookupFailed) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found);
    if (looked != 0) {
        why = "cannot resolve " + url.host + ": " + ::gai_strerror(looked);
        lookupFailed = true;
        return false;
    }
    // One deadline covers all the addresses together and starts after the lookup, which it does
    // not bound.
    const Clock::time_point deadline = Clock::now() + limits.connectTimeout;
    why = "no address for " + url.host;
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        socket.Reset(::socket(address->ai_family,
                              address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              address->ai_protocol));
        if (socket.Fd() < 0) {
            why = std::string("socket failed: ") + std::strerror(errno);
            continue;
        }
        if (::connect(socket.Fd(), address->ai_addr, address->ai_addrlen) == 0) {
            ::freeaddrinfo(found);
            return true;
        }
        // EINPROGRESS is the normal answer of a non-blocking connect; another error settles this
        // address at once.
        if (errno != EINPROGRESS) {
            why = "cannot connect to " + url.authority + ": " + std::strerror(errno);
            continue;
        }
        const Wait wait = WaitFor(socket.Fd(), POLLOUT, deadline, cancel);
        if (wait != Wait::kReady) {
            why = WaitFailure(wait, "connecting");
            // After a timeout the shared deadline has passed for the remaining addresses too, so
            // trying them would be pointless.
            if (wait == Wait::kCancelled || wait == Wait::kTimeout) break;
            continue;
        }
        // Writable only means that the attempt has ended. SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            ::freeaddrinfo(found);
            return true;
        }
        why = "cannot connect to " + url.authority + ": " + std::strerror(error);
    }
    ::freeaddrinfo(found);
    socket.Reset(-1);
    return false;
}

bool SendAll(int fd, const std::string& bytes, const TransferLimits& limits,
             const std::atomic<bool>* cancel, Clock::time_point total, std::string& why) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the running offset. MSG_NOSIGNAL turns a
        // connection closed by the server into an error here instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The idle limit starts afresh at each wait, while `total` caps them all.
            const Wait wait =
                WaitFor(fd, POLLOUT, std::min(total, Clock::now() + limits.idleTimeout), cancel);
            if (wait == Wait::kReady) continue;
            why = WaitFailure(wait, "sending the request");
            return false;
        }
        why = std::string("sending the request failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// How the body of an answer ends.
struct Framing {
    bool chunked = false;
    bool hasLength = false;
    std::size_t length = 0;
};

// Parses the status line and the headers; false when they are malformed.
bool ParseHead(const std::string& head, int& status, Framing& framing, std::string& why) {
    // Set in advance for the early returns below and cleared once the whole head has passed.
    why = "malformed answer";
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.compare(0, 5, "HTTP/") != 0) return false;
    const std::size_t blank = statusLine.find(' ');
    // Three characters must follow the blank: in "HTTP/1.1 200 OK" the blank is at 8, so at least
    // 12 characters are needed.
    if (blank == std::string::npos || statusLine.size() < blank + 4) return false;
    const std::string code = statusLine.substr(blank + 1, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    status = std::stoi(code);
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        // A line without a colon is skipped rather than failing the answer.
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            framing.chunked = Lower(value).find("chunked") != std::string::npos;
        } else if (name == "content-length") {
            // Eighteen digits always fit the 64 bits of std::stoull, so it cannot throw for range.
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            // Two lengths that disagree leave the body's end unknown.
            const auto length = static_cast<std::size_t>(std::stoull(value));
            if (framing.hasLength && length != framing.length) return false;
            framing.hasLength = true;
            framing.length = length;
        }
    }
    // HttpGet passes its result's error as `why`, and Connect leaves text there even when it
    // succeeds. Without this clearing, a good answer would look like a failure to callers that
    // test the error.
    why.clear();
    return true;
}

enum class Chunks { kComplete, kIncomplete, kBad };

// Decodes a chunked body received so far.
Chunks DecodeChunked(const std::string& data, std::string& body) {
    // Each call decodes again from the first chunk, so the output of an earlier, incomplete pass
    // is dropped.
    body.clear();
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = data.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return data.size() - at > 32 ? Chunks::kBad : Chunks::kIncomplete;
        std::string sizeText = data.substr(at, lineEnd - at);
        // Anything after a semicolon is a chunk extension and is ignored.
        sizeText = Trim(sizeText.substr(0, sizeText.find(';')));
        // Eight hex digits keep the size below 2^32, so a huge number cannot wrap the sum.
        if (sizeText.empty() || sizeText.size() > 8) return Chunks::kBad;
        std::size_t size = 0;
        for (const char c : sizeText) {
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return Chunks::kBad;
            size = size * 16 + static_cast<std::size_t>(digit);
        }
        // The trailer after the last chunk is not needed.
        if (size == 0) return Chunks::kComplete;
        const std::size_t start = lineEnd + 2;
        // For "4\r\nWiki\r\n0\r\n" the data starts at 3 and 3 + 4 + 2 = 9 bytes must be there. The
        // next size line is then read at 9, and its 0 completes the body "Wiki".
        if (data.size() < start + size + 2) return Chunks::kIncomplete;
        if (data.compare(start + size, 2, "\r\n") != 0) return Chunks::kBad;
        body.append(data, start, size);
        at = start + size + 2;
    }
}

// Applied to bodies whose size is known only at their end, chunked or closed by the server. An
// oversized body is emptied, not cut short.
HttpGetResult& CheckBodySize(const TransferLimits& limits, HttpGetResult& result) {
    if (result.body.size() > limits.maxBodyBytes) {
        result.body.clear();
        result.error =
            "the answer is larger than " + std::to_string(limits.maxBodyBytes) + " bytes";
    }
    return result;
}

}  // namespace

HttpGetResult HttpGet(const std::string& url, const TransferLimits& limits,
                      const std::atomic<bool>* cancel, const std::string& userAgent) {
    HttpGetResult result;
    ParsedUrl parsed;
    if (!ParseHttpUrl(url, parsed, result.error)) return result;
    result.host = parsed.host;
    // The total time runs from before the lookup, so a slow connection leaves less for sending and
    // receiving. Connect itself goes by its own limit.
    const Clock::time_point total = Clock::now() + limits.totalTimeout;
    Socket socket;
    if (!Connect(parsed, limits, cancel, socket, result.error, result.lookupFailed)) return result;

    // "Connection: close" asks the server to hang up after the answer, which is what ends a body
    // without a stated length.
    const std::string request = "GET " + parsed.target + " HTTP/1.1\r\nHost: " + parsed.authority +
                                "\r\nAccept: */*\r\nUser-Agent: " + userAgent +
                                "\r\nConnection: close\r\n\r\n";
    if (!SendAll(socket.Fd(), request, limits, cancel, total, result.error)) return result;

    std::string received;
    std::size_t headEnd = std::string::npos;
    Framing framing;
    char buffer[16384];
    for (;;) {
        // What has arrived is judged before waiting again, because the body may have come in the
        // same read as the headers. A stated length of 0 thus finishes at once.
        if (headEnd != std::string::npos) {
            const std::string data = received.substr(headEnd);
            // Chunked framing takes precedence when the answer also states a length.
            if (framing.chunked) {
                const Chunks chunks = DecodeChunked(data, result.body);
                if (chunks == Chunks::kComplete) return CheckBodySize(limits, result);
                if (chunks == Chunks::kBad) {
                    result.error = "malformed chunked answer";
                    return result;
                }
            } else if (framing.hasLength && data.size() >= framing.length) {
                // Bytes beyond the stated length are dropped. The size limit was already checked
                // against that length when the headers were parsed.
                result.body = data.substr(0, framing.length);
                return result;
            }
            // The raw bytes may exceed the body limit by an eighth plus 1024, which leaves room
            // for chunk size lines. With a limit of 8000 the transfer stops above 8000 + 1000 +
            // 1024 = 10024 bytes.
            if (data.size() > limits.maxBodyBytes + limits.maxBodyBytes / 8 + 1024) {
                result.error =
                    "the answer is larger than " + std::to_string(limits.maxBodyBytes) + " bytes";
                return result;
            }
        }
        const Wait wait = WaitFor(socket.Fd(), POLLIN,
                                  std::min(total, Clock::now() + limits.idleTimeout), cancel);
        if (wait != Wait::kReady) {
            result.error = WaitFailure(wait, "receiving the answer");
            return result;
        }
        const ssize_t got = ::recv(socket.Fd(), buffer, sizeof buffer, 0);
        // Readiness can prove false on a non-blocking socket; waiting again is enough.
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got < 0) {
            result.error = std::string("receiving the answer failed: ") + std::strerror(errno);
            return result;
        }
        if (got == 0) {
            // The server closed the connection: the end of a body without a
            // length, otherwise a cut answer.
            if (headEnd != std::string::npos && !framing.chunked && !framing.hasLength) {
                result.body = received.substr(headEnd);
                return CheckBodySize(limits, result);
            }
            result.error = "the connection closed before the answer was complete";
            return result;
        }
        received.append(buffer, static_cast<std::size_t>(got));
        if (headEnd == std::string::npos) {
            const std::size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos) {
                // Counts only while the blank line ending the headers has not been found, so a
                // server sending endless headers cannot fill memory.
                if (received.size() > kMaxHeaderBytes) {
                    result.error = "the answer's headers are too large";
                    return result;
                }
                continue;
            }
            // Skips the four bytes of the blank line, so that the body starts exactly at headEnd.
            headEnd = end + 4;
            if (!ParseHead(received.substr(0, end), result.status, framing, result.error))
                return result;
            // Only a 200 answer's body is of use.
            if (result.status != 200) return result;
            // Refuses an oversized answer from its stated length, before the rest of the body is
            // received.
            if (framing.hasLength && framing.length > limits.maxBodyBytes) {
                result.error =
                    "the answer is larger than " + std::to_string(limits.maxBodyBytes) + " bytes";
                return result;
            }
        }
    }
}

}  // namespace zavclient
