#include "shell/HttpGet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWaitMilliseconds = 2000;
// A descriptor is a few hundred bytes; a reply beyond this is no descriptor.
constexpr std::size_t kMaxReply = 256 * 1024;
// However slowly a server trickles its reply, the fetch ends after this.
constexpr auto kReplyDeadline = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

// Closes the socket once, on every path.
class Socket {
public:
    Socket() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0) close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool SplitUrl(const std::string& url, std::string& host, std::string& path) {
    std::string rest = url;
    const std::string scheme = "http://";
    if (rest.compare(0, scheme.size(), scheme) == 0) rest.erase(0, scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    host = rest.substr(0, slash);
    path = rest.substr(slash);
    for (const char c : rest) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool Resolve(const std::string& host, sockaddr_in& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    std::memcpy(&address, found->ai_addr, sizeof(address));
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<std::uint16_t>(UpdateFetchPort()));
    return true;
}

// Waits up to `milliseconds` for `events`; false on time-out or failure.
bool Wait(int fd, short events, int milliseconds, bool report) {
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 && report) std::perror("select");
    return ready > 0;
}

// Connects within 2 s: the connection is started non-blocking, the socket
// switched back at once, and the wait for it to become writable decides.
bool Connect(int fd, const sockaddr_in& address) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        std::perror("fcntl1");
        return false;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        std::perror("fcntl2");
        return false;
    }
    const int started = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int startError = errno;
    if (fcntl(fd, F_SETFL, flags) < 0) {
        std::perror("fcntl3");
        return false;
    }
    if (started == 0) return true;
    if (startError != EINPROGRESS) {
        errno = startError;
        std::perror("connect");
        return false;
    }
    if (!Wait(fd, POLLOUT, kWaitMilliseconds, true)) return false;
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) < 0) {
        std::perror("getsockopt");
        return false;
    }
    return pending == 0;
}

bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What the header says about the body that follows it.
struct ReplyHeader {
    bool ok = false;         // status 200
    bool chunked = false;    // Transfer-Encoding: chunked
    bool hasLength = false;  // Content-Length given
    std::size_t length = 0;
};

bool ParseLength(const std::string& text, std::size_t& value) {
    std::size_t start = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (start == std::string::npos) return false;
    const std::string digits = text.substr(start, end - start + 1);
    if (digits.empty() || digits.size() > 9) return false;
    value = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

// The status line must be "HTTP/1.x 200 ..."; a second Content-Length that
// disagrees with the first makes the reply unusable.
bool ParseHeader(const std::string& header, ReplyHeader& result) {
    std::size_t lineEnd = header.find("\r\n");
    const std::string status = header.substr(0, lineEnd);
    if (status.compare(0, 7, "HTTP/1.") != 0 || status.size() < 12 || status[8] != ' ' ||
        status.compare(9, 3, "200") != 0 || (status.size() > 12 && status[12] != ' '))
        return false;
    result.ok = true;
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = header.find("\r\n", start);
        const std::string line = header.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(line.substr(0, colon));
        const std::string value = line.substr(colon + 1);
        if (name == "content-length") {
            std::size_t length = 0;
            if (!ParseLength(value, length)) return false;
            if (result.hasLength && length != result.length) return false;
            result.hasLength = true;
            result.length = length;
        } else if (name == "transfer-encoding") {
            result.chunked = Lower(value).find("chunked") != std::string::npos;
        }
    }
    return true;
}

enum class Decoded { kIncomplete, kDone, kBroken };

// Decodes a chunked body received so far.
Decoded DecodeChunks(const std::string& data, std::string& body) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lineEnd = data.find("\r\n", pos);
        if (lineEnd == std::string::npos) return Decoded::kIncomplete;
        const std::string sizeText = data.substr(pos, lineEnd - pos);
        char* end = nullptr;
        const unsigned long size = std::strtoul(sizeText.c_str(), &end, 16);
        if (end == sizeText.c_str() || size > kMaxReply) return Decoded::kBroken;
        pos = lineEnd + 2;
        if (size == 0) {
            body = out;
            return Decoded::kDone;
        }
        if (data.size() < pos + size + 2) return Decoded::kIncomplete;
        out.append(data, pos, size);
        pos += size + 2;
    }
}

// Reads until the reply is complete: its Content-Length reached, its last
// chunk seen, or (with neither) the server's end of the connection. Each
// wait is limited to 2 s and the whole reply to kReplyDeadline.
bool ReadReply(int fd, std::string& body) {
    std::string reply;
    ReplyHeader header;
    std::size_t bodyStart = std::string::npos;
    const Clock::time_point deadline = Clock::now() + kReplyDeadline;
    char buffer[4096];
    for (;;) {
        if (bodyStart != std::string::npos) {
            const std::string data = reply.substr(bodyStart);
            if (header.chunked) {
                const Decoded state = DecodeChunks(data, body);
                if (state != Decoded::kIncomplete) return state == Decoded::kDone;
            } else if (header.hasLength && data.size() >= header.length) {
                body = data.substr(0, header.length);
                return true;
            }
        }
        if (Clock::now() >= deadline || !Wait(fd, POLLIN, kWaitMilliseconds, false)) return false;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // The end of the connection ends a body of unknown length only.
            if (bodyStart == std::string::npos || header.chunked || header.hasLength) return false;
            body = reply.substr(bodyStart);
            return true;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
        if (reply.size() > kMaxReply) return false;
        if (bodyStart == std::string::npos) {
            const std::size_t end = reply.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            if (!ParseHeader(reply.substr(0, end), header)) return false;
            bodyStart = end + 4;
        }
    }
}

}  // namespace

int UpdateFetchPort() {
    const char* text = std::getenv("ZAV_CLIENT_UPDATE_PORT");
    if (text == nullptr || *text == '\0') return 80;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) return 80;
    return static_cast<int>(port);
}

bool HttpGet(const std::string& url, std::string& body) {
    std::string host;
    std::string path;
    if (!SplitUrl(url, host, path)) return false;
    // "Connection: close" lets a server without Content-Length end the body
    // by closing; the reply is read to its end either way.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                "\r\nUser-Agent: update agent\r\nConnection: close\r\n\r\n";
    Socket socket;
    if (socket.fd() < 0) return false;
    sockaddr_in address{};
    if (!Resolve(host, address)) return false;
    if (!Connect(socket.fd(), address)) return false;
    if (!SendAll(socket.fd(), request)) return false;
    std::string received;
    if (!ReadReply(socket.fd(), received)) return false;
    const std::size_t nul = received.find('\0');
    if (nul != std::string::npos) received.resize(nul);
    body = received;
    return true;
}
